#pragma once
// The CurseForge catalogue's records as the program reads them (leniently: a member that is
// missing or of another type keeps its default), the file address rule, the file checks and the
// download of one file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/mod_loader.hpp"
#include "util/download.hpp"
#include "util/record.hpp"

namespace quarn::catalog {

struct CfHash {
    std::string value;
    std::uint32_t algo = 0;  // 1: SHA-1, 2: MD5
};
QUARN_LENIENT_RECORD(CfHash, value, algo)

struct CfDependency {
    std::optional<std::uint64_t> modId;
    std::uint32_t relationType = 0;  // 3: a required dependency
};
QUARN_LENIENT_RECORD(CfDependency, modId, relationType)

// One file of a project.
struct CfFile {
    std::optional<std::uint64_t> id;
    std::optional<std::uint64_t> modId;
    std::optional<std::string> fileName;
    std::optional<std::string> downloadUrl;
    std::optional<std::uint64_t> fileLength;
    std::vector<std::string> gameVersions;  // game versions and loader names it is tagged with
    std::vector<CfHash> hashes;
    std::vector<CfDependency> dependencies;
    bool isServerPack = false;
};
QUARN_LENIENT_RECORD(CfFile, id, modId, fileName, downloadUrl, fileLength, gameVersions, hashes, dependencies,
                     isServerPack)

// A reply whose "data" is a list of files.
struct CfFileList {
    std::vector<CfFile> data;
};
QUARN_LENIENT_RECORD(CfFileList, data)

// The file's address. Without "fileName" there is none. The catalogue's "downloadUrl" when it
// is given (in the mirror form its CDN origin replaced by the mirror's), else the address made
// from the id: "{base}/files/{id / 1000}/{id % 1000}/{encoded fileName}", base the mirror's
// origin (mirror form) or the CDN's.
std::optional<std::string> curseforge_file_url(const CfFile& file, bool mirror);

// The SHA-1 the catalogue gives for the file (its hash of algorithm 1), if any.
std::optional<std::string> curseforge_sha1(const CfFile& file);

// A download item for the file at `target`: its address (CDN form; the downloader tries the
// mirror first), its SHA-1 and its length.
DownloadItem curseforge_item(const CfFile& file, const std::filesystem::path& target);

// Fetches the file to `target`, through the mirror and then the CDN, checked by the SHA-1 and
// length the catalogue gives. Fails with "下载 CurseForge 文件失败: {last error}". With a job,
// its record of hosts is used and kept, as `download_file` does.
Result<void> download_curseforge_file(const CfFile& file, const std::filesystem::path& target,
                                      const Job* job = nullptr);

// Whether a file may serve the loader: a file tagged with the loader's name, or whose name
// contains it, does; otherwise a file tagged with (or named after) another of forge, fabric,
// neoforge, quilt does not, and an untagged file does. Tags and file names are compared
// lower-cased.
bool curseforge_file_matches(const CfFile& file, ModLoader loader);

// Whether a file is made for the game version (tagged with it; any version when it is empty)
// and, when one is given (mods), the loader (`curseforge_file_matches`); every file serves the
// plain game and kinds that have no loader. Fallbacks that list a project's files without the
// catalogue's own filters take only a file that fits.
bool curseforge_file_fits(const CfFile& file, std::string_view game_version, std::optional<ModLoader> loader);

}  // namespace quarn::catalog
