#pragma once
// What the system's error numbers mean, in the user's words: "文件或文件夹不存在" for ENOENT,
// "没有权限" for EACCES. The C library's own English stays in the log only.

#include <string>

namespace quarn::platform {

// The reason for an errno value (of open, rename, connect, …); an unknown one is
// "系统错误（errno N）".
std::string errno_reason(int err);

// The reason for a name lookup that failed (a getaddrinfo status); EAI_SYSTEM reads `err`.
std::string lookup_reason(int status, int err);

}  // namespace quarn::platform
