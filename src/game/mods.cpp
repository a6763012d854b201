#include "game/mods.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// Metadata entries are small; anything larger is not metadata.
constexpr std::uint64_t kMetaLimit = 4u << 20;

std::optional<std::string> read_found_text(const ZipReader& zip, const ZipEntry& entry, std::uint64_t limit) {
    auto r = zip.read(entry, limit);
    if (!r || !is_valid_utf8(*r)) return std::nullopt;
    return std::move(*r);
}

std::optional<std::string> read_text_entry(const ZipReader& zip, std::string_view name, std::uint64_t limit = kMetaLimit) {
    const auto found = zip.find(name);
    if (!found) return std::nullopt;
    return read_found_text(zip, *found, limit);
}

std::optional<json> read_json_entry(const ZipReader& zip, std::string_view name, std::uint64_t limit = kMetaLimit) {
    auto text = read_text_entry(zip, name, limit);
    if (!text) return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The lines of the first [[mods]] table, from its header to the next table header, wherever
// it stands among the other tables ([[dependencies.…]] may come first); nothing when there is
// none. A header inside a multi-line string is text, not a header.
std::optional<std::string> first_mods_table(std::string_view text) {
    std::optional<std::string> block;
    bool inside = false;
    std::string_view open_quotes;  // the delimiter of the multi-line string we are in, if any
    for (auto line : split(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view t = trim(line);
        if (open_quotes.empty() && t.starts_with('[')) {
            if (inside) break;
            std::string header;
            for (char c : t.substr(0, t.find('#')))
                if (c != ' ' && c != '\t') header += c;
            inside = header == "[[mods]]";
            if (inside) block.emplace();
            continue;
        }
        // A line that starts inside a multi-line string is that string's text, not a key.
        const bool in_string = !open_quotes.empty();
        for (std::string_view q : {std::string_view("\"\"\""), std::string_view("'''")}) {
            if (!open_quotes.empty() && open_quotes != q) continue;
            for (auto at = t.find(q); at != std::string_view::npos; at = t.find(q, at + 3))
                open_quotes = open_quotes.empty() ? q : std::string_view();
        }
        if (inside && !in_string) {
            *block += line;
            *block += '\n';
        }
    }
    return block;
}

std::optional<ModIdVersion> from_mods_toml(const ZipReader& zip, std::string_view entry) {
    auto text = read_text_entry(zip, entry);
    if (!text) return std::nullopt;
    const auto block = first_mods_table(*text);
    if (!block) return std::nullopt;
    auto id = toml_value(*block, "modId");
    if (!id) return std::nullopt;
    std::string version = toml_value(*block, "version").value_or("");
    if (version.empty() || version.find("${") != std::string::npos) version = manifest_version(zip).value_or("");
    return ModIdVersion{ascii_lower(*id), version};
}

// The value text before its comment: a "#" starts one only outside a basic ("…", with "\"
// escapes) or literal ('…') string.
std::string_view without_comment(std::string_view value) {
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '"' && c == '\\') ++i;
        else if (quote && c == quote) quote = 0;
        else if (!quote && (c == '"' || c == '\'')) quote = c;
        else if (!quote && c == '#') return value.substr(0, i);
    }
    return value;
}

}  // namespace

std::optional<std::string> toml_value(std::string_view text, std::string_view key, bool literal_only) {
    for (auto line : split(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (line.starts_with('#') || !line.starts_with(key)) continue;
        std::string_view rest = line.substr(key.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (!rest.starts_with('=')) continue;
        rest.remove_prefix(1);
        rest = trim(without_comment(rest));
        while (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == '"' || rest.back() == '\'')) rest.remove_suffix(1);
        if (rest.empty() || (literal_only && rest.find('$') != std::string_view::npos)) continue;
        return std::string(rest);
    }
    return std::nullopt;
}

std::optional<std::string> manifest_version(const ZipReader& jar) {
    auto text = read_text_entry(jar, "META-INF/MANIFEST.MF");
    if (!text) return std::nullopt;
    // The main section: the attributes before the first blank line, continuation lines (which
    // begin with one blank) joined to the line before them.
    std::vector<std::string> attributes;
    for (auto line : split(*text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) break;
        if (line.starts_with(' ') && !attributes.empty()) attributes.back() += line.substr(1);
        else attributes.emplace_back(line);
    }
    // The version a loader puts in place of "${file.jarVersion}" is the Implementation-Version,
    // wherever it stands; the Specification-Version serves only when there is none.
    for (std::string_view key : {"Implementation-Version:", "Specification-Version:"}) {
        for (const auto& a : attributes) {
            if (!a.starts_with(key)) continue;
            const auto value = trim(std::string_view(a).substr(key.size()));
            if (!value.empty()) return std::string(value);
        }
    }
    return std::nullopt;
}

std::optional<ModIdVersion> read_mod_id_version(const fs::path& jar) {
    auto zip = ZipReader::open(jar);
    if (!zip) return std::nullopt;
    for (std::string_view entry : {"META-INF/mods.toml", "META-INF/neoforge.mods.toml"})
        if (auto r = from_mods_toml(*zip, entry)) return r;
    if (auto doc = read_json_entry(*zip, "fabric.mod.json"); doc && doc->is_object()) {
        const auto id = doc->find("id");
        if (id != doc->end() && id->is_string()) {
            const auto v = doc->find("version");
            return ModIdVersion{ascii_lower(id->get<std::string>()),
                                v != doc->end() && v->is_string() ? v->get<std::string>() : ""};
        }
    }
    if (auto doc = read_json_entry(*zip, "quilt.mod.json"); doc && doc->is_object()) {
        const auto loader = doc->find("quilt_loader");
        if (loader != doc->end() && loader->is_object()) {
            const auto id = loader->find("id");
            if (id != loader->end() && id->is_string()) {
                const auto v = loader->find("version");
                return ModIdVersion{ascii_lower(id->get<std::string>()),
                                    v != loader->end() && v->is_string() ? v->get<std::string>() : ""};
            }
        }
    }
    return std::nullopt;
}

namespace {

// What the mod lists read of metadata: at most 1 MiB per file.
constexpr std::uint64_t kDisplayLimit = 1u << 20;

// Metadata JSON read strictly: a text that begins with a byte-order mark is not JSON. The entry
// is the one already found (a lookup by name is a pass over the archive's directory).
std::optional<json> read_strict_json_entry(const ZipReader& zip, const ZipEntry& entry) {
    auto text = read_found_text(zip, entry, kDisplayLimit);
    if (!text || text->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The "icon" of Fabric or Quilt metadata: a path, or sizes to paths (the last key in the
// object's sorted order is taken).
std::string icon_member(const json& v) {
    if (!v.is_object()) return {};
    const auto it = v.find("icon");
    if (it == v.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (!it->is_object() || it->empty()) return {};
    // Objects keep their text's order: the greatest key is looked for.
    auto last = it->begin();
    for (auto m = it->begin(); m != it->end(); ++m)
        if (m.key() > last.key()) last = m;
    return last->is_string() ? last->get<std::string>() : std::string();
}

}  // namespace

std::optional<ModDisplay> read_mod_display(const ZipReader& jar) {
    std::optional<ModDisplay> out;
    auto finish = [&] {
        if (out) {
            std::string_view p = out->icon_path;
            while (p.starts_with('/')) p.remove_prefix(1);
            out->icon_path = std::string(p);
        }
        return out;
    };
    // A file that is there but cannot be read (damaged, over the limit, not JSON) ends the reading.
    if (const auto found = jar.find("fabric.mod.json")) {
        std::optional<json> doc = read_strict_json_entry(jar, *found);
        if (!doc) return std::nullopt;
        const auto name = doc->is_object() ? doc->find("name") : doc->end();
        out = ModDisplay{name != doc->end() && name->is_string() ? name->get<std::string>() : text_member_or(*doc, "id"),
                         text_member_or(*doc, "version"), text_member_or(*doc, "description"), icon_member(*doc)};
        return finish();
    }
    if (const auto found = jar.find("quilt.mod.json")) {
        std::optional<json> doc = read_strict_json_entry(jar, *found);
        if (!doc) return std::nullopt;
        const json empty = json::object();
        const json& q = doc->is_object() && doc->contains("quilt_loader") ? (*doc)["quilt_loader"] : empty;
        const json& m = q.is_object() && q.contains("metadata") ? q["metadata"] : empty;
        const auto name = m.is_object() ? m.find("name") : m.end();
        out = ModDisplay{name != m.end() && name->is_string() ? name->get<std::string>() : text_member_or(q, "id"),
                         text_member_or(q, "version"), text_member_or(m, "description"), icon_member(m)};
        return finish();
    }
    for (std::string_view entry : {"META-INF/mods.toml", "META-INF/neoforge.mods.toml"}) {
        auto found = jar.find(entry);
        if (!found) continue;
        auto bytes = jar.read(*found, kDisplayLimit);
        if (!bytes) continue;
        const std::string text = utf8_lossy(*bytes);
        // A version given only as a placeholder ("${file.jarVersion}") is shown as none.
        out = ModDisplay{toml_value(text, "displayName", true).value_or(""), toml_value(text, "version", true).value_or(""),
                         "", toml_value(text, "logoFile", true).value_or("")};
        return finish();
    }
    return std::nullopt;
}

std::vector<std::uint64_t> version_key(std::string_view text) {
    std::vector<std::uint64_t> key;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        std::uint64_t v = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + j, v);
        if (ec == std::errc() && ptr == text.data() + j) key.push_back(v);
        i = j;
    }
    return key;
}

std::strong_ordering compare_version_keys(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

namespace {

constexpr std::array<std::string_view, 7> ignored_ids = {"", "minecraft", "forge", "neoforge", "java", "examplemod",
                                                         "fabricloader"};

struct Candidate {
    std::string file;
    fs::path path;
    std::vector<std::uint64_t> version;
    std::vector<std::uint64_t> file_key;
    bool preferred = false;
};

// Moves a jar into the superseded folder, replacing a file of that name there.
bool supersede(const fs::path& jar, const fs::path& target) {
    std::error_code ec;
    fs::rename(jar, target, ec);
    if (!ec) return true;
    fs::copy_file(jar, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    fs::remove(jar, ec);
    return !ec;
}

}  // namespace

std::vector<std::string> dedupe_mods(const fs::path& mods, const std::set<std::string>& preferred) {
    std::vector<std::string> lines;
    std::error_code ec;
    fs::directory_iterator it(mods, ec), end;
    if (ec) return lines;
    std::map<std::string, std::vector<Candidate>> groups;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().native();
        if (!ascii_lower(name).ends_with(".jar")) continue;
        auto meta = read_mod_id_version(it->path());
        if (!meta || std::find(ignored_ids.begin(), ignored_ids.end(), meta->id) != ignored_ids.end()) continue;
        groups[meta->id].push_back(
            {name, it->path(), version_key(meta->version), version_key(name), preferred.count(name) > 0});
    }
    for (auto& [id, group] : groups) {
        if (group.size() < 2) continue;
        std::stable_sort(group.begin(), group.end(), [](const Candidate& a, const Candidate& b) {
            if (a.preferred != b.preferred) return a.preferred;
            if (auto c = compare_version_keys(a.version, b.version); c != 0) return c > 0;
            return compare_version_keys(a.file_key, b.file_key) > 0;
        });
        const fs::path superseded = mods / ".superseded";
        fs::create_directories(superseded, ec);
        for (std::size_t i = 1; i < group.size(); ++i) {
            // Only a jar that really left the folder is reported as moved.
            if (supersede(group[i].path, superseded / group[i].file))
                lines.push_back(without_control_chars(utf8_lossy(id + ": 保留 " + group[0].file + "，移出旧版/重复 " +
                                                                 group[i].file)));
        }
    }
    return lines;
}

}  // namespace quarn
