#pragma once
// What a file or a document does on its way over its addresses, and the driver that keeps any
// number of them going: the one downloader under `download_file`, `download_all` (util/download.hpp)
// and `fetch_text`/`fetch_json` (util/request.hpp).
//
// A fetch tries its addresses (`candidate_urls` for the job's source) in turn, the fewest tries
// first, hosts the program holds something against after the others (util/host_health.hpp):
// - Every try is judged by what arrives (util/http.hpp): none ends on a clock while it receives.
// - A try that is cut or reset goes on from the bytes it kept: the next try asks for the rest
//   (`Range`), of the same address, or of another when a digest will tell whether the pieces make
//   the file; a server that answers the whole body again is read from the start. The body is still
//   checked whole (size, SHA-1, SHA-256, a document's kind) before it is kept.
// - A try that brought at least `kProgressBytes` more is not counted. Each other try counts
//   against its address: one, or two for a stall while its host was delivering other bytes (the
//   file, not the host, is stuck there). An address is spent after `tries_per_address` counted
//   tries (four for a file, one for a document), or at once when its answer can only be the same
//   again (a body past what the file may weigh; for a document an error status or an answer that
//   is not its kind). So every file has a bounded number of tries, whatever their kinds.
// - A try that receives nothing for a gap is silent: it gives its place among the batch's files in
//   flight to the next file (it may still arrive), and a file whose try stalled waits behind the
//   files not tried yet.
// - The batch starts another file while it has fewer than its concurrency in flight and the line
//   has room for it (`http::Line::room`): on a line too slow for all of them, fewer files are on
//   their way and each keeps receiving.
// - A file leaves the flight as soon as its try ends: a few threads of the batch finish it (judge
//   its body; put it in place and tell its end) while the driver starts the next, so that writing
//   files out never holds the transfers back.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/file_stamp.hpp"
#include "util/download.hpp"
#include "util/error.hpp"

namespace quarn {

class TryLog;
class HostHealth;

namespace fetching {

// A try that brought at least this much more than the file had is progress, not a failed try.
inline constexpr std::uint64_t kProgressBytes = 4 * 1024;
// Files kept in flight beyond a batch's concurrency while their tries are silent.
inline constexpr std::size_t kMaxSilent = 128;

// What kind of failure a file's last try was, for the advice a batch gives.
enum class FailureKind { transport, missing, server, mismatch, local, no_address, other };

// What one fetch wants: a file (`item.path` set: written beside its target and renamed over it)
// or a document (kept in memory, at most `item.max_size` bytes).
struct Want {
    DownloadItem item;
    // A document's kind: a body (whole, its digest checked) that is not what was asked for fails
    // with this error, which spends its address.
    std::function<std::optional<Error>(const std::string& body, const std::string& address)> check;
    int tries_per_address = 4;
    // The name the file or document goes by in the log ("client.jar").
    std::string name;
};

struct Landed {
    std::optional<platform::FileStamp> placed;  // a file: the target's stamp while it is the file written
    std::string body;                            // a document
};

// How a fetch ended when it did not land: its last error (a file that cannot be written here ends
// at once with the system's words), and what kind of failure that was.
struct Failure {
    Error error;
    FailureKind kind = FailureKind::other;
};

using Outcome = std::expected<Landed, Failure>;

struct DriverOptions {
    const Job* job = nullptr;  // where failed tries, stalls and hosts given up are told, if anywhere
    DownloadSource source = DownloadSource::official;
    HostHealth* hosts = nullptr;  // the job's, or the fetch's own
    TryLog* tries = nullptr;
    Progress* progress = nullptr;  // where kept bytes are counted
    std::size_t concurrency = 1;
    std::stop_token stop;  // no try starts once a stop is asked (one on its way still lands)
};

// Fetches `count` wants, each made by `want(i)` when it first goes, and calls `ended(i, result)`
// once for each that went, one call at a time (on this thread, or on one of the threads that
// finish a batch's files), until all have ended or a stop was asked. Blocks, and returns once every
// call has returned.
void drive(const DriverOptions& options, std::size_t count, const std::function<Want(std::size_t)>& want,
           const std::function<void(std::size_t, Outcome)>& ended);

}  // namespace fetching
}  // namespace quarn
