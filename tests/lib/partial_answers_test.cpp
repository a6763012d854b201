// The answers that the page reads as partial successes (a pack made but for some files, a market
// install but for some dependencies) and the notes a whole market answer ends with are the
// backend's own: each answer of tests/web/partial_answers.json is made here by the backend's
// code, and the page's rule reads the same file (web/src/state/partial.test.ts).
#include <gtest/gtest.h>

#include "catalog/install_plan.hpp"
#include "catalog/pack_install.hpp"
#include "catalog/pack_mods.hpp"
#include "support/recording_app.hpp"
#include "support/source_file.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"

namespace quarn {
namespace {

const json& answers() {
    static const json doc = json::parse(test::read_source("tests/web/partial_answers.json"));
    return doc;
}

std::vector<std::string> texts(const json& list) { return list.get<std::vector<std::string>>(); }

// A plan whose files are all in place already (nothing is fetched): `unverified` of them listed
// without a SHA-1, as a catalogue may.
catalog::InstallPlan plan_in_place(const test::TempDir& dir, const json& example) {
    catalog::InstallPlan plan;
    const auto unverified = texts(example.value("unverified", json::array()));
    for (const std::string& name : texts(example["installed"])) {
        const std::string bytes = name + " bytes";
        const auto path = dir.write("mods/" + name, bytes);
        const bool checked = std::find(unverified.begin(), unverified.end(), name) == unverified.end();
        plan.names.push_back(name);
        plan.items.push_back({"https://cdn.example/" + name, path,
                              checked ? std::optional(sha1_hex(bytes)) : std::nullopt, bytes.size()});
    }
    plan.missing = texts(example.value("missing", json::array()));
    plan.cap = example.value("cap", 0u);
    for (std::size_t i = 0; i < example.value("left_out", 0u); ++i) plan.left_out.push_back("依赖 p" + std::to_string(i));
    return plan;
}

TEST(PartialAnswers, APackMadeButForSomeFilesIsAnsweredInItsFormatsWords) {
    ASSERT_FALSE(answers()["packs"].empty());
    for (const json& p : answers()["packs"]) {
        const std::string words = p["words"];
        SCOPED_TRACE(words);
        const catalog::PackWords& form = words == "curseforge" ? catalog::kCurseForgeWords : catalog::kImportWords;
        ASSERT_TRUE(words == "curseforge" || words == "import");
        // The files that did not arrive are named before the downloader's message.
        const std::string missing =
            p.contains("not_arrived") ? catalog::files_missing(texts(p["not_arrived"]), p["missing"].get<std::string>())
                                      : p["missing"].get<std::string>();
        EXPECT_EQ(catalog::pack_words(form.partial, p["pack"].get<std::string>(), missing), p["answer"]);
        // Only the form that names the instance gives the page its name.
        EXPECT_EQ(p["instance"].is_string(), form.partial.find("{name}") != std::string_view::npos);
    }
}

TEST(PartialAnswers, AMarketInstallButForSomeDependenciesAndTheNotesOfAWholeOneAreTheInstallersOwn) {
    test::TempDir dir;
    test::RecordingApp app;
    ASSERT_FALSE(answers()["installs"].empty());
    for (const json& example : answers()["installs"]) {
        auto r = catalog::fetch_plan(app.job(), plan_in_place(dir, example));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, example["answer"]);
    }
    ASSERT_FALSE(answers()["notes"].empty());
    for (const json& example : answers()["notes"]) {
        auto r = catalog::fetch_plan(app.job(), plan_in_place(dir, example));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, example["answer"]);
    }
}

TEST(PartialAnswers, ANameIsPutInAsItIs) {
    EXPECT_EQ(catalog::pack_words(catalog::kImportWords.done, "{missing}"), "整合包「{missing}」导入完成！");
    EXPECT_EQ(catalog::pack_words(catalog::kCurseForgeWords.done, "A"), "CurseForge 整合包「A」安装完成！");
}

}  // namespace
}  // namespace quarn
