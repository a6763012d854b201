#pragma once
// The documents the program reads from the game's services and the content catalogues, one row
// of a table for each kind: its name in the user's words, the most it may weigh, and what it
// must be. A body that is not its kind (a mirror's error document such as {"code":503,…}, a
// portal's page, JSON of another shape) or that weighs more than its kind may is never kept or
// used: the fetch moves on to the next address as it does after a failed transfer, and when the
// last one answers so too, the failure says what came ("下载源返回的内容不是版本配置").
//
// Documents fetched whole go through `fetch_document` (`fetch_json` with the row's cap and
// shape); the asset index is downloaded as a file, capped by the row and checked by its reader
// (install/asset_index.hpp) before it is put in place; the catalogue getters (catalog/access.hpp)
// check their answers against the row of the answer they ask for.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/download_source.hpp"
#include "util/error.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn {

enum class DocumentKind {
    version_manifest,   // Mojang's list of versions
    version,            // a version's document (Mojang's, or the mirror's copy)
    loader_profile,     // a Fabric or Quilt profile: a version document that inherits
    loader_versions,    // a loader's versions for a game version (Fabric, Quilt, Forge, NeoForge)
    runtime_index,      // Mojang's index of Java runtimes
    runtime_manifest,   // the files of one Java runtime
    asset_index,        // a version's asset objects
    modrinth_search,    // a page of Modrinth search hits
    modrinth_project,   // one Modrinth project
    modrinth_versions,  // a Modrinth project's versions
    curseforge_search,  // a page of CurseForge search hits
    curseforge_files,   // a CurseForge project's files
    curseforge_project, // one CurseForge project
    curseforge_file,    // one CurseForge file
};

struct DocumentRule {
    DocumentKind kind;
    std::string_view name;   // in the user's words: "版本配置"
    std::size_t max_bytes;   // the most a document of the kind may weigh, with room
    bool (*fits)(const json&);
};

// The row of a kind.
const DocumentRule& document_rule(DocumentKind kind);

// Nothing when `doc` is a document of `kind`; else the failure of a body that is not one, said of
// `who` sent it ("下载源返回的内容不是版本配置", "api.modrinth.com 返回的内容不是搜索结果"; kind
// `other`), the start of what came instead as its detail.
std::optional<Error> check_document(DocumentKind kind, const json& doc, std::string_view who = "下载源");

// The document of `kind` at `url`, over the candidate addresses of `source` (`fetch_json`, with
// the kind's cap and shape), for `job` when given (what it has learnt of its hosts). With `sha1`,
// a body whose SHA-1 differs is refused like a failed address, and when the last address answers
// so the failure names the document ("从 {host} 下载的版本配置与 SHA-1 校验值不符").
Result<json> fetch_document(std::string_view url, DocumentKind kind, DownloadSource source, const Job* job = nullptr,
                            const std::optional<std::string>& sha1 = std::nullopt);
// For a job: through its download source.
Result<json> fetch_document(std::string_view url, DocumentKind kind, const Job& job,
                            const std::optional<std::string>& sha1 = std::nullopt);

}  // namespace quarn
