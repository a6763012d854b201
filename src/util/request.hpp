#pragma once
// Requests with client fallback, and documents fetched over candidate addresses.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/download_source.hpp"
#include "util/error.hpp"
#include "util/http.hpp"
#include "util/json.hpp"

namespace quarn {

// Sends one request up to three times over the two shared clients and answers the first
// response that arrives, whatever its status. With a system proxy the order is proxied,
// direct, proxied; without one direct, proxied, direct; the third attempt comes 300 ms after
// the second. A way on which an attempt stalled (kind `stalled`: no answer, or too little, in
// time) is not tried again: without a proxy a stall ends the sequence. `build` makes the
// request afresh for every attempt. After the failed sends the message is the last attempt's.
Result<http::Response> send_with_fallback(const std::function<http::Request()>& build,
                                          http::BodySink* sink = nullptr);
Result<http::Response> send_with_fallback(const http::Request& request, http::BodySink* sink = nullptr);
// The same sequence without waiting, the first attempt after `delay`: `done` runs once, on a
// client's event loop (`http::Client::start`), with what `send_with_fallback` would answer.
void start_with_fallback(http::Request request, http::BodySink* sink, http::Client::Done done,
                         std::chrono::milliseconds delay = {});

class Job;

// How a document is fetched beyond its address.
struct DocumentOptions {
    // The job it is fetched for: the fetch shares what the job has learnt of its hosts
    // (util/host_health.hpp) and its line: a host the job asks last (a try on it stalled, it
    // refused or did not resolve) is asked last here too, one it gave up not at all, and a stall
    // here is remembered for the rest of the job.
    const Job* job = nullptr;
    // Without a job, the line and record of hosts the fetch is on (nothing: the program's).
    http::Network* network = nullptr;
    // The longest document of its kind (0: the client's limit, `http::kLargeDocument`). Like every
    // transfer, the fetch has no clock: a document that keeps arriving is read whole, however
    // long a person waits for it.
    std::size_t max_body = 0;
    // What a JSON document must be (`fetch_json` only): its failure when it is something else
    // (the address is put before its detail), nothing when it is the document asked for.
    std::function<std::optional<Error>(const json&)> shape;
};

// The document at `url`, tried over `candidate_urls(url, source)` in order; a transport
// failure, a status from 400 to 599 or a body that cannot be read moves on to the next
// address. The body is read as UTF-8 with invalid sequences replaced. After the last address the
// failure is the last error, which names the host it happened at (the whole address is the
// detail). With `sha1` (40 hex digits, any letter case) a body whose SHA-1 differs is refused
// like a failed address ("从 {host} 下载的文件与 SHA-1 校验值不符").
Result<std::string> fetch_text(std::string_view url, DownloadSource source,
                               const std::optional<std::string>& sha1 = std::nullopt, const DocumentOptions& options = {});

// As `fetch_text`, each body parsed as one JSON value (`parse_json`); a body that is not JSON (a
// byte-order mark included) fails with "{host} 返回的内容无法识别", a cause without a frame of its
// own like every other (the caller says what it was fetching), the reader's description the
// detail; so does one that `options.shape` refuses, with its failure. Either moves on to the next
// address, as a failed transfer does: a mirror's error page does not keep the document from the
// official host.
Result<json> fetch_json(std::string_view url, DownloadSource source,
                        const std::optional<std::string>& sha1 = std::nullopt, const DocumentOptions& options = {});
// For a job: through its download source, sharing what it has learnt of its hosts.
Result<json> fetch_json(std::string_view url, const Job& job, const std::optional<std::string>& sha1 = std::nullopt,
                        std::size_t max_body = 0);

}  // namespace quarn
