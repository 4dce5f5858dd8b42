/*
 * Tests the POP directory and number composition against real files written into a temporary
 * folder. The fixture writes the given bytes and reloads the directory, and most tests start from
 * kDirectory, whose sections each set up one edge case. The list tests check order, the stamp and
 * what is left out. The look-up and field tests check exact matching, the markers "XXX", "*" and
 * "". The composition tests check prefix building, number-key selection, the twelve-slot limit and
 * the 39-byte limit per number.
 */
#include "dialer/online/pop_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace keo::dialer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "São Paulo" in Windows-1252.
const std::string kSaoPaulo = "S\xE3o Paulo";

// The stamp uses a lowercase "nome", SEMNOME has no Nome and must be left out, CAMPINAS has
// blank-padded and empty values, OUTRA repeats the São Paulo name, and SEMDDD lacks Ddd.
const std::string kDirectory =
    "[***]\r\n"
    "nome=Wed, 15 Mar 2000 09:30:00 GMT\r\n"
    "\r\n"
    "[SAOPAULO]\r\n"
    "Nome=" + kSaoPaulo + "\r\n"
    "Ddd=11\r\n"
    "Sup=(11) 3003-9000\r\n"
    "TEL1=30031234\r\n"
    "Tel2=30035678\r\n"
    "FAX=30030000\r\n"
    "TE=111\r\n"
    "TELEFONE=30039999\r\n"
    "[SEMNOME]\r\n"
    "Sup=123\r\n"
    "TEL1=1\r\n"
    "[CAMPINAS]\r\n"
    "Nome=Campinas\r\n"
    "Sup=   (19) 3232-0000   \r\n"
    "TEL1=\r\n"
    "tel2=\r\n"
    "[OUTRA]\r\n"
    "Nome=" + kSaoPaulo + "\r\n"
    "[SEMDDD]\r\n"
    "Nome=Sem Ddd\r\n"
    "TEL1=5551234\r\n";

// Each test gets its own temporary folder; pops is built on the path before any file exists there.
class PopDirectoryTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path file = dir / "keopops.ini";
    PopDirectory pops{file};

    void load(const std::string& bytes) {
        test::writeFile(file, bytes);
        pops.LoadPopDirectory();
    }
};

TEST_F(PopDirectoryTest, ListsCitySectionsInFileOrderWithoutStampOrNamelessSections) {
    // OUTRA is listed even though its name duplicates SAOPAULO's, while SEMNOME and the stamp
    // section are not.
    load(kDirectory);
    EXPECT_THAT(pops.popSections(), ElementsAre("SAOPAULO", "CAMPINAS", "OUTRA", "SEMDDD"));
    EXPECT_THAT(pops.popNames(), ElementsAre(kSaoPaulo, "Campinas", kSaoPaulo, "Sem Ddd"));
    EXPECT_EQ(pops.popListStamp(), "Wed, 15 Mar 2000 09:30:00 GMT");
}

TEST_F(PopDirectoryTest, StampSectionIsNeverACityEvenWithAPlainName) {
    // The stamp section sits between two cities and carries an ordinary city name, yet only the
    // stamp takes it.
    load("[A]\nNome=Alfa\n[***]\nNome=Campinas\n[B]\nNome=Beta\n");
    EXPECT_THAT(pops.popNames(), ElementsAre("Alfa", "Beta"));
    EXPECT_THAT(pops.popSections(), ElementsAre("A", "B"));
    EXPECT_EQ(pops.popListStamp(), "Campinas");
}

TEST_F(PopDirectoryTest, LookUpsAreExactAndTheFirstMatchWins) {
    load(kDirectory);
    struct Case {
        std::string name;
        std::string key;
    };
    for (const Case& c : std::vector<Case>{{kSaoPaulo, "SAOPAULO"},  // two cities share it: the first
                                           {"Campinas", "CAMPINAS"},
                                           {"campinas", "XXX"},       // case counts
                                           {"Sao Paulo", "XXX"},      // accents count
                                           {"", "XXX"}}) {
        EXPECT_EQ(pops.PopKeyOfName(c.name), c.key) << c.name;
    }
    // Key look-ups return the section's own name even when an earlier city has the same name.
    EXPECT_EQ(pops.PopNameOfKey("OUTRA"), kSaoPaulo);
    EXPECT_EQ(pops.PopNameOfKey("outra"), "XXX");
    // SEMNOME has no Nome, so it was never listed and its key matches nothing.
    EXPECT_EQ(pops.PopNameOfKey("SEMNOME"), "XXX");
    EXPECT_EQ(pops.PopNameOfKey("NADA"), "XXX");
}

TEST_F(PopDirectoryTest, ReadsFieldsWithMarkers) {
    load(kDirectory);
    struct Case {
        std::string key, field, expected;
    };
    for (const Case& c : std::vector<Case>{
             {"SAOPAULO", "Sup", "(11) 3003-9000"},
             {"saopaulo", "DDD", "11"},  // names in the file match without regard to case
             {"SAOPAULO", "Nome", kSaoPaulo},
             {"CAMPINAS", "Sup", "(19) 3232-0000"},  // blanks around the value dropped
             {"SEMDDD", "Ddd", "*"},
             {"SEMNOME", "Nome", "*"},
             {"XXX", "Sup", "*"},
             {"", "Sup", ""},
         }) {
        EXPECT_EQ(pops.ReadPopField(c.key, c.field), c.expected) << c.key << "/" << c.field;
    }
}

// No file is written here, so the profile loads empty and every non-empty key falls back to the
// marker.
TEST_F(PopDirectoryTest, EmptyKeyDoesNotNeedTheFile) {
    // No file at all: an empty key still reads "", any other key "*".
    EXPECT_EQ(pops.ReadPopField("", "Sup"), "");
    EXPECT_EQ(pops.ReadPopField("SAOPAULO", "Sup"), "*");
}

TEST_F(PopDirectoryTest, MissingOrDamagedFileGivesAnEmptyListAndKeepsTheStamp) {
    load(kDirectory);
    ASSERT_FALSE(pops.popNames().empty());

    // Removing the file and reloading clears both lists, but the stamp from the earlier load
    // remains.
    std::filesystem::remove(file);
    pops.LoadPopDirectory();
    EXPECT_THAT(pops.popNames(), IsEmpty());
    EXPECT_THAT(pops.popSections(), IsEmpty());
    EXPECT_EQ(pops.popListStamp(), "Wed, 15 Mar 2000 09:30:00 GMT");

    // The length 16 is passed so the embedded zero bytes are kept in the written file instead of
    // ending the string.
    load(std::string("\x00\xff\x01[\r\n=\x00garbage", 16));
    EXPECT_THAT(pops.popNames(), IsEmpty());
    EXPECT_EQ(pops.popListStamp(), "Wed, 15 Mar 2000 09:30:00 GMT");
}

TEST_F(PopDirectoryTest, ReloadRebuildsFromScratchAndCutsALongStamp) {
    load(kDirectory);
    const std::string longStamp(200, 'x');
    // Reloading a file with only UM drops all earlier cities, and the 200-byte stamp is cut to its
    // first 159 bytes.
    load("[UM]\nNome=Um\n[***]\nnome=" + longStamp + "\n");
    EXPECT_THAT(pops.popNames(), ElementsAre("Um"));
    EXPECT_EQ(pops.popListStamp(), longStamp.substr(0, 159));
}

// Each assign is expected to report success, so a setting that does not fit fails the test rather
// than silently changing the case.
DialerSettings settingsFor(std::string_view prefix, char longDistance, std::string_view carrier,
                           std::string_view cityKey) {
    DialerSettings s;
    EXPECT_TRUE(s.outsideLinePrefix.assign(prefix));
    s.useLongDistance = longDistance;
    EXPECT_TRUE(s.carrierCode.assign(carrier));
    EXPECT_TRUE(s.cityKey.assign(cityKey));
    return s;
}

std::vector<std::string> numbersOf(const DialNumbers& n) {
    std::vector<std::string> out;
    // Only the first count slots are read, so stale slots beyond the count do not show up.
    for (int i = 0; i < n.count; ++i) out.emplace_back(n.at(i));
    return out;
}

TEST_F(PopDirectoryTest, ComposesNumbersFromPrefixesAndAreaCode) {
    load(kDirectory);
    struct Case {
        std::string prefix;
        char longDistance;
        std::string carrier, cityKey, section;
        std::vector<std::string> expected;
    };
    // In the third case, prefix "0", then '0', carrier "21" and SAOPAULO's Ddd "11" give "0021"
    // "11" before each number. The fifth case shows the Ddd coming from cityKey SEMDDD while the
    // numbers come from section SAOPAULO.
    const std::vector<Case> cases = {
        // TEL1, Tel2 and TELEFONE in file order; FAX and TE are not numbers.
        {"", 'N', "", "SAOPAULO", "SAOPAULO", {"30031234", "30035678", "30039999"}},
        {"", '\0', "21", "SAOPAULO", "SAOPAULO", {"30031234", "30035678", "30039999"}},
        {"0", 'S', "21", "SAOPAULO", "SAOPAULO", {"0021" "11" "30031234", "0021" "11" "30035678", "0021" "11" "30039999"}},
        // No "Ddd": the marker stands in its place.
        {"", 'S', "21", "SEMDDD", "SEMDDD", {"021*5551234"}},
        // The area code comes from the settings' city, which callers pass as the section.
        {"", 'S', "15", "SEMDDD", "SAOPAULO", {"015*30031234", "015*30035678", "015*30039999"}},
        // Empty numbers still take a slot each, holding only the prefixes.
        {"9", 'N', "", "CAMPINAS", "CAMPINAS", {"9", "9"}},
        {"", 'N', "", "OUTRA", "OUTRA", {}},
        {"", 'N', "", "XXX", "XXX", {}},
    };
    for (const Case& c : cases) {
        DialNumbers n;
        ComposeDialNumbers(pops, c.section, settingsFor(c.prefix, c.longDistance, c.carrier, c.cityKey), n);
        EXPECT_EQ(numbersOf(n), c.expected) << c.section << " prefix '" << c.prefix << "' " << c.longDistance;
    }
}

// After a full composition, an empty key resets only the count, so the three old numbers remain in
// their slots.
TEST_F(PopDirectoryTest, EmptyKeyLeavesTheSlotsAndSetsTheCountToZero) {
    load(kDirectory);
    DialNumbers n;
    ComposeDialNumbers(pops, "SAOPAULO", settingsFor("", 'N', "", "SAOPAULO"), n);
    ASSERT_EQ(n.count, 3);
    ComposeDialNumbers(pops, "", settingsFor("", 'N', "", ""), n);
    EXPECT_EQ(n.count, 0);
    EXPECT_EQ(n.at(0), "30031234");
    EXPECT_EQ(n.at(2), "30039999");
}

TEST_F(PopDirectoryTest, KeepsTwelveNumbersAndRefusesOnesTooLongForASlot) {
    std::string city = "[GRANDE]\r\nNome=Grande\r\n";
    // Fourteen TEL keys give numbers 1001 to 1014; only the first twelve fit.
    for (int i = 1; i <= 14; ++i) city += "TEL" + std::to_string(i) + "=" + std::to_string(1000 + i) + "\r\n";
    city += "[LONGOS]\r\nNome=Longos\r\n";
    city += "TEL1=" + std::string(31, '5') + "\r\n";  // 8 + 31 = 39: fits
    city += "TEL2=" + std::string(32, '6') + "\r\n";  // 40: refused, not cut
    city += "TEL3=777\r\n";
    // In LONGOS, the 8-byte prefix plus 31 digits makes 39 bytes, which fits with its terminator;
    // TEL2 is refused, and TEL3 still takes the next slot.
    load(city);

    DialNumbers n;
    ComposeDialNumbers(pops, "GRANDE", settingsFor("", 'N', "", "GRANDE"), n);
    ASSERT_EQ(n.count, 12);
    EXPECT_EQ(n.at(0), "1001");
    EXPECT_EQ(n.at(11), "1012");

    DialNumbers m;
    ComposeDialNumbers(pops, "LONGOS", settingsFor("01234567", 'N', "", "LONGOS"), m);
    EXPECT_EQ(numbersOf(m), (std::vector<std::string>{"01234567" + std::string(31, '5'), "01234567777"}));
    EXPECT_EQ(m.at(0).size(), 39u);
}

TEST_F(PopDirectoryTest, DialNumbersAtIsBoundedBySlotAndWidth) {
    DialNumbers n;
    // Fills slot 0 with 40 nines and no terminator to show that at() stops at kWidth.
    n.slotAt(0).fill('9');  // no terminating zero anywhere
    EXPECT_EQ(n.at(0).size(), DialNumbers::kWidth);
    EXPECT_EQ(n.at(-1), "");
    EXPECT_EQ(n.at(DialNumbers::kSlots), "");
}

}  // namespace
}  // namespace keo::dialer
