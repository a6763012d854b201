// Names from a catalogue reply before they name a file.
#include <gtest/gtest.h>

#include "catalog/files.hpp"

namespace quarn::catalog {
namespace {

TEST(CatalogFileNames, ANameThatReadsAsAnotherNamesNoFile) {
    // Plus signs, CJK text, spaces and an emoji sequence joined by zero-width joiners are
    // accepted, so the joiner alone is not refused.
    for (const char* good : {"sodium-fabric-0.5.8+mc1.20.1.jar", "模组 汉化.jar", "family \U0001F468\u200D\U0001F469.zip"})
        EXPECT_TRUE(check_catalog_file_name(good)) << good;

    struct Case {
        std::string name;
        std::string message;
    };
    // Names with hidden characters are shown with those characters removed and this note appended,
    // so the message cannot be misread as another name.
    const std::string hidden = "（含有控制字符、文字方向控制符或不可见字符）";
    // An invalid UTF-8 byte is shown as U+FFFD; separators, parent steps, colons and names of only
    // dots, spaces or an ideographic space are refused and shown verbatim, with no note.
    const std::vector<Case> refused = {
        // Turned around: shown as "bidi-2.jar" read backwards from the override on.
        {"bidi\u202e-2.jar", "非法文件名：bidi-2.jar" + hidden},
        {"a\u2066b.jar", "非法文件名：ab.jar" + hidden},
        {"a\u200fb.jar", "非法文件名：ab.jar" + hidden},
        // Characters that show nothing are not shown either.
        {"a\u200bb.jar", "非法文件名：ab.jar" + hidden},
        {"\ufeffa.jar", "非法文件名：a.jar" + hidden},
        {"so\u00addium.jar", "非法文件名：sodium.jar" + hidden},
        {"a\u2060\u2064b\u200b.jar", "非法文件名：ab.jar" + hidden},
        {"a\u0085b.jar", "非法文件名：ab.jar" + hidden},
        {"a\nb.jar", "非法文件名：ab.jar" + hidden},
        {"a\xff.jar", "非法文件名：a\ufffd.jar" + hidden},
        {"../a.jar", "非法文件名：../a.jar"},
        {"a/b.jar", "非法文件名：a/b.jar"},
        {"a:b.jar", "非法文件名：a:b.jar"},
        {". .", "非法文件名：. ."},
        {"\u3000", "非法文件名：\u3000"},
    };
    // For each refused name the message must match, must contain none of the listed invisible code
    // points, and catalog_target must refuse to build a path from it.
    for (const Case& c : refused) {
        auto r = check_catalog_file_name(c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message);
        for (const char* unseen : {"\u00ad", "\u200b", "\u2060", "\u2061", "\u2062", "\u2063", "\u2064", "\ufeff"})
            EXPECT_EQ(r.error().message.find(unseen), std::string::npos) << c.name;
        EXPECT_FALSE(catalog_target("/tmp/x", c.name)) << c.name;
    }
}

}  // namespace
}  // namespace quarn::catalog
