#include "install/asset_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <istream>
#include <streambuf>
#include <unordered_map>

#include "game/documents.hpp"
#include "util/file_window.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

namespace {

// The most an index may weigh (its texts are kept with 32-bit positions, far past it).
std::uint64_t largest_index() { return document_rule(DocumentKind::asset_index).max_bytes; }

Error too_large() { return Error{"资源索引文件过大（超过 " + std::to_string(largest_index() >> 20) + " MB）"}; }

// An index is a JSON object whose "objects" is an object: anything else is not one, and never
// reads as an index of no assets.
Result<AssetIndex> an_index(Result<AssetIndex> read) {
    if (read && !read->listed) return fail("文件内容不是" + std::string(document_rule(DocumentKind::asset_index).name));
    return read;
}

// Gives the object the hash `text`: 40 lower-case hex digits as their 20 bytes, any other text in
// the index's texts.
void set_hash(AssetIndex& index, AssetIndex::Object& o, std::string_view text) {
    o.hex = hex_bytes(text, o.sha1, true);
    if (o.hex) {
        o.hash_at = o.hash_size = 0;
        return;
    }
    o.hash_at = static_cast<std::uint32_t>(index.texts.size());
    o.hash_size = static_cast<std::uint32_t>(text.size());
    index.texts.append(text);
}

void clear_hash(AssetIndex::Object& o) {
    o.hex = false;
    o.hash_at = o.hash_size = 0;
}

// ------------------------------------------------------------------ the library's reading

// Reads an index through the JSON library's events, without building the document.
class IndexReader {
public:
    // `expected_bytes`: the text's length, for room for as many entries as it could hold (most of
    // it never touched, so that the lists do not grow by copies).
    IndexReader(AssetIndex& out, std::size_t expected_bytes) : out_(out) {
        out_.objects.reserve(expected_bytes / 48);
        out_.names.reserve(expected_bytes / 48);
    }

    bool null() { return value(Kind::other); }
    bool boolean(bool b) { return value(b ? Kind::yes : Kind::other); }
    bool number_integer(json::number_integer_t n) {
        return n >= 0 ? number(static_cast<std::uint64_t>(n)) : value(Kind::other);
    }
    bool number_unsigned(json::number_unsigned_t n) { return number(n); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(Kind::other); }
    bool string(json::string_t& s) {
        text_ = &s;
        return value(Kind::text);
    }
    bool binary(json::binary_t&) { return value(Kind::other); }
    bool start_object(std::size_t) {
        value(Kind::object);
        return deeper();
    }
    bool end_object() {
        --depth_;
        if (depth_ == 2 && entry_) {
            push(*entry_);
            entry_.reset();
        }
        if (depth_ == 1) in_objects_ = false;
        return true;
    }
    bool start_array(std::size_t) {
        value(Kind::other);
        return deeper();
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(json::string_t& k) {
        if (depth_ == 1) top_key_ = k;
        else if (depth_ == 2 && in_objects_) name_ = kept(k);
        else if (depth_ == 3 && entry_) entry_key_ = k;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        error_ = json_failure(e, position);
        return false;
    }
    const std::optional<Error>& error() const { return error_; }

private:
    enum class Kind { object, text, yes, number, other };
    struct Piece {
        std::uint32_t at = 0, size = 0;
    };

    void push(const AssetIndex::Object& o) {
        out_.objects.push_back(o);
        out_.names.emplace_back(name_.at, name_.size);
    }
    // The text appended to the index's texts.
    Piece kept(std::string_view text) {
        const Piece p{static_cast<std::uint32_t>(out_.texts.size()), static_cast<std::uint32_t>(text.size())};
        out_.texts.append(text);
        return p;
    }
    // Nesting is bounded as for every JSON text from outside.
    bool deeper() {
        if (static_cast<std::size_t>(++depth_) <= kMaxJsonDepth) return true;
        error_ = json_too_deep();
        return false;
    }
    bool number(std::uint64_t n) {
        number_ = n;
        return value(Kind::number);
    }
    // A value starts at the current depth (a container before its contents).
    bool value(Kind kind) {
        if (depth_ == 1) {
            if (top_key_ == "objects") {
                out_.objects.clear();  // a repeated key: the last one counts
                out_.names.clear();
                in_objects_ = out_.listed = kind == Kind::object;
            } else if (top_key_ == "virtual") {
                out_.virt = kind == Kind::yes;
            } else if (top_key_ == "map_to_resources") {
                out_.mapped = kind == Kind::yes;
            }
        } else if (depth_ == 2 && in_objects_) {
            if (kind == Kind::object) entry_ = AssetIndex::Object{};
            else push({});  // not an object: no hash
        } else if (depth_ == 3 && entry_) {
            if (entry_key_ == "hash") {
                if (kind == Kind::text) set_hash(out_, *entry_, *text_);
                else clear_hash(*entry_);
            } else if (entry_key_ == "size") {
                entry_->sized = kind == Kind::number;
                entry_->ill_sized = !entry_->sized;
                entry_->size = entry_->sized ? number_ : 0;
            }
        }
        return true;
    }

    AssetIndex& out_;
    int depth_ = 0;
    std::string top_key_, entry_key_;
    Piece name_;
    bool in_objects_ = false;
    std::optional<AssetIndex::Object> entry_;
    json::string_t* text_ = nullptr;
    std::uint64_t number_ = 0;
    std::optional<Error> error_;
};

// ------------------------------------------------------------------ the plain shape

// The bytes of a text in memory.
class TextSource {
public:
    explicit TextSource(std::string_view text) : text_(text) {}
    int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
    // The bytes at hand from the next one on (none at the end), and a step past `n` of them, as a
    // file's window (util/file_window.hpp) gives them.
    std::string_view window() const { return text_.substr(at_); }
    void skip(std::size_t n = 1) { at_ += n; }
    bool failed() const { return false; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The characters a string of the plain shape holds: printable ASCII (0x20 to 0x7E) but for the
// quote and the backslash.
constexpr auto kPlain = [] {
    std::array<bool, 256> out{};
    for (int c = 0x20; c < 0x7F; ++c) out[c] = c != '"' && c != '\\';
    return out;
}();

// Reads an index of the shape the services write: an object whose "objects" is an object of
// entries, each an object of a "hash" and a "size" (or any scalar values); its other members
// scalars; strings of printable ASCII characters without escapes; numbers plain whole numbers.
// Anything else, and a name given twice, answers false, for the JSON library to read (whose
// reading of these texts this one gives to the letter). Names are not kept: an index that makes
// copies by name answers false too.
template <class Source>
class PlainReader {
public:
    PlainReader(Source& in, AssetIndex& out) : in_(in), out_(out) { names_.reserve(out.objects.capacity()); }

    bool read() {
        ws();
        if (!take('{')) return false;
        ws();
        if (!take('}'))
            for (;;) {
                const Key k = key();
                if (k == Key::bad || !colon()) return false;
                if (k == Key::objects && peek() == '{') {
                    if (!objects()) return false;
                    out_.listed = true;
                } else {
                    const Kind kind = scalar(nullptr);
                    if (kind == Kind::bad) return false;
                    if (k == Key::objects) {
                        clear();
                        out_.listed = false;
                    }
                    if (k == Key::virt) out_.virt = kind == Kind::yes;
                    if (k == Key::mapped) out_.mapped = kind == Kind::yes;
                }
                ws();
                if (take(',')) {
                    ws();
                    continue;
                }
                if (take('}')) break;
                return false;
            }
        ws();
        return peek() < 0 && !in_.failed() && !out_.virt && !out_.mapped && unique_names();
    }

private:
    enum class Key { objects, virt, mapped, hash, size, other, bad };
    enum class Kind { text, yes, number, other, bad };

    int peek() { return in_.peek(); }
    bool take(char c) {
        if (peek() != c) return false;
        in_.skip();
        return true;
    }
    void ws() {
        for (int c; (c = peek()) == ' ' || c == '\n' || c == '\r' || c == '\t';) in_.skip();
    }
    bool colon() {
        ws();
        if (!take(':')) return false;
        ws();
        return true;
    }
    bool word(std::string_view w) {
        for (const char c : w)
            if (!take(c)) return false;
        return true;
    }
    // A string of printable ASCII characters, handed to `each` a run at a time.
    template <class Each>
    bool string(Each&& each) {
        if (!take('"')) return false;
        for (;;) {
            const std::string_view window = in_.window();
            if (window.empty()) return false;
            const std::size_t end = std::min(window.find('"'), window.size());
            const std::string_view run = window.substr(0, end);
            for (const char c : run)
                if (!kPlain[static_cast<unsigned char>(c)]) return false;
            each(run);
            in_.skip(run.size());
            if (end < window.size()) {
                in_.skip();  // the closing quote
                return true;
            }
        }
    }
    Key key() {
        char text[17];
        std::size_t n = 0;
        if (!string([&](std::string_view run) {
                for (const char c : run) text[std::min(n++, sizeof text - 1)] = c;
            }))
            return Key::bad;
        const std::string_view k(text, std::min(n, sizeof text));
        return k == "objects" ? Key::objects : k == "virtual" ? Key::virt : k == "map_to_resources" ? Key::mapped
             : k == "hash" ? Key::hash : k == "size" ? Key::size : Key::other;
    }
    // A scalar value; a string's characters are appended to `text` when it is given. Containers,
    // negative numbers and numbers with a fraction or an exponent are not of the plain shape.
    Kind scalar(std::string* text) {
        switch (peek()) {
            case '"': return string([&](std::string_view run) { if (text) text->append(run); }) ? Kind::text : Kind::bad;
            case 't': return word("true") ? Kind::yes : Kind::bad;
            case 'f': return word("false") ? Kind::other : Kind::bad;
            case 'n': return word("null") ? Kind::other : Kind::bad;
            default: return number() ? Kind::number : Kind::bad;
        }
    }
    bool number() {
        std::uint64_t n = 0;
        int digits = 0;
        for (int c; (c = peek()) >= '0' && c <= '9'; in_.skip()) {
            if (digits > 0 && n == 0) return false;  // a leading zero
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            if (++digits > 19) return false;  // past what always fits
        }
        const int c = peek();
        if (digits == 0 || c == '.' || c == 'e' || c == 'E') return false;
        number_ = n;
        return true;
    }
    void clear() {
        out_.objects.clear();
        out_.texts.clear();
        names_.clear();
    }
    bool objects() {
        clear();
        in_.skip();  // '{'
        ws();
        if (take('}')) return true;
        for (;;) {
            std::uint64_t name = 14695981039346656037ull;  // FNV-1a of the name
            if (!string([&](std::string_view run) {
                    for (const char c : run) name = (name ^ static_cast<unsigned char>(c)) * 1099511628211ull;
                }) || !colon())
                return false;
            AssetIndex::Object o;
            if (peek() == '{') {
                if (!entry(o)) return false;
            } else if (scalar(nullptr) == Kind::bad) {
                return false;
            }
            out_.objects.push_back(o);
            names_.push_back(name);
            ws();
            if (take(',')) {
                ws();
                continue;
            }
            return take('}');
        }
    }
    bool entry(AssetIndex::Object& o) {
        in_.skip();  // '{'
        ws();
        if (take('}')) return true;
        for (;;) {
            const Key k = key();
            if (k == Key::bad || !colon()) return false;
            hash_.clear();
            const Kind kind = scalar(k == Key::hash ? &hash_ : nullptr);
            if (kind == Kind::bad) return false;
            if (k == Key::hash) {
                if (kind == Kind::text) set_hash(out_, o, hash_);
                else clear_hash(o);
            } else if (k == Key::size) {
                o.sized = kind == Kind::number;
                o.ill_sized = !o.sized;
                o.size = o.sized ? number_ : 0;
            }
            ws();
            if (take(',')) {
                ws();
                continue;
            }
            return take('}');
        }
    }
    // No name given twice (told by the names' hashes: two names of one hash are read again by the
    // library too, which tells them apart).
    bool unique_names() {
        std::sort(names_.begin(), names_.end());
        return std::adjacent_find(names_.begin(), names_.end()) == names_.end();
    }

    Source& in_;
    AssetIndex& out_;
    std::vector<std::uint64_t> names_;
    std::string hash_;  // the text of a hash being read
    std::uint64_t number_ = 0;
};

template <class Source>
std::optional<AssetIndex> read_plain(Source& in, std::size_t expected_bytes) {
    AssetIndex index;
    // Room for as many entries as the text could hold (an entry is some 60 bytes), most of it
    // never touched: the list does not grow by copies.
    index.objects.reserve(expected_bytes / 48);
    if (!PlainReader<Source>(in, index).read()) return std::nullopt;
    return index;
}

// Of a repeated name only its last value, in the place of the first. Names are told apart by a
// table only when two of them share a hash, which an index of the services never has.
void keep_last_of_each_name(AssetIndex& index) {
    {
        std::vector<std::size_t> hashes(index.objects.size());
        for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = std::hash<std::string_view>{}(index.name(i));
        std::sort(hashes.begin(), hashes.end());
        if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return;
    }
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(index.objects.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < index.objects.size(); ++i) {
        const auto [at, fresh] = first.try_emplace(index.name(i), kept);
        if (!fresh) {
            index.objects[at->second] = index.objects[i];
            continue;
        }
        index.objects[kept] = index.objects[i];
        index.names[kept++] = index.names[i];
    }
    index.objects.resize(kept);
    index.names.resize(kept);
}

// A file's window as the stream the JSON library reads: the library takes it a byte at a time
// from the window in place, so its reading holds no more of the file than the window.
class WindowStream final : public std::streambuf {
public:
    explicit WindowStream(FileWindow& in) : in_(in) {}

protected:
    int_type underflow() override {
        in_.skip(static_cast<std::size_t>(egptr() - eback()));  // what the last window handed out
        const std::string_view window = in_.window();
        if (window.empty()) {
            setg(nullptr, nullptr, nullptr);
            return traits_type::eof();
        }
        char* at = const_cast<char*>(window.data());
        setg(at, at, at + window.size());
        return traits_type::to_int_type(*at);
    }

private:
    FileWindow& in_;
};

}  // namespace

Result<AssetIndex> read_asset_index_in_full(std::string_view text) {
    if (text.size() > largest_index()) return std::unexpected(too_large());
    AssetIndex index;
    IndexReader reader(index, text.size());
    if (!json::sax_parse(text, &reader))
        return std::unexpected(reader.error().value_or(Error{std::string(kJsonSyntaxFailure)}));
    keep_last_of_each_name(index);
    return index;
}

std::string_view AssetIndex::hash(const Object& o, HashText& text) const {
    if (!o.hex) return std::string_view(texts).substr(o.hash_at, o.hash_size);
    write_hex(o.sha1, text.data());
    return {text.data(), text.size()};
}

std::optional<AssetIndex> read_plain_asset_index(std::string_view text) {
    TextSource in(text);
    return read_plain(in, text.size());
}

Result<AssetIndex> read_asset_index(std::string_view text) {
    if (text.size() > largest_index()) return std::unexpected(too_large());
    if (auto plain = read_plain_asset_index(text)) return an_index(std::move(*plain));
    return an_index(read_asset_index_in_full(text));
}

Result<AssetIndex> read_asset_index_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("无法读取资源索引文件：" + system_error_text(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > largest_index()) return std::unexpected(too_large());
    const auto unreadable = [] { return fail("无法读取资源索引文件"); };
    {
        FileWindow in(fd, size);
        if (auto plain = read_plain(in, static_cast<std::size_t>(size))) return an_index(std::move(*plain));
        if (in.failed()) return unreadable();
    }
    // Any other text, through the JSON library's events, read through the same window again.
    FileWindow in(fd, size);
    WindowStream window(in);
    std::istream stream(&window);
    AssetIndex index;
    IndexReader reader(index, static_cast<std::size_t>(size));
    const bool read = json::sax_parse(stream, &reader);
    if (in.failed()) return unreadable();
    if (!read) return std::unexpected(reader.error().value_or(Error{std::string(kJsonSyntaxFailure)}));
    keep_last_of_each_name(index);
    return an_index(std::move(index));
}

Result<void> check_asset_index_size(std::uint64_t bytes) {
    if (bytes > largest_index()) return std::unexpected(too_large());
    return {};
}

std::function<std::optional<Error>(int fd)> downloaded_index_check(std::optional<AssetIndex>& read) {
    return [&read](int fd) -> std::optional<Error> {
        auto index = read_asset_index_fd(fd);
        if (!index)
            return Error{"下载的内容不是" + std::string(document_rule(DocumentKind::asset_index).name), ErrorKind::other,
                         index.error().message};
        read = std::move(*index);
        return std::nullopt;
    };
}

Result<AssetIndex> read_asset_index_file(const fs::path& file) {
    const auto opened = open_regular(file);
    if (!opened) return fail("无法读取文件 " + path_text(file) + ": " + opened.error().message, opened.error().kind);
    const int fd = *opened;
    auto index = read_asset_index_fd(fd);
    ::close(fd);
    return index;
}

}  // namespace quarn::install
