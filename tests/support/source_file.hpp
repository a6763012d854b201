#pragma once
// A file of this source tree (QUARN_SOURCE_DIR is the tree's top), read whole: tests that check
// documents and the page's sources against the backend read them through this.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quarn::test {

inline std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/" + relative, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quarn::test
