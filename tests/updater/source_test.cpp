/*
 * Checks the updater's pure helpers against tables of inputs. Versions are normalized and compared
 * by their numbers, and release notes are cut into lines of text. A feed is told apart as a GitHub
 * repository or a manifest. The feed and token are resolved from arguments first, then from config
 * files, then from defaults.
 */
#include "updater/source.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quarn::updater {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(UpdateVersions, NormalizeAndCompareByTheirNumbers) {
    // Surrounding white space and any run of leading v or V go, but a trailing v stays.
    EXPECT_EQ(normalize_version(" V1.2 "), "1.2");
    EXPECT_EQ(normalize_version("vv2"), "2");
    EXPECT_EQ(normalize_version("1.0v"), "1.0v");

    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    // Digit runs are the numbers and anything else separates them, so v0.4.0-beta.2 yields
    // 0,4,0,2. Missing trailing parts count as zero, so 1.2 equals 1.2.0, and text with no digits
    // compares as 0.
    const Case cases[] = {
        {"1.2", "1.2.0", std::strong_ordering::equal},
        {"0.3.10", "0.3.9", std::strong_ordering::greater},
        {"v0.4.0-beta.2", "0.4.0.2", std::strong_ordering::equal},
        {"0.3.3-beta", "0.3.3", std::strong_ordering::equal},  // so such a pre-release is not offered
        {"nightly", "0.3.3", std::strong_ordering::less},
        {"nightly", "0", std::strong_ordering::equal},
        {"1.1234567890123456789012345", "1", std::strong_ordering::equal},  // a run too long is left out
        {"0.3.2", "0.3.3", std::strong_ordering::less},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(UpdateNotes, KeepTheTextOfEachNoteLine) {
    // CRLF endings and blank lines are handled, and heading lines (with or without a space after
    // #) and the --- rule are dropped. Leading list markers are removed from the text that is
    // kept.
    EXPECT_EQ(split_notes("# 更新内容\r\n- 修复崩溃\r\n\r\n* • 新增皮肤\n---\n  •- 混合符号  \n普通一行\n#标题"),
              (std::vector<std::string>{"修复崩溃", "• 新增皮肤", "混合符号", "普通一行"}));
    EXPECT_TRUE(split_notes("").empty());
}

TEST(UpdateRepo, TellsRepositoriesFromManifests) {
    // A repository is either a bare owner/name pair, after trimming white space and a trailing
    // slash, or an https github.com URL naming both parts. Anything else, even empty, is nullopt.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  me/quarn/ ", "me/quarn"},
        {"https://github.com/me/quarn/releases/latest", "me/quarn"},
        {"https://github.com/me", std::nullopt},
        {"example.com/update.json", std::nullopt},
        {"a/b/c", std::nullopt},
        {"https://example.com/me/quarn", std::nullopt},
        {"http://github.com/me/quarn", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [feed, repo] : cases) EXPECT_EQ(parse_repo(feed), repo) << feed;

    // A relative path that exists is a local manifest.
    TempDir dir;
    dir.write("me/quarn", "{}");
    const fs::path before = fs::current_path();
    // Relative feeds are looked up from the working directory, so the test moves there, and the
    // existing me/quarn file now counts as a manifest.
    fs::current_path(dir.path());
    EXPECT_EQ(parse_repo("me/quarn"), std::nullopt);
    EXPECT_EQ(parse_repo("me/other"), "me/other");
    fs::current_path(before);
}

TEST(UpdateConfig, FirstFileThatGivesAValueWinsAndArgumentsComeFirst) {
    struct Case {
        const char* name;
        const char* first;   // quarn-update.json, nullptr: absent
        const char* second;  // update-config.json
        std::optional<std::string> feed;
        std::optional<std::string> token;
    };
    // A key counts only if it is a non-blank string, and feed is read before update_url and token
    // before github_token. A present string key hides its partner even when blank. The first file
    // yielding any value is used alone.
    const Case cases[] = {
        {"no files", nullptr, nullptr, std::nullopt, std::nullopt},
        {"a token alone hides the second file", R"({"token":" t1 "})", R"({"feed":"me/q"})", std::nullopt, "t1"},
        {"a blank feed gives nothing", R"({"feed":"  "})", R"({"feed":"me/q"})", "me/q", std::nullopt},
        {"a blank first key hides the second key", R"({"feed":" ","update_url":"x/y"})", nullptr, std::nullopt,
         std::nullopt},
        {"second keys", R"({"update_url":" a/b ","github_token":"t2"})", nullptr, "a/b", "t2"},
        {"a first key that is not text", R"({"feed":5,"update_url":"a/b"})", nullptr, "a/b", std::nullopt},
        {"not JSON", "{feed", R"({"token":"t3"})", std::nullopt, "t3"},
        {"not an object", "[\"me/q\"]", nullptr, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.first) dir.write("quarn-update.json", c.first);
        if (c.second) dir.write("update-config.json", c.second);
        const UpdateConfig got = read_update_config(dir.path());
        EXPECT_EQ(got.feed, c.feed) << c.name;
        EXPECT_EQ(got.token, c.token) << c.name;
    }

    TempDir folder_named_like_the_file;
    folder_named_like_the_file.mkdir("quarn-update.json");
    EXPECT_FALSE(read_update_config(folder_named_like_the_file.path()).feed);

    const UpdateConfig file{"file/feed", "file-token"};
    // Arguments win after trimming, and a blank argument falls back to the file's value.
    const UpdateSource from_args = resolve_update_source(" me/arg ", " arg-token ", file);
    EXPECT_EQ(from_args.feed, "me/arg");
    EXPECT_EQ(from_args.token, "arg-token");
    const UpdateSource mixed = resolve_update_source("me/arg", "  ", file);
    EXPECT_EQ(mixed.feed, "me/arg");
    EXPECT_EQ(mixed.token, "file-token");
    const UpdateSource from_file = resolve_update_source("", "", file);
    EXPECT_EQ(from_file.feed, "file/feed");
    const UpdateSource defaults = resolve_update_source("", "", {});
    EXPECT_EQ(defaults.feed, default_repo());
    EXPECT_EQ(defaults.token, "");  // there is no built-in token
}

}  // namespace
}  // namespace quarn::updater
