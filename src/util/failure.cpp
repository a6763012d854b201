/*
 * Builds the short texts a failure shows the user: an address's host, a service's message clipped
 * for quoting, one sentence per HTTP error status, digest mismatch and abandoned host, and a brief
 * cause for naming several failures at once. Lengths are counted in characters through
 * `first_chars`, and `clip_text` and `clip_middle` bound every quoted piece. The log's detail
 * keeps the whole address, which `address_detail` names only once.
 */
#include "util/failure.hpp"

#include <algorithm>
#include <cctype>

#include "util/json.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace quarn {

std::string clip_text(std::string_view text, std::size_t max_chars) {
    // Zero returns early, and so `max_chars - 1` below never wraps around.
    if (max_chars == 0) return {};
    if (first_chars(text, max_chars).size() == text.size()) return std::string(text);
    // One character of room is kept for the "…": "abcdefg" clipped to 5 gives "abcd…".
    return std::string(first_chars(text, max_chars - 1)) + "…";
}

std::string host_of(std::string_view url) {
    // A parsed address gives its authority; otherwise the authority as written, else the raw text
    // cut shorter, to 60.
    if (const auto parts = split_url(url)) return clip_text(parts->authority(), 80);
    const auto written = written_authority(url);
    return written.empty() ? clip_text(url, 60) : clip_text(written, 80);
}

std::string service_text(std::string_view text) {
    std::string flat;
    bool blank = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A blank is only remembered once something is kept, and written before the next
            // visible character, so "  a \n b  " becomes "a b".
            blank = !flat.empty();
            continue;
        }
        if (blank) flat += ' ';
        blank = false;
        flat += c;
    }
    return clip_text(flat, 60);
}

std::string form_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
                   hex(text[i + 2]) >= 0) {
            // Two hex digits make one byte: "%2F" is 2*16+15 = 47, "/"; a "%" without two hex
            // digits after it is copied as it is.
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool in_users_words(std::string_view text) {
    // The lead bytes of the characters from U+3000 on (CJK punctuation, ideographs, full width).
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xE3; });
}

Error internal_failure(std::string_view what) {
    // An empty `what` still leaves a detail for the log.
    return Error{"内部错误：程序遇到了意外的问题，操作没有完成（详情已写入日志）", ErrorKind::other,
                 what.empty() ? std::string("未知异常") : std::string(what)};
}

bool json_reason_is_told(std::string_view reader_text) {
    // The reader's syntax failure is not told, even when it holds Chinese.
    return in_users_words(reader_text) && !reader_text.starts_with(kJsonSyntaxFailure);
}

std::string json_fault_text(std::string_view reader_text) {
    return json_reason_is_told(reader_text) ? "无法读取：" + std::string(reader_text) : std::string("无法识别");
}

std::string status_reason(long status) {
    switch (status) {
        case 400: return "请求无效";
        case 401: return "需要登录或登录已失效";
        case 403: return "没有权限";
        case 404:
        case 410: return "内容不存在";
        case 405: return "不支持这种请求";
        case 407: return "代理服务器需要登录";
        case 408: return "请求超时";
        case 413: return "内容过大";
        case 429: return "请求过于频繁，请稍后再试";
        case 451: return "因法律原因不可用";
        case 500: return "服务器内部错误";
        case 501: return "服务器不支持此功能";
        case 502: return "网关出错";
        case 503: return "服务暂时不可用";
        case 504: return "网关超时";
        default: return "";
    }
}

std::string status_words(long status) {
    const std::string reason = status_reason(status);
    return "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

std::string status_failure_text(long status, std::string_view host) {
    const std::string in =
        "（" + (status == 404 || status == 410 ? "HTTP " + std::to_string(status) : status_words(status)) + "）";
    const std::string h(host);
    // Checked in order: any status from 500 up is the server's fault before the 404, 410 and 429
    // cases; a host "h" with 503 gives "h 服务器出错（HTTP 503 服务暂时不可用）".
    if (status >= 500) return h + " 服务器出错" + in;
    if (status == 404 || status == 410) return h + " 上找不到请求的内容" + in;
    if (status == 429) return h + " 暂时拒绝了请求" + in;
    return h + " 拒绝了请求" + in;
}

std::string digest_mismatch_text(std::string_view algorithm, std::string_view host) {
    return "从 " + std::string(host) + " 下载的文件与 " + std::string(algorithm) + " 校验值不符";
}

std::string given_up_text(std::string_view host) {
    return std::string(host) + " 长时间没有送来数据，本次任务不再向它下载";
}

std::string clip_middle(std::string_view text, std::size_t max_chars) {
    // Below 3 there is no room for a head, the "…" and a tail.
    if (max_chars < 3 || first_chars(text, max_chars).size() == text.size()) return clip_text(text, max_chars);
    // The count of characters, then the head and the tail around one "…".
    std::size_t count = 0;
    for (std::string_view rest = text; !rest.empty(); rest.remove_prefix(first_chars(rest, 1).size())) ++count;
    // The head takes the smaller half of the room left after the "…": 10 gives a head of 4 and a
    // tail of 5.
    const std::size_t head = (max_chars - 1) / 2, tail = max_chars - 1 - head;
    std::string_view end = text;
    // Skipping `count - tail` characters leaves the tail: 20 characters with a tail of 5 skip 15.
    for (std::size_t skip = count - tail; skip > 0; --skip) end.remove_prefix(first_chars(end, 1).size());
    return std::string(first_chars(text, head)) + "…" + std::string(end);
}

std::string address_detail(std::string_view address, std::string_view detail) {
    // When either side is empty, the other comes back alone.
    if (detail.empty() || address.empty()) return std::string(detail.empty() ? address : detail);
    // Named already: the address whole, not the start of a longer one.
    for (auto at = detail.find(address); at != std::string_view::npos; at = detail.find(address, at + 1)) {
        const std::size_t end = at + address.size();
        // A match counts only when followed by the end, a blank or a non-ASCII byte, so "a.com"
        // inside "a.com.cn" does not.
        if (end == detail.size() || detail[end] == ' ' || static_cast<unsigned char>(detail[end]) >= 0x80)
            return std::string(detail);
    }
    return std::string(address) + " -> " + std::string(detail);
}

std::string cause_in_brief(std::string_view message) {
    if (const auto at = message.find("HTTP "); at != std::string_view::npos) {
        std::size_t end = at + 5;
        while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
        // Only "HTTP " followed by at least one digit counts; the status wins over the timeout and
        // connection words below.
        if (end > at + 5) return std::string(message.substr(at, end - at));
    }
    if (message.find("超时") != std::string_view::npos) return "超时";
    if (message.find("无法连接") != std::string_view::npos || message.find("无法解析") != std::string_view::npos ||
        message.find("中断") != std::string_view::npos)
        return "无法连接";
    return {};
}

std::string size_words(std::uint64_t bytes) {
    // Only exact multiples take a unit: 4194304 gives "4 MB", 65536 "64 KB", 1536 "1536 字节".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " 字节";
}

}  // namespace quarn
