// The README quotes the program's own sentences: every quotation that begins as one of them does
// is that sentence, with the names it is completed with in braces and what it lists as "…".
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "catalog/files.hpp"
#include "catalog/pack_install.hpp"
#include "catalog/pack_mods.hpp"
#include "support/fake_catalog.hpp"
#include "support/recording_app.hpp"
#include "support/source_file.hpp"
#include "support/temp_dir.hpp"

namespace quarn {
namespace {

// The README as it reads: a line break and the indentation after it are one space.
std::string readme() {
    static const std::regex line_break("\n *");
    return std::regex_replace(test::read_source("README.md"), line_break, " ");
}

// Every quotation ("…") of `text` that begins with `start`.
std::vector<std::string> quotations(const std::string& text, const std::string& start) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = text.find("\"" + start, at)) != std::string::npos;) {
        const std::size_t end = text.find('"', at + 1);
        if (end == std::string::npos) break;
        out.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return out;
}

// What a sentence begins with before the first part it is completed with.
std::string opening(const std::string& sentence) {
    return sentence.substr(0, std::min(sentence.find('{'), sentence.find("…")));
}

// The sentence is quoted, and every quotation that begins as it does is the sentence itself.
void expect_quoted_as(const std::string& text, const std::string& sentence) {
    const auto quoted = quotations(text, opening(sentence));
    EXPECT_FALSE(quoted.empty()) << "the README does not quote " << sentence;
    for (const auto& q : quoted) EXPECT_EQ(q, sentence);
}

TEST(Readme, QuotesTheAnswersOfAPackThatIsMadeButForSomeFiles) {
    const std::string text = readme();
    expect_quoted_as(text, catalog::pack_words(catalog::kImportWords.partial, "{name}", "…"));
    expect_quoted_as(text, catalog::pack_words(catalog::kCurseForgeWords.partial, "{name}", "…"));

    // The log line of a CurseForge pack's mod that no catalogue has a file for.
    test::TempDir dir;
    test::FakeCatalog catalogue;
    test::RecordingApp app;
    const std::vector<catalog::CurseForgeFileRef> unknown = {{4, 41}};
    const auto outcome = catalog::download_curseforge_pack_mods(app.job(), dir.path(), "1.20.1", ModLoader::fabric, unknown);
    ASSERT_FALSE(outcome.complete());
    std::vector<std::string> warnings;
    for (const auto& p : app.payloads("log"))
        if (p["level"] == "warn") warnings.push_back(p["text"]);
    const auto quoted = quotations(text, "模组项目 #");
    ASSERT_EQ(quoted.size(), 1u);
    const std::string logged =
        std::regex_replace(std::regex_replace(quoted[0], std::regex("\\{project\\}"), "4"), std::regex("\\{file\\}"), "41");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), logged), warnings.end())
        << logged << " is not logged; the log says:\n" << testing::PrintToString(warnings);
}

TEST(Readme, QuotesTheRefusalOfACatalogueFileName) {
    // The name as the refusal shows it, without the invisible character it held.
    const auto refused = catalog::check_catalog_file_name("{name}\u200b");
    ASSERT_FALSE(refused);
    expect_quoted_as(readme(), refused.error().message);
}

}  // namespace
}  // namespace quarn
