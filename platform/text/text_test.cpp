/*
 * Checks the code-page conversions and the C-style number parsers against fixed expectations. The
 * cases cover every byte value through both the UTF-8 and QString paths, known mappings, input the
 * code page cannot hold, case-insensitive name comparison, and a table of atolC and strtol16
 * results.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/text/cnumbers.h"
#include "platform/text/cp1252.h"

using namespace keo::text;

TEST(Cp1252, EveryByteRoundTripsThroughUtf8AndQString) {
    std::string all;
    // All 256 byte values in order, NUL included; both round trips must give back exactly these
    // bytes.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    auto utf8 = cp1252ToUtf8(all);
    auto back = utf8ToCp1252(utf8);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
    auto q = toCp1252(fromCp1252(all));
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(*q, all);
}

TEST(Cp1252, KnownMappings) {
    EXPECT_EQ(cp1252ToUtf8("\x80"), "\u20AC");
    EXPECT_EQ(cp1252ToUtf8("S\xE3o Paulo"), "S\u00E3o Paulo");
    EXPECT_EQ(fromCp1252("\xE7\xE3"), QString::fromUtf8("çã"));
    EXPECT_EQ(*utf8ToCp1252("Usu\u00E1rio"), "Usu\xE1rio");
}

TEST(Cp1252, RefusesWhatItCannotHold) {
    EXPECT_FALSE(utf8ToCp1252("\u4E2D").has_value());          // outside the code page
    EXPECT_FALSE(utf8ToCp1252("\xC3").has_value());            // cut sequence
    EXPECT_FALSE(utf8ToCp1252("\xC0\xAF").has_value());        // overlong
    EXPECT_FALSE(utf8ToCp1252("\xED\xA0\x80").has_value());    // surrogate
    // The lossy form puts '?' in place of each character outside the code page instead of failing.
    EXPECT_EQ(*utf8ToCp1252Lossy("a\u4E2Db"), "a?b");
    EXPECT_FALSE(toCp1252(QString::fromUtf8("\u4E2D")).has_value());
    EXPECT_FALSE(fitsCp1252(QString::fromUtf8("\xF0\x9F\x98\x80")));
    EXPECT_TRUE(fitsCp1252(QString::fromUtf8("Jo\u00E3o \u20AC")));
}

TEST(Cp1252, CaseInsensitiveNames) {
    EXPECT_TRUE(equalsNoCase("Dialup", "DialUp"));
    EXPECT_TRUE(equalsNoCase("S\xC3O", "s\xE3o"));  // SÃO / são
    EXPECT_FALSE(equalsNoCase("\xD7", "\xF7"));     // × and ÷ are not letters
    EXPECT_FALSE(equalsNoCase("abc", "abcd"));
}

struct NumCase {
    const char* text;
    long atol;
    long hex;
};

TEST(CNumbers, AtolAndStrtol16) {
    // Each row holds the input, the expected atolC (decimal) and the expected strtol16 (hex).
    // Leading whitespace and a sign are accepted and parsing stops at the first non-digit. Only
    // strtol16 reads "0x" as a prefix, and a bare "0x" gives 0. Overflow clamps to LONG_MAX or
    // LONG_MIN.
    const NumCase cases[] = {
        {"3", 3, 3},           {"0", 0, 0},         {"", 0, 0},
        {"abc", 0, 0xabc},     {" 12 word", 12, 0x12}, {"-1", -1, -1},
        {"+7x", 7, 7},         {"\t\n42", 42, 0x42}, {"0x1f", 0, 0x1f},
        {"0x", 0, 0},          {"ff", 0, 255},      {"4g", 4, 4},
        {"- 5", 0, 0},         {"99999999999999999999999", LONG_MAX, LONG_MAX},
        {"-99999999999999999999999", LONG_MIN, LONG_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(atolC(c.text), c.atol) << "atol(\"" << c.text << "\")";
        EXPECT_EQ(strtol16(c.text), c.hex) << "strtol16(\"" << c.text << "\")";
    }
}
