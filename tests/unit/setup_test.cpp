/*
 * Checks several start-up helpers. parse_eval_wait reads a wait count from an optional string. The
 * start script's exact text is pinned. dress_window adds that script and window decorations to
 * WindowOptions. cut_code_points trims text by code points, not bytes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "page_log.h"
#include "page_scripts.h"
#include "setup.h"
#include "windows.h"

using namespace zorv;

TEST(EvalWait, ReadsAnOptionalPlusAndDigitsElseEight)
{
    struct Case {
        const char* value;
        std::uint64_t wait;
    };
    // Only one optional '+' followed by decimal digits is read, leading zeros allowed; the largest
    // uint64 value is kept. Null, empty, a '-', blanks, trailing letters, "++" and one past the
    // largest value all give 8.
    const Case cases[] = {
        { nullptr, 8 },
        { "0", 0 },
        { "+5", 5 },
        { "007", 7 },
        { "-1", 8 },
        { " 5", 8 },
        { "5a", 8 },
        { "", 8 },
        { "+", 8 },
        { "++5", 8 },
        { "18446744073709551616", 8 },
        { "18446744073709551615", std::numeric_limits<std::uint64_t>::max() },
        { "\xff", 8 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_eval_wait(c.value), c.wait) << (c.value ? c.value : "(unset)");
}

TEST(StartScript, IsExactlyTheDocumentedText)
{
    EXPECT_EQ(scripts::start_script.size(), 180u);
    // The two adjacent literals form one string, and the size check above catches any change in
    // its length.
    EXPECT_EQ(scripts::start_script,
        "(function(){function s(){var d=document.documentElement;if(!d)return;d.dataset.backdrop='solid';"
        "d.dataset.platform='linux'}s();document.addEventListener('readystatechange',s);})();");
}

TEST(DressWindow, AddsTheStartScriptAndTheFrame)
{
    WindowOptions options;
    options.init_scripts = { "first" };
    // The script is appended after the existing entry, not in its place, and decorations are
    // switched on.
    dress_window(options);
    ASSERT_EQ(options.init_scripts.size(), 2u);
    EXPECT_EQ(options.init_scripts.back(), scripts::start_script);
    EXPECT_TRUE(options.decorations);
}

TEST(PageLog, CutsAtCodePointsNotBytes)
{
    std::string e_acute = "\xc3\xa9";
    std::string long_text;
    for (int i = 0; i < 2500; ++i)
        long_text += e_acute;
    // 2500 two-byte letters cut at 2000 code points leave 4000 bytes.
    EXPECT_EQ(cut_code_points(long_text, 2000).size(), 4000u);
    EXPECT_EQ(cut_code_points("short", 2000), "short");
    EXPECT_EQ(cut_code_points("abc", 0), "");
    // A four-byte sequence counts as one code point, so a cut at 2 keeps "a" and all four of its
    // bytes and drops "b".
    EXPECT_EQ(cut_code_points("a\xf0\x9f\x98\x80"
                              "b",
                  2),
        "a\xf0\x9f\x98\x80");
}
