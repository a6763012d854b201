#pragma once
// Chinese summaries from the mod mirror's translation service, and the built-in table that
// turns a Chinese query naming a well-known mod or topic into English search words.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::catalog {

// Chinese summaries of CurseForge projects by id: one POST {"modids": [...]} to the service.
// Never fails: no ids, no answer, or an answer that is not a JSON array gives an empty map
// (whatever the status, an array body is used). Blank summaries are left out; a later entry
// of the same id wins.
std::map<std::uint64_t, std::string> translate_curseforge(std::span<const std::uint64_t> ids);

// The same for Modrinth project ids: POST {"project_ids": [...]}.
std::map<std::string, std::string> translate_modrinth(std::span<const std::string> ids);

// The 106 rows of Chinese words and their English search words, in the order that decides.
std::span<const std::pair<std::string_view, std::string_view>> query_name_table();

// The query trimmed; for a query that is not all ASCII, the search words of the first row
// whose key equals it (ASCII letters compared without case) or occurs inside it.
std::string translate_query(std::string_view query);

}  // namespace quarn::catalog
