#include <gtest/gtest.h>

#include <string>

#include "text.h"

using namespace zorv;

TEST(Utf8Lossy, OneReplacementPerMaximalInvalidSubpart)
{
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        { "", "" },
        { "plain.txt", "plain.txt" },
        { "caf\xC3\xA9", "caf\xC3\xA9" },
        { "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5" },
        { "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF" }, // U+10FFFF, the last code point
        { std::string("a\0b", 3), std::string("a\0b", 3) },
        { std::string("\0\xFF", 2), std::string("\0", 1) + r },
        // a truncated sequence is one subpart, whatever follows it
        { "a\xE2\x82"
          "b",
            "a" + r + "b" },
        { "a\xC3", "a" + r },
        { "\xF0\x9F\x8E", r },
        { "\xF0\x9F\x8E\xF0\x9F\x8E\xB5", r + "\xF0\x9F\x8E\xB5" },
        // bytes that start no sequence are one subpart each
        { "\xFF", r },
        { "n\xFE\xFD.txt", "n" + r + r + ".txt" },
        { "\x80\xBF", r + r },
        { "\xC0\xAF", r + r }, // overlong "/"
        { "\xE0\x80\xAF", r + r + r }, // overlong, caught at the second byte
        { "\xED\xA0\x80", r + r + r }, // a surrogate
        { "\xF4\x90\x80\x80", r + r + r + r }, // past U+10FFFF
        { "\xF5\x80", r + r },
        // the example of the maximal-subpart practice
        { "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(is_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
        std::string appended = "x";
        append_utf8_lossy(appended, c.in);
        EXPECT_EQ(appended, "x" + c.out);
    }
}
