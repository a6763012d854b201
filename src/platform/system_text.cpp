/*
 * Turns errno values and getaddrinfo statuses into short Chinese reasons for the user, one fixed
 * string per known code. Several codes share a reason (EACCES with EPERM, EBUSY with ETXTBSY,
 * EMFILE with ENFILE). lookup_reason passes EAI_SYSTEM on to errno_reason along with the errno the
 * caller saved.
 */
#include "platform/system_text.hpp"

#include <netdb.h>

#include <cerrno>

namespace quarn::platform {

std::string errno_reason(int err) {
    switch (err) {
        case ENOENT: return "文件或文件夹不存在";
        case EACCES:
        case EPERM: return "没有权限";
        case EEXIST: return "已有同名文件";
        case ENOTDIR: return "路径中有一段不是文件夹";
        case EISDIR: return "这是一个文件夹，不是文件";
        case ENOTEMPTY: return "文件夹不是空的";
        case ENOSPC: return "磁盘空间不足";
        case EDQUOT: return "超出磁盘配额";
        case EROFS: return "所在的磁盘是只读的";
        case EBUSY:
        case ETXTBSY: return "文件正被其他程序占用";
        case EXDEV: return "不能在不同的磁盘之间移动";
        case ENAMETOOLONG: return "名称或路径过长";
        case ELOOP: return "符号链接层数过多";
        case EMFILE:
        case ENFILE: return "打开的文件过多";
        case EIO: return "磁盘读写出错";
        case EINVAL: return "参数无效";
        case EFBIG: return "文件过大";
        case ENOMEM: return "内存不足";
        case ENOEXEC: return "不是可以运行的程序";
        case ECONNREFUSED: return "连接被拒绝";
        case ETIMEDOUT: return "连接超时";
        case ENETUNREACH: return "网络不可达";
        case EHOSTUNREACH: return "无法到达该主机";
        case ENETDOWN: return "网络未连接";
        case ECONNRESET: return "连接被对方重置";
        case ECONNABORTED: return "连接被中止";
        case EPIPE: return "连接已断开";
        case EADDRINUSE: return "端口已被占用";
        case EADDRNOTAVAIL: return "本机没有这个地址";
        case EAFNOSUPPORT: return "本机不支持这类地址";
        // Any code not listed keeps its number in the text so the user can still report it; err
        // 999 gives "系统错误（errno 999）".
        default: return "系统错误（errno " + std::to_string(err) + "）";
    }
}

std::string lookup_reason(int status, int err) {
    switch (status) {
        // EAI_NODATA is not defined by every C library, so it shares EAI_NONAME's reason only
        // where it exists.
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return "找不到这个地址";
        case EAI_AGAIN: return "暂时无法解析地址，请检查网络";
        case EAI_FAIL: return "域名解析失败";
        case EAI_FAMILY:
        case EAI_ADDRFAMILY: return "该地址没有可用的网络类型";
        case EAI_SERVICE: return "端口无效";
        case EAI_MEMORY: return "内存不足";
        // EAI_SYSTEM means the real failure is in errno, so `err` must be the errno read right
        // after getaddrinfo returned; every other status ignores `err`.
        case EAI_SYSTEM: return errno_reason(err);
        // Statuses not listed here all get one generic reason, with no number.
        default: return "无法解析地址";
    }
}

}  // namespace quarn::platform
