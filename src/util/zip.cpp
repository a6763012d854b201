#include "util/zip.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include <functional>
#include <thread>

#include "util/paths.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// What went wrong, in the player's words; libzip's own English goes to the log as the detail.
std::string zip_reason(const zip_error_t* e) {
    const int sys = zip_error_code_system(e);
    const bool os = zip_error_system_type(e) == ZIP_ET_SYS && sys != 0;
    switch (zip_error_code_zip(e)) {
        case ZIP_ER_NOZIP: return "不是 zip 压缩包";
        case ZIP_ER_INCONS:
        case ZIP_ER_EOF: return "压缩包已损坏或不完整";
        case ZIP_ER_CRC:
        case ZIP_ER_COMPRESSED_DATA:
        case ZIP_ER_ZLIB: return "压缩包中的数据已损坏";
        case ZIP_ER_MULTIDISK: return "不支持分卷压缩包";
        case ZIP_ER_COMPNOTSUPP: return "不支持这种压缩方式";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD: return "压缩包已加密，无法读取";
        case ZIP_ER_MEMORY: return "内存不足";
        case ZIP_ER_NOENT: return os ? system_error_text(sys) : "文件或文件夹不存在";
        case ZIP_ER_EXISTS: return "已有同名文件";
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL: return os ? "读取失败：" + system_error_text(sys) : "读取失败";
        case ZIP_ER_WRITE:
        case ZIP_ER_CLOSE:
        case ZIP_ER_TMPOPEN:
        case ZIP_ER_RENAME:
        case ZIP_ER_REMOVE: return os ? "写入失败：" + system_error_text(sys) : "写入失败";
        default: return os ? system_error_text(sys) : "压缩包处理出错";
    }
}

Error zip_failure(std::string prefix, zip_error_t* e) {
    return Error{std::move(prefix) + zip_reason(e), ErrorKind::other, zip_error_strerror(e)};
}

// A libzip error made from a bare code (what zip_open and zip_fclose answer).
struct CodedError {
    zip_error_t e;
    explicit CodedError(int code) { zip_error_init_with_code(&e, code); }
    ~CodedError() { zip_error_fini(&e); }
    CodedError(const CodedError&) = delete;
    CodedError& operator=(const CodedError&) = delete;
};

Error zip_failure(std::string prefix, int code) {
    CodedError coded(code);
    return zip_failure(std::move(prefix), &coded.e);
}

// An entry's failure: `err` says where, libzip's English stays in the detail.
Error entry_failure(const std::function<Error(std::string_view)>& err, zip_error_t* e) {
    Error out = err(zip_reason(e));
    out.detail = zip_error_strerror(e);
    return out;
}

}  // namespace

void detail::ZipDiscard::operator()(zip* za) const noexcept { zip_discard(za); }

// ---------------------------------------------------------------------------------------------
// Reader

Result<ZipReader> ZipReader::open(const fs::path& archive) {
    // Opened without waiting (a FIFO would wait for a writer), and only a regular file is read.
    const int fd = ::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("无法打开压缩包 " + path_text(archive) + ": " + system_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("无法打开压缩包 " + path_text(archive) + ": 不是普通文件");
    }
    int err = 0;
    zip_t* za = zip_fdopen(fd, 0, &err);  // owns the descriptor once it succeeds
    if (!za) {
        ::close(fd);
        return std::unexpected(zip_failure("无法打开压缩包 " + path_text(archive) + ": ", err));
    }
    ZipReader r;
    r.za_.reset(za);
    r.display_ = path_text(archive);
    return r;
}

Result<ZipReader> ZipReader::open_bytes(std::string bytes) {
    auto store = std::make_unique<std::string>(std::move(bytes));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(store->data(), store->size(), 0, &error);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    if (!za) {
        Error failure = zip_failure("无法打开压缩包: ", &error);
        if (src) zip_source_free(src);
        zip_error_fini(&error);
        return std::unexpected(std::move(failure));
    }
    zip_error_fini(&error);
    ZipReader r;
    r.za_.reset(za);
    r.bytes_ = std::move(store);
    r.display_ = "(内存)";
    return r;
}

std::uint64_t ZipReader::count() const {
    const zip_int64_t n = zip_get_num_entries(za_.get(), 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<ZipEntry> ZipReader::entry_at(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !st.name) return std::nullopt;
    return ZipEntry{index, st.name, (st.valid & ZIP_STAT_SIZE) ? static_cast<std::uint64_t>(st.size) : 0};
}

std::vector<ZipEntry> ZipReader::entries() const {
    std::vector<ZipEntry> out;
    const std::uint64_t n = count();
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i)
        if (auto e = entry_at(i)) out.push_back(std::move(*e));
    return out;
}

std::optional<ZipEntry> ZipReader::find(std::string_view name) const {
    const std::string key(name);
    const zip_int64_t idx = zip_name_locate(za_.get(), key.c_str(), 0);
    if (idx < 0) return std::nullopt;
    return entry_at(static_cast<std::uint64_t>(idx));
}

bool ZipReader::is_symlink(const ZipEntry& entry) const {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za_.get(), entry.index, 0, &opsys, &attributes) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

Error ZipReader::entry_error(const ZipEntry& entry, std::string_view why) const {
    return Error{"读取压缩包条目失败 " + entry.name + " (" + display_ + "): " + std::string(why)};
}

namespace {

// Streams an entry's bytes to `sink`; checks that the length matches the directory's.
template <class Sink>
Result<void> stream_entry(zip_t* za, const ZipEntry& entry, Sink&& sink,
                          const std::function<Error(std::string_view)>& err) {
    zip_file_t* f = zip_fopen_index(za, entry.index, 0);
    if (!f) return std::unexpected(entry_failure(err, zip_get_error(za)));
    char buf[64 * 1024];
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            Error failure = entry_failure(err, zip_file_get_error(f));
            zip_fclose(f);
            return std::unexpected(std::move(failure));
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > entry.size) {
            zip_fclose(f);
            return std::unexpected(err("条目长度与目录不符"));
        }
        if (auto r = sink(std::string_view(buf, static_cast<std::size_t>(n))); !r) {
            zip_fclose(f);
            return r;
        }
    }
    const int closed = zip_fclose(f);
    if (closed != 0) {
        CodedError coded(closed);
        return std::unexpected(entry_failure(err, &coded.e));
    }
    if (total != entry.size) return std::unexpected(err("条目长度与目录不符"));
    return {};
}

}  // namespace

Result<std::string> ZipReader::read(const ZipEntry& entry, std::uint64_t max_bytes) {
    if (entry.size > max_bytes) return std::unexpected(entry_error(entry, "条目过大"));
    std::string out;
    out.reserve(static_cast<std::size_t>(entry.size));
    auto r = stream_entry(
        za_.get(), entry,
        [&](std::string_view chunk) -> Result<void> {
            out.append(chunk);
            return {};
        },
        [&](std::string_view why) { return entry_error(entry, why); });
    QUARN_TRY(std::move(r));
    return out;
}

Result<std::optional<std::string>> ZipReader::read(std::string_view name, std::uint64_t max_bytes) {
    auto entry = find(name);
    if (!entry) return std::optional<std::string>{};
    return std::optional<std::string>(QUARN_TRY(read(*entry, max_bytes)));
}

Result<void> ZipReader::extract_to(const ZipEntry& entry, const fs::path& target) {
    TempFile file = QUARN_TRY(TempFile::create(target));
    QUARN_TRY(stream_entry(
        za_.get(), entry, [&](std::string_view chunk) { return file.write(chunk); },
        [&](std::string_view why) { return entry_error(entry, why); }));
    return file.commit();
}

Result<fs::path> ZipReader::extract_under(const ZipEntry& entry, const fs::path& base, std::string_view rel) {
    const fs::path target = QUARN_TRY(safe_join(base, rel));
    if (entry.is_dir()) {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) return fail("无法创建文件夹 " + path_text(target) + ": " + system_error_text(ec.value()));
        return target;
    }
    QUARN_TRY(extract_to(entry, target));
    return target;
}

}  // namespace quarn
