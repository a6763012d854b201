/*
 * Reads JSON text into values and writes values back out as compact text. Reading first scans the
 * raw text for nesting deeper than `kMaxJsonDepth`, then runs the library's event parser into
 * `ValueBuilder`. The builder sorts each object's members by key, records repeated keys and can
 * cap array lengths. Reader exceptions become `Error`s with a short message and the library's own
 * text as detail. The rest are helpers: value descriptions for type-mismatch messages, lenient
 * member lookups, a UTF-8-checked file read, and compact writers that gather output into blocks or
 * large `fwrite`s.
 */
#include "util/json.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <map>
#include <vector>

#include "util/json_order.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn {

namespace {

// Builds the value of a JSON text as the library's own reader does, with each object's members
// in ascending order of their keys (as a document has always been read here, whatever order its
// text has), and notes in each object the keys that the text repeats (the last value given is
// kept). An object's members are gathered in a map while it is open and moved in when it ends.
//
// With `max_items`, an array keeps its first `max_items` elements: the later ones are read for
// their syntax only and never built.
class ValueBuilder {
public:
    // `root_` is only assigned when the top-level value arrives through `place`. `SIZE_MAX` means
    // arrays are never capped.
    explicit ValueBuilder(json& root, std::size_t max_items = SIZE_MAX) : root_(root), max_items_(max_items) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    // The empty object is placed in its parent first, so the slot exists before any member is
    // read. Its members are gathered in the map and moved in at `end_object`.
    bool start_object(std::size_t) {
        if (skipped()) return true;
        open_.push_back(Open{place(json::object()), std::make_unique<Open::Members>(), {}});
        return true;
    }
    // `try_emplace` leaves an existing entry in place, and `member_` points at it, so the last
    // value given overwrites the earlier ones. A key that occurs three times is listed once. For
    // example, {"a":1,"a":2,"a":3} gives a = 3 and repeated = ["a"].
    bool key(json::string_t& k) {
        if (skipping_) return true;
        Open& o = open_.back();
        auto [it, added] = o.members->try_emplace(std::move(k));
        if (!added && std::find(o.repeated.begin(), o.repeated.end(), it->first) == o.repeated.end())
            o.repeated.push_back(it->first);
        member_ = &it->second;
        return true;
    }
    bool end_object() {
        // A skipped object's end only takes one level off the skipping depth.
        if (skipping_) return --skipping_, true;
        Open& o = open_.back();
        auto& members = o.value->get_ref<json::object_t&>();
        members.reserve(o.members->size());
        // `std::map` iterates in ascending byte order of keys, which is where the sorted member
        // order comes from.
        for (auto& [k, v] : *o.members) members.emplace_back(k, std::move(v));
        members.duplicates = std::move(o.repeated);
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (skipped()) return true;
        // Arrays carry a null `members` pointer, and that is how `place` and `array_full` tell an
        // array from an object.
        open_.push_back(Open{place(json::array()), nullptr, {}});
        return true;
    }
    bool end_array() {
        if (skipping_) return --skipping_, true;
        open_.pop_back();
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        // Throwing instead of returning false carries the exception, with its byte offset, out to
        // the catch in `parse_json_capped`.
        throw e;
    }

private:
    struct Open {
        using Members = std::map<std::string, json>;
        json* value;
        std::unique_ptr<Members> members;  // objects only
        std::vector<std::string> repeated;
    };

    // Where the next value goes: the root, the end of the open array, or the member just named.
    json* place(json&& v) {
        // An open container's pointer is used only while it is open. Its parent gets no new
        // element until it closes, and map entries do not move when other keys are added.
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Open& parent = open_.back();
        if (!parent.members) {
            auto& items = parent.value->get_ref<json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *member_ = std::move(v);
        return member_;
    }
    template <class V>
    bool put(V&& v) {
        // A dropped value still returns true, so parsing goes on and the rest of the text is still
        // checked for syntax.
        if (!skipping_ && !array_full()) place(json(std::forward<V>(v)));
        return true;
    }
    // Whether an object or array that opens here is read without being built.
    bool skipped() {
        // Once skipping, every nested container deepens the count. For example, with max_items 2,
        // in [[1],[2],[3]] the third inner array starts skipping at depth 1. Its 3 is dropped,
        // `end_array` brings the depth back to 0, and the result is [[1],[2]].
        if (skipping_ || array_full()) return ++skipping_, true;
        return false;
    }
    // Whether the next value would go into an array that holds `max_items_` elements already.
    bool array_full() const {
        // Objects are never capped, only arrays.
        if (open_.empty() || open_.back().members) return false;
        return open_.back().value->get_ref<const json::array_t&>().size() >= max_items_;
    }

    json& root_;
    std::size_t max_items_;
    std::size_t skipping_ = 0;  // the depth within a value that is read but not built
    std::vector<Open> open_;
    // Set by `key`, and points into the open object's member map.
    json* member_ = nullptr;
};

// True when no array or object in the text (outside strings) opens deeper than `limit`.
bool nesting_within(std::string_view text, std::size_t limit) {
    // This only counts brackets and does not check syntax. A stray closer never takes the depth
    // below zero. With limit 2, "[[[" fails at the third bracket, while "[\"[[[\"]" passes because
    // brackets inside strings are ignored.
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            // A backslash makes the next character plain, so an escaped quote does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

// The reader's description of its own exception, without the "[json.exception…] " prefix.
std::string json_exception_text(const std::exception& e) {
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (what.starts_with("[json.exception.")) {
        if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

}  // namespace

Error json_failure(const std::exception& e, std::size_t byte) {
    std::string message;
    if (const auto* parse = dynamic_cast<const json::parse_error*>(&e)) {
        // A byte of 0 from the caller means none was given, so the exception's own offset is used.
        // If that is also 0, the message carries no position.
        if (byte == 0) byte = parse->byte;
        message = kJsonSyntaxFailure;
        if (byte > 0) message += "（第 " + std::to_string(byte) + " 个字节处）";
    } else if (const auto* type = dynamic_cast<const json::type_error*>(&e); type && type->id == 316) {
        message = "JSON 内容中有无效的 UTF-8 文字";
    } else {
        message = "JSON 内容无效";
    }
    return Error{std::move(message), ErrorKind::other, json_exception_text(e)};
}

json with_sorted_members(const json& value) {
    if (value.is_array()) {
        json out = json::array();
        // Builds a new copy, recursing into arrays and objects. Scalars are returned as they are.
        for (const auto& item : value) out.push_back(with_sorted_members(item));
        return out;
    }
    if (!value.is_object()) return value;
    std::map<std::string, const json*> by_key;
    for (auto it = value.begin(); it != value.end(); ++it) by_key.emplace(it.key(), &*it);
    json out = json::object();
    for (const auto& [k, v] : by_key) out[k] = with_sorted_members(*v);
    return out;
}

Error json_too_deep() { return Error{"JSON 嵌套层数超过 " + std::to_string(kMaxJsonDepth) + " 层"}; }

Result<json> parse_json(std::string_view text) { return parse_json_capped(text, SIZE_MAX); }

Result<json> parse_json_capped(std::string_view text, std::size_t max_items) {
    // The depth check comes before parsing, so text that is too deep builds no value at all.
    if (!nesting_within(text, kMaxJsonDepth)) return std::unexpected(json_too_deep());
    try {
        json value;
        ValueBuilder builder(value, max_items);
        json::sax_parse(text, &builder);
        return value;
    } catch (const json::exception& e) {
        return std::unexpected(json_failure(e));
    }
}

std::string describe_json(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            // The string is shown quoted and escaped. Invalid UTF-8 is replaced instead of
            // throwing, so the description itself cannot fail.
            return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

Error type_mismatch(const json& found, std::string_view expected) {
    return Error{"invalid type: " + describe_json(found) + ", expected " + std::string(expected)};
}

Error detail::int_out_of_range(const json& v, std::string_view name) {
    return Error{"invalid value: " + describe_json(v) + ", expected " + std::string(name)};
}

std::optional<std::string> text_member(const json& obj, std::string_view key) {
    // A missing key, a non-string value or a non-object all give nullopt alike.
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> size_member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return std::nullopt;
    // Non-negative integers may be stored as either signed or unsigned, so both are accepted.
    // Negative integers, floats and strings give nullopt.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

std::string text_member_or(const json& obj, std::string_view key, std::string_view fallback) {
    if (obj.is_object())
        if (auto it = obj.find(std::string(key)); it != obj.end() && it->is_string()) return it->get<std::string>();
    return std::string(fallback);
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    // `QUARN_TRY` returns the open failure straight to the caller.
    const int fd = QUARN_TRY(open_regular(path));
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        // `errno` is saved before `close`, which could change it. The descriptor is closed by hand
        // because no `FILE` owns it yet.
        const int err = errno;
        ::close(fd);
        return fail(system_error_text(err));
    }
    std::string text;
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    const int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err) return fail(system_error_text(err));
    // Any byte sequence that is not valid UTF-8 fails the whole read, even when the file was read
    // in full.
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

void TextBlocks::append(std::string_view text) {
    // Text is split across blocks of `block_` bytes, and each block is reserved once so it never
    // reallocates. For example, with block_ 4 and a last block holding 3 bytes, "abcde" puts "a"
    // in that block and "bcde" in a new one.
    while (!text.empty()) {
        if (blocks_.empty() || blocks_.back().size() >= block_) {
            blocks_.emplace_back();
            blocks_.back().reserve(block_);
        }
        std::string& last = blocks_.back();
        const std::size_t n = std::min(text.size(), block_ - last.size());
        last.append(text.data(), n);
        text.remove_prefix(n);
        size_ += n;
    }
}

void TextBlocks::append_json(const json& value) {
    struct BlockOutput : nlohmann::detail::output_adapter_protocol<char> {
        explicit BlockOutput(TextBlocks& t) : text(t) {}
        void write_character(char c) override { text.append(std::string_view(&c, 1)); }
        void write_characters(const char* s, std::size_t n) override { text.append(std::string_view(s, n)); }
        TextBlocks& text;
    };
    // The serializer writes straight into the blocks, so no whole-document string is built.
    // Invalid UTF-8 is replaced rather than throwing.
    nlohmann::detail::serializer<json> writer(std::make_shared<BlockOutput>(*this), ' ', json::error_handler_t::replace);
    // The arguments mean no pretty printing, no ASCII escaping, and an indent of 0.
    writer.dump(value, false, false, 0);
}

void write_compact_json(std::FILE* out, const json& value) {
    // The writer hands over a piece at a time (every quote, colon and comma alone): the pieces
    // gather here and go to `out` in large writes.
    constexpr std::size_t kGather = 64 * 1024;
    struct FileOutput : nlohmann::detail::output_adapter_protocol<char> {
        explicit FileOutput(std::FILE* f) : file(f) { gathered.reserve(kGather); }
        void write_character(char c) override {
            gathered += c;
            if (gathered.size() >= kGather) flush();
        }
        void write_characters(const char* s, std::size_t n) override {
            // The gathered bytes are flushed first so that output order is kept. A piece of
            // `kGather` bytes or more is then written directly. For example, 60 KiB gathered plus
            // a 10 KiB piece flushes 60 KiB and then gathers the 10 KiB.
            if (gathered.size() + n > kGather) flush();
            if (n >= kGather) std::fwrite(s, 1, n, file);
            else gathered.append(s, n);
        }
        void flush() {
            std::fwrite(gathered.data(), 1, gathered.size(), file);
            gathered.clear();
        }
        std::FILE* file;
        std::string gathered;
    };
    auto output = std::make_shared<FileOutput>(out);
    nlohmann::detail::serializer<json> writer(output, ' ', json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
    // Without this flush the last gathered bytes would never reach `out`, because the adapter has
    // no destructor that writes them.
    output->flush();
}

ObjectReader::ObjectReader(const json& value, std::string_view record_name) {
    if (value.is_object()) object_ = &value;
    else error_ = type_mismatch(value, "struct " + std::string(record_name));
}

Result<void> ObjectReader::finish() const {
    if (error_) return std::unexpected(*error_);
    return {};
}

}  // namespace quarn
