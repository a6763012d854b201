/*
 * Builds one page of catalogue search results as market cards. Each catalogue search builds a
 * request path from the sort and the normalised filters, fetches the reply and collects the hit
 * ids. It then asks for Chinese summaries for all those ids in one batch and turns each hit into a
 * card. `market_search` either searches one catalogue or runs CurseForge on a second thread while
 * Modrinth runs on the caller's thread. It then interleaves the two pages, dropping repeated
 * titles, and reports a one-sided failure as a notice or a double failure as one combined error.
 */
#include "catalog/search.hpp"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "catalog/access.hpp"
#include "catalog/translate.hpp"
#include "catalog/unicode.hpp"
#include "util/failure.hpp"
#include "util/json.hpp"

namespace quarn::catalog {

namespace {

// Reading hits: a value of another type counts as missing.

const json* member(const json& obj, std::string_view key) {
    // A non-object gives nullptr, so a hit field of the wrong shape is treated the same as an
    // absent one.
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

// The static empty array keeps the returned reference valid, so loops over a missing or non-array
// member simply run zero times.
const json& array_or_empty(const json* v) {
    static const json empty = json::array();
    return v && v->is_array() ? *v : empty;
}

// How a catalogue's search failed, in a few words after its name: "没有响应" only when it never
// answered (no connection, a time-out), "出错" for an error status, "返回的内容无法识别" for an
// answer that is not a search result; `brief` is the status or the cause in brief.
struct Failed {
    std::string how;
    std::string brief;
    // An empty brief gives the bare phrase; otherwise the brief follows in full-width brackets.
    std::string text() const { return how + (brief.empty() ? "" : "（" + brief + "）"); }
};

// The checks run in order and the first match wins. Because the message-text check comes after the
// kind checks, a refused answer whose message mentions unrecognised content still reads "出错";
// anything unmatched also falls back to "出错".
Failed how_it_failed(const Error& e) {
    if (network_failure(e)) return {"没有响应", cause_in_brief(e.message)};
    if (e.kind == ErrorKind::refused || e.kind == ErrorKind::not_found || e.kind == ErrorKind::server ||
        e.kind == ErrorKind::busy)
        return {"出错", cause_in_brief(e.message)};
    if (e.message.find("返回的内容无法识别") != std::string::npos || e.message.find("返回的内容不是") != std::string::npos)
        return {"返回的内容无法识别", {}};
    return {"出错", cause_in_brief(e.message)};
}

}  // namespace

// Only the first author's name is used, and "Unknown" stays when the list is absent, empty or that
// entry has no name. The icon prefers the logo's thumbnail over its full URL.
std::optional<MarketItem> curseforge_hit_to_item(const json& hit, const std::map<std::uint64_t, std::string>& cn,
                                                  std::string_view project_type) {
    auto id = size_member(hit, "id");
    if (!id) return std::nullopt;
    MarketItem item;
    item.id = std::to_string(*id);
    item.uid = "cf:" + item.id;
    item.platform = "curseforge";
    item.title = text_member(hit, "name").value_or("");
    item.author = "Unknown";
    const json& authors = array_or_empty(member(hit, "authors"));
    if (!authors.empty())
        if (auto name = text_member(authors.front(), "name")) item.author = *name;
    item.summary = text_member(hit, "summary").value_or("");
    // The translation map is keyed by the numeric id, so a hit is matched by id, not by title.
    if (auto it = cn.find(*id); it != cn.end()) item.cn_summary = it->second;
    item.downloads = size_member(hit, "downloadCount").value_or(0);
    if (const json* logo = member(hit, "logo")) {
        if (auto thumb = text_member(*logo, "thumbnailUrl")) item.icon_url = thumb;
        else if (auto url = text_member(*logo, "url")) item.icon_url = url;
    }
    for (const auto& c : array_or_empty(member(hit, "categories")))
        if (auto name = text_member(c, "name")) item.categories.push_back(*name);
    item.project_type = std::string(project_type);
    item.updated = text_member(hit, "dateModified").value_or("");
    return item;
}

// Unlike CurseForge, a missing author stays empty here. An icon URL that is present but empty is
// ignored.
std::optional<MarketItem> modrinth_hit_to_item(const json& hit, const std::map<std::string, std::string>& cn,
                                               std::string_view project_type) {
    auto id = text_member(hit, "project_id");
    if (!id) return std::nullopt;
    MarketItem item;
    item.id = *id;
    item.uid = "mr:" + item.id;
    item.platform = "modrinth";
    item.title = text_member(hit, "title").value_or("");
    item.author = text_member(hit, "author").value_or("");
    item.summary = text_member(hit, "description").value_or("");
    if (auto it = cn.find(*id); it != cn.end()) item.cn_summary = it->second;
    item.downloads = size_member(hit, "downloads").value_or(0);
    if (auto icon = text_member(hit, "icon_url"); icon && !icon->empty()) item.icon_url = icon;
    const json* cats = member(hit, "display_categories");
    // "categories" is read only when "display_categories" is absent or not an array; within the
    // chosen list, non-string entries are skipped.
    if (!cats || !cats->is_array()) cats = member(hit, "categories");
    for (const auto& c : array_or_empty(cats))
        if (c.is_string()) item.categories.push_back(c.get<std::string>());
    item.project_type = std::string(project_type);
    item.updated = text_member(hit, "date_modified").value_or("");
    return item;
}

Result<MarketSearchRes> search_curseforge(std::string_view query, std::string_view project_type,
                                          const SearchFilters& filters, std::string_view sort, std::uint32_t offset,
                                          std::uint32_t page_size) {
    // Any sort not listed, including "downloads", keeps field 6. "relevance" with an empty query
    // also falls back to 6, since there is no text to rank against: for example, sort "relevance"
    // with query "" gives 6, while with query "jei" it gives 1.
    int sort_field = 6;  // total downloads
    if (sort == "updated") sort_field = 3;
    else if (sort == "relevance") sort_field = query.empty() ? 6 : 1;
    else if (sort == "follows") sort_field = 2;
    // The page size is capped at 50: 36 or 20 pass unchanged, while 80 would become 50.
    std::string path = "/mods/search?gameId=432&classId=" + std::to_string(curseforge_class_id(project_type)) +
                       "&sortField=" + std::to_string(sort_field) + "&sortOrder=desc&index=" + std::to_string(offset) +
                       "&pageSize=" + std::to_string(std::min<std::uint32_t>(page_size, 50));
    if (!query.empty()) path += "&searchFilter=" + enc(query);
    if (filters.game_version) path += "&gameVersion=" + enc(*filters.game_version);
    // Loader and category filters apply only to mods. A name the mapping does not know yields
    // nothing and drops that filter rather than failing.
    if (project_type == "mod") {
        if (filters.loader)
            if (auto t = curseforge_loader_type(*filters.loader)) path += "&modLoaderType=" + std::to_string(*t);
        if (filters.category)
            if (auto c = curseforge_category_id(*filters.category)) path += "&categoryId=" + std::to_string(*c);
    }
    // QUARN_TRY returns the fetch error to the caller at once, so nothing below runs on a failed
    // request.
    const json reply = QUARN_TRY(curseforge_get(path, DocumentKind::curseforge_search));

    MarketSearchRes res;
    if (const json* pagination = member(reply, "pagination")) res.total_hits = size_member(*pagination, "totalCount").value_or(0);
    const json& hits = array_or_empty(member(reply, "data"));
    // Ids are gathered first so translation is a single batched call per page; hits without an id
    // are skipped here and again in conversion.
    std::vector<std::uint64_t> ids;
    for (const auto& hit : hits)
        if (auto id = size_member(hit, "id")) ids.push_back(*id);
    const auto cn = translate_curseforge(ids);
    for (const auto& hit : hits)
        if (auto item = curseforge_hit_to_item(hit, cn, project_type)) res.hits.push_back(std::move(*item));
    return res;
}

Result<MarketSearchRes> search_modrinth(std::string_view query, std::string_view project_type,
                                        const SearchFilters& filters, std::string_view sort, std::uint32_t offset,
                                        std::uint32_t page_size) {
    // Each condition is pushed as its own one-element inner array.
    json facets = json::array();
    facets.push_back({"project_type:" + std::string(project_type)});
    if (filters.game_version) facets.push_back({"versions:" + *filters.game_version});
    if (project_type == "mod") {
        // The loader is sent as a category facet.
        if (filters.loader) facets.push_back({"categories:" + *filters.loader});
        if (filters.category)
            if (auto c = modrinth_category(*filters.category)) facets.push_back({"categories:" + *c});
    }
    // An empty sort becomes "downloads"; any other value is passed through unchanged as the index.
    const std::string index = sort.empty() ? "downloads" : std::string(sort);
    // The replace handler makes the dump substitute invalid UTF-8 in filter text instead of
    // throwing.
    const std::string path = "/search?query=" + enc(query) +
                             "&facets=" + enc(facets.dump(-1, ' ', false, json::error_handler_t::replace)) +
                             "&limit=" + std::to_string(std::min<std::uint32_t>(page_size, 50)) +
                             "&offset=" + std::to_string(offset) + "&index=" + enc(index);
    const json reply = QUARN_TRY(modrinth_get(path, DocumentKind::modrinth_search));

    MarketSearchRes res;
    res.total_hits = size_member(reply, "total_hits").value_or(0);
    const json& hits = array_or_empty(member(reply, "hits"));
    std::vector<std::string> ids;
    for (const auto& hit : hits)
        if (auto id = text_member(hit, "project_id")) ids.push_back(*id);
    const auto cn = translate_modrinth(ids);
    for (const auto& hit : hits)
        if (auto item = modrinth_hit_to_item(hit, cn, project_type)) res.hits.push_back(std::move(*item));
    return res;
}

// The first card for a title key wins, so at equal positions CurseForge beats Modrinth. For
// example, CurseForge [A, B] with Modrinth [A', C], where A and A' share a key, gives [A, B, C].
// The total is summed before removing duplicates.
MarketSearchRes merge_results(const MarketSearchRes& curseforge, const MarketSearchRes& modrinth) {
    MarketSearchRes out;
    out.total_hits = curseforge.total_hits + modrinth.total_hits;
    out.hits.reserve(curseforge.hits.size() + modrinth.hits.size());
    std::unordered_set<std::string> seen;
    auto take = [&](const MarketItem& item) {
        if (seen.insert(title_key(item.title)).second) out.hits.push_back(item);
    };
    const std::size_t n = std::max(curseforge.hits.size(), modrinth.hits.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (i < curseforge.hits.size()) take(curseforge.hits[i]);
        if (i < modrinth.hits.size()) take(modrinth.hits[i]);
    }
    return out;
}

Result<MarketSearchRes> market_search(const MarketSearchReq& req) {
    // The query is translated once and shared by both catalogues.
    const std::string q = translate_query(req.query);
    SearchFilters filters;
    if (req.game_version && !req.game_version->empty()) filters.game_version = req.game_version;
    if (req.loader && !req.loader->empty() && *req.loader != "vanilla") filters.loader = req.loader;
    if (req.category && !req.category->empty() && *req.category != "all") filters.category = req.category;

    // "world" goes to CurseForge whatever platform was asked for.
    if (req.project_type == "world" || req.platform == "curseforge")
        return search_curseforge(q, req.project_type, filters, req.sort, req.offset, 36);
    if (req.platform == "modrinth") return search_modrinth(q, req.project_type, filters, req.sort, req.offset, 36);

    // Each catalogue supplies half of a combined page, so each starts at half the offset: offset
    // 40 starts both at 20.
    const std::uint32_t offset = req.offset / 2;
    // `cf` starts as an error so it always holds a Result before the thread overwrites it.
    Result<MarketSearchRes> cf = fail("");
    // The lambda captures locals by reference, so the join below must happen before `cf`, `q` or
    // `filters` are read or go out of scope.
    std::jthread cf_search([&] { cf = search_curseforge(q, req.project_type, filters, req.sort, offset, 20); });
    Result<MarketSearchRes> mr = search_modrinth(q, req.project_type, filters, req.sort, offset, 20);
    cf_search.join();

    if (!cf && !mr) {
        // One short sentence for both, saying how each failed; each catalogue's own failure goes
        // to the log. The page says what failed ("获取资源列表失败：…").
        const Failed a = how_it_failed(cf.error()), b = how_it_failed(mr.error());
        // The error kind is shared only when both failures agree; otherwise it is reported as
        // network.
        const ErrorKind kind = cf.error().kind == mr.error().kind ? cf.error().kind : ErrorKind::network;
        std::string message;
        if (a.how == b.how) {
            // Equal briefs appear once and an empty one yields to the other. Two different briefs
            // are joined with "、", for example "a、b".
            const std::string brief = a.brief == b.brief ? a.brief
                                      : a.brief.empty()  ? b.brief
                                      : b.brief.empty()  ? a.brief
                                                         : a.brief + "、" + b.brief;
            message = "CurseForge 与 Modrinth 都" + a.how + (brief.empty() ? "" : "（" + brief + "）");
        } else {
            message = "CurseForge " + a.text() + "，Modrinth " + b.text();
        }
        // The detail keeps both raw messages, CurseForge's first, separated by "；".
        return std::unexpected(Error{std::move(message), kind, cf.error().message + "；" + mr.error().message});
    }
    // A failed side contributes an empty page, so the merge still interleaves correctly.
    MarketSearchRes merged = merge_results(cf ? *cf : MarketSearchRes{}, mr ? *mr : MarketSearchRes{});
    auto half = [](const char* down, const char* shown, const Error& e) {
        const std::string brief = cause_in_brief(e.message);
        return std::string(down) + " 暂时无法访问" + (brief.empty() ? "" : "（" + brief + "）") + "，只显示了 " + shown +
               " 的结果";
    };
    // At most one of these two assignments can run, because the case where both failed has already
    // returned.
    if (!cf) merged.notice = half("CurseForge", "Modrinth", cf.error());
    if (!mr) merged.notice = half("Modrinth", "CurseForge", mr.error());
    return merged;
}

}  // namespace quarn::catalog
