#pragma once
// Failures in the user's words. Every failure that reaches the page names what failed and, for
// the network, the host ("无法连接到 api.modrinth.com（连接被拒绝）"), never a whole address with its
// query and never a library's English; that detail goes to the log (`Error::detail`). The HTTP
// client words transfer failures and error statuses here (util/http.hpp), the file operations
// errno values (`system_error_text`, util/paths.hpp), a service's own message is quoted short.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quarn {

// The host (and a port when the address gives one) of an address: "api.modrinth.com" of
// "https://api.modrinth.com/v2/search?query=x". Text that is no address comes back clipped.
std::string host_of(std::string_view url);

// At most `max_chars` characters (UTF-8 code points), the end replaced by "…" when cut.
std::string clip_text(std::string_view text, std::size_t max_chars);

// A service's own message, to quote in parentheses after the user's sentence: white space
// collapsed, clipped to 60 characters.
std::string service_text(std::string_view text);

// A form-encoded value decoded: "+" is a blank, "%XX" a byte ("The+user+has+denied+access").
std::string form_decode(std::string_view text);

// Whether a text is already in the user's words (holds Chinese), not a library's or a service's
// English.
bool in_users_words(std::string_view text);

// A failure nobody worded: an exception that got through. The user reads one sentence ("内部错误：
// 程序遇到了意外的问题，操作没有完成（详情已写入日志）"); the exception's text is the detail.
Error internal_failure(std::string_view what);

// Why a document is not JSON, after "返回的内容": "无法识别" for a text that is not JSON at all (or
// the reader's own English), "无法读取：" and the reason for one refused for another reason
// ("JSON 嵌套层数超过 256 层").
std::string json_fault_text(std::string_view reader_text);

// Whether the reason a JSON text was refused is told as it is (the nesting limit), rather than
// only that the text is not JSON: it is in the user's words and not the reader's syntax failure.
bool json_reason_is_told(std::string_view reader_text);

// What an HTTP error status means in a few words: "服务暂时不可用" for 503, "没有权限" for 403, …
std::string status_reason(long status);

// An error status in the user's words: "HTTP 500 服务器内部错误", "HTTP 418" when no words say it.
std::string status_words(long status);

// An error status of a host as one sentence: "api.modrinth.com 服务器出错（HTTP 503 服务暂时不可
// 用）", "… 上找不到请求的内容（HTTP 404）", "… 拒绝了请求（HTTP 403 没有权限）".
std::string status_failure_text(long status, std::string_view host);

// A body whose digest is not the one expected: "从 {host} 下载的文件与 SHA-1 校验值不符".
// `algorithm` is "SHA-1" or "SHA-256".
std::string digest_mismatch_text(std::string_view algorithm, std::string_view host);

// A host that a task has given up, as the reason its transfers end and its files are not asked
// of it: "{host} 长时间没有送来数据，本次任务不再向它下载".
std::string given_up_text(std::string_view host);

// A size limit in the units people read: "4 MB", "64 KB", "1000 字节".
std::string size_words(std::uint64_t bytes);

// At most `max_chars` characters, the middle replaced by "…" when cut: a system's message keeps
// its reason at the end ("无法创建文件 /home/…/x.jar: 只读文件系统").
std::string clip_middle(std::string_view text, std::size_t max_chars);

// The log's detail of a failure at `address`: the address, then `detail` (what the failure
// itself carries), naming the address once: a detail that names it already stands alone.
std::string address_detail(std::string_view address, std::string_view detail);

// A failure in a few words, for a sentence that names several at once: "HTTP 503" for an error
// status, "超时", "无法连接", or empty when none of those says it.
std::string cause_in_brief(std::string_view message);

}  // namespace quarn
