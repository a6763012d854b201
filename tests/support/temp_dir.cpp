/*
 * Gives each test a private folder that mkdtemp makes with a random suffix, plus helpers that read
 * files back and take snapshots of a tree. TempDir owns its folder: write and mkdir create any
 * missing parents below it, and the destructor removes everything, with errors ignored so that it
 * never throws. read_text, entry_names and tree are free functions that work on any path.
 */
#include "support/temp_dir.hpp"

#include <algorithm>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarn::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quarn-test-XXXXXX").string();
    // mkdtemp replaces "XXXXXX" in place, which is why it is given the string's writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Errors are swallowed, so a folder already gone or only partly removable does not throw from
    // a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(std::string_view rel, std::string_view content) const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

fs::path TempDir::mkdir(std::string_view rel) const {
    fs::path p = path_ / rel;
    fs::create_directories(p);
    return p;
}

std::string read_text(const fs::path& p) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // Any error ends the listing quietly, so a missing folder gives an empty list.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // Unlike entry_names, this throws when a folder cannot be read. The iterator does not follow
    // links to folders.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).string();
        // is_symlink looks at the entry itself, so a link is recorded by its target text and never
        // by what it points to.
        if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "dir";
        else out[rel] = "file " + read_text(it->path());
    }
    return out;
}

}  // namespace quarn::test
