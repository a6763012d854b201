/*
 * Downloads or copies a new program into a staging file beside the running one, checks it, puts it
 * in place of the program and asks for a restart. install_update finds the program file and the
 * token. install_update_into then runs the steps in order: address and digest checks, a sweep of
 * stale staging files, staging, check_executable, the SHA-256 comparison, close, replace, restart.
 * Staging keeps the first bytes and the hash as data arrives, so nothing is read back for the
 * checks. Progress reaches the page as update-progress events.
 */
#include "updater/install.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "game/endpoints.hpp"
#include "platform/self_file.hpp"
#include "updater/source.hpp"
#include "util/endpoints.hpp"
#include "util/hash.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"
#include "util/tasks.hpp"
#include "util/text.hpp"

namespace quarn::updater {

namespace fs = std::filesystem;

namespace {

// Each call sends one update-progress event with the byte counts, the percent and the stage name.
void send_progress(App& app, std::uint64_t downloaded, std::uint64_t total, std::uint32_t percent, std::string stage) {
    app.emit("update-progress", json(UpdateProgress{downloaded, total, percent, std::move(stage)}));
}

// The staging file as it fills: its first bytes and SHA-256 are kept on the way.
class Staging {
public:
    explicit Staging(TempFile file) : file_(std::move(file)) { file_.set_sync(true); }

    // head_ keeps only the first 64 bytes across chunks: a 40-byte chunk adds 40, the next adds
    // 24. The hash and the file get every byte.
    Result<void> write(std::string_view chunk) {
        if (head_.size() < 64) head_.append(chunk.substr(0, 64 - head_.size()));
        hasher_.update(chunk);
        return file_.write(chunk);
    }
    std::uint64_t size() const { return file_.size(); }
    const std::string& head() const { return head_; }
    std::string sha256() { return hasher_.finish_hex(); }
    TempFile& file() { return file_; }

private:
    TempFile file_;
    std::string head_;
    Hasher hasher_{HashKind::sha256};
};

// Receives the download into a fresh staging file beside the target, with progress events.
class DownloadSink final : public http::BodySink {
public:
    // target_ is held by reference, so the path must outlive the sink, as it does in download.
    DownloadSink(App& app, const fs::path& target) : app_(app), target_(target) {}

    // Each accepted head creates a new staging file and resets the length and the last percent
    // sent.
    bool on_head(const http::Response& head) override {
        if (!head.success()) return false;  // the status decides; the body is not wanted
        auto file = TempFile::create(target_);
        if (!file) {
            fatal_ = Error{"无法写入更新临时文件: " + file.error().message};
            return false;
        }
        staging_.emplace(std::move(*file));
        total_ = 0;
        if (auto length = head.header("Content-Length")) {
            const std::string_view v = trim(*length);
            // A missing or unparsable Content-Length leaves total_ at 0.
            std::from_chars(v.data(), v.data() + v.size(), total_);
        }
        last_.reset();
        return true;
    }

    bool on_data(std::string_view chunk) override {
        if (auto w = staging_->write(chunk); !w) {
            fatal_ = w.error();
            return false;
        }
        const std::uint64_t done = staging_->size();
        // Without a length the percent stays at 50. With one, 3 MiB of 6 MiB gives 50, and a body
        // longer than announced is capped at 100. An event goes out only when the percent changes.
        const std::uint64_t value = total_ ? done * 100 / total_ : 50;
        if (value != last_) {
            last_ = value;
            send_progress(app_, done, total_, static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 100)),
                          "downloading");
        }
        return true;
    }

    std::string failure() const override { return fatal_ ? fatal_->message : "写入失败"; }

    const std::optional<Error>& fatal() const { return fatal_; }
    std::optional<Staging>& staging() { return staging_; }

private:
    App& app_;
    const fs::path& target_;
    std::optional<Staging> staging_;
    std::uint64_t total_ = 0;
    std::optional<std::uint64_t> last_;
    std::optional<Error> fatal_;
};

// An asset address of the releases API: fetched with "Accept: application/octet-stream", and
// the only kind of address the token is sent to.
bool is_api_asset(std::string_view url) {
    // Needs https, the API's origin and a /releases/assets/ path. Other addresses get neither the
    // octet-stream Accept nor the token.
    return url.starts_with("https://") && endpoints::origin_of(url) == endpoints::origin_of(endpoints::github_api) &&
           url.find("/releases/assets/") != std::string_view::npos;
}

Result<Staging> download(App& app, const std::string& url, const std::string& token, const fs::path& target) {
    DownloadSink sink(app, target);
    auto response = send_with_fallback(
        [&] {
            auto r = http::Request::get(url);
            if (is_api_asset(url)) {
                r.header("Accept", "application/octet-stream");
                if (!token.empty()) r.bearer(token);
            }
            // Even on an asset address, the token goes on the first hop only.
            r.auth_first_hop_only = true;
            r.secure_only = true;
            return r;
        },
        &sink);
    // A write error the sink recorded is reported before the transfer's own result.
    if (sink.fatal()) return std::unexpected(*sink.fatal());
    if (!response) return std::unexpected(response.error());
    if (!response->success()) return fail("下载更新包失败 (HTTP " + http::status_text(response->status) + ")");
    if (response->body_error) return fail("网络传输中断: " + *response->body_error);
    // A success with no staging file means no head was ever accepted.
    if (!sink.staging()) return fail("无法写入更新临时文件: 写入失败");
    return std::move(*sink.staging());
}

Result<Staging> copy_local(const std::string& address, const fs::path& target) {
    const fs::path source(address);
    std::error_code ec;
    // Only a regular file is accepted; a missing path or a directory gives the same message.
    if (!fs::is_regular_file(source, ec)) return fail("本地更新包不存在: " + address);
    std::ifstream in(source, std::ios::binary);
    if (!in) return fail("无法读取本地更新包: " + path_text(source));
    auto file = TempFile::create(target);
    if (!file) return fail("无法写入更新临时文件: " + file.error().message);
    Staging staging(std::move(*file));
    std::string buf(256 * 1024, '\0');
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // gcount counts the bytes of a last, short read, which also ends the loop.
        if (const auto n = in.gcount(); n > 0)
            if (auto w = staging.write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !w)
                return std::unexpected(w.error());
    }
    // bad marks a read error, as opposed to the end of file that ends the loop normally.
    if (in.bad()) return fail("无法读取本地更新包: " + path_text(source));
    return staging;
}

}  // namespace

void sweep_update_leftovers() {
    if (const auto target = platform::program_file()) sweep_stale_temps(*target);
}

Result<InstallAnswer> install_update(App& app, std::string download_url, std::string token, std::string sha256) {
    const UpdateForm form = UpdateForm::current();
    if (trim_unicode(download_url).empty()) return fail(missing_address_text(form));
    const auto target = platform::program_file();
    if (!target) return fail("无法定位当前程序路径: 系统未提供程序文件的路径");
    // The token is resolved against the configuration with an empty feed, as for a check.
    const UpdateSource source = resolve_update_source("", token, read_update_config());
    return install_update_into(app, download_url, source.token, sha256, *target, form);
}

Result<InstallAnswer> install_update_into(App& app, const std::string& download_url, const std::string& token,
                                          const std::string& sha256, const fs::path& target, const UpdateForm& form) {
    const std::string address(trim_unicode(download_url));
    if (address.empty()) return fail(missing_address_text(form));
    // The published digest is trimmed and lower-cased before both the hex test and the comparison.
    const std::string expected = ascii_lower(trim_unicode(sha256));
    // The new program is run: not without the check of its SHA-256.
    if (expected.empty())
        return fail("更新源没有公布更新包的 SHA-256 校验值，无法确认文件完整可信，已取消更新", ErrorKind::refused);
    if (!is_hex_digest(expected, HashKind::sha256)) return fail("更新源公布的 SHA-256 校验值无效: " + expected);
    const bool remote = address.starts_with("http://") || address.starts_with("https://");
    if (remote && !http::is_secure_url(address)) return fail("更新包下载地址必须使用 https：" + address);

    // Staging files of earlier updates that were killed (no living writer holds them) go first.
    sweep_stale_temps(target);
    send_progress(app, 0, 0, 0, "connecting");
    auto staged = remote ? download(app, address, token, target) : copy_local(address, target);
    if (!staged) return std::unexpected(staged.error());

    // Every refusal from here on removes the staging file (it goes with `staged`).
    const std::uint64_t size = staged->size();
    // The format check runs before the hash comparison, using the size of the staged data.
    if (auto ok = check_executable(staged->head(), size, form); !ok) return std::unexpected(ok.error());
    if (staged->sha256() != expected)
        return fail("校验失败：更新文件的 SHA-256 与更新源公布的不一致，已取消替换以保护原程序");

    send_progress(app, size, size, 100, "applying");
    TempFile& file = staged->file();
    // The file is closed before its path goes to replace_executable. release afterwards keeps the
    // TempFile from removing the file now in place.
    if (auto closed = file.close(); !closed) return std::unexpected(closed.error());
    if (auto ec = platform::replace_executable(file.temp_path(), target))
        return fail("无法替换程序文件 " + path_text(target) + ": " + system_error_text(ec.value()));
    file.release();

    // The page gets its answer first; then the front door shuts down and starts the new file.
    platform::request_restart(target);
    // app is captured by reference, so it must live past the 350 ms wait on the other thread.
    spawn([&app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        app.request_exit();
    });
    // The second member tells whether exiting will start the new program.
    return InstallAnswer{true, app.restarts_on_exit()};
}

}  // namespace quarn::updater
