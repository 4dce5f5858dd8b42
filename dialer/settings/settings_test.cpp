/*
 * Checks LoadSettings, SaveSettings, the password scrambler and FixedText against registry hives
 * that live as files in a temporary folder per test, which an environment variable points the
 * registry layer at. The SettingsStore fixture writes raw string values with put, reads them back
 * with stored, and loads through a sink that records each reported error. A test sets up the
 * stored values, runs the code, then compares fields, the error list and registry contents. The
 * Scrambler tests compute their expectations from the build's scramble key by index, so they hold
 * whatever key the build supplies.
 */
#include "dialer/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "keo_build_config.h"
#include "platform/registry/registry.h"
#include "test_support.h"

namespace keo::dialer {
namespace {

using registry::Hive;
using registry::Key;

// The dialer's settings key under LocalMachine; every value the fixture puts or reads lives here.
constexpr const char* kKey = "\\software\\KEO\\Discador";
// Holds the SystemRoot value that LoadSettings copies into its root argument; only two tests
// create it.
constexpr const char* kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Read only at indices 0 to 19 below, as unsigned bytes, so the expected hex forms are computed
// from the key instead of spelled out.
const std::string kScrambleKey = KEO_SCRAMBLE_KEY;

class SettingsStore : public ::testing::Test {
protected:
    // Declared before env, so the folder exists when env is built from its path, and env is
    // restored before the folder is removed, since members are destroyed in reverse order.
    test::TempDir dir;
    test::ScopedEnv env{"KEO_REGISTRY_DIR", dir.path().string()};
    std::vector<std::string> errors;
    // Each text the code under test reports lands in errors, so a test can count failures and
    // check which value they name.
    RegistryErrorSink sink = [this](const std::string& t) { errors.push_back(t); };

    // Passes true as the third argument to open, as a write needs; stored passes false and treats
    // a failed open as a missing value.
    Key settingsKey() {
        Key k;
        EXPECT_TRUE(Key::open(Hive::LocalMachine, kKey, true, k).ok());
        return k;
    }
    // An ASSERT failure here ends only this helper, not the calling test, so callers go on after a
    // failed write.
    void put(const std::string& name, const std::string& value) {
        Key k = settingsKey();
        ASSERT_TRUE(k.writeString(name, value).ok()) << name;
    }
    // Returns nullopt both when the key and when the value is missing, which lets tests tell an
    // absent value from one stored as an empty string.
    std::optional<std::string> stored(const std::string& name) {
        Key k;
        if (!Key::open(Hive::LocalMachine, kKey, false, k)) return std::nullopt;
        if (!k.valueExists(name)) return std::nullopt;
        std::string v;
        EXPECT_TRUE(k.readString(name, v).ok()) << name;
        return v;
    }
    // Every load in these tests reports into the fixture's error list.
    bool load(DialerSettings& s, std::string& root) { return LoadSettings(s, root, sink); }
};

// The version key is written first, so only the settings key is missing; root starts as stale to
// show the load overwrites it.
TEST_F(SettingsStore, NoKeyCreatesItEmptyAndLeavesEveryFieldUnsetButReadsSystemRoot) {
    {
        Key v;
        ASSERT_TRUE(Key::open(Hive::LocalMachine, kVersionKey, true, v).ok());
        ASSERT_TRUE(v.writeString("SystemRoot", "C:\\WINNT").ok());
    }
    ASSERT_FALSE(Key::exists(Hive::LocalMachine, kKey));
    DialerSettings s;
    std::string root = "stale";
    EXPECT_TRUE(load(s, root));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(Key::exists(Hive::LocalMachine, kKey));
    EXPECT_EQ(root, "C:\\WINNT");
    EXPECT_TRUE(s.userName.empty());
    EXPECT_TRUE(s.password.empty());
    EXPECT_TRUE(s.dialUpEntry.empty());
    EXPECT_TRUE(s.attempts.empty());
    EXPECT_EQ(s.dialMode, '\0');
    EXPECT_EQ(s.useDefaultConnection, '\0');
    EXPECT_EQ(s.savePassword, '\0');
    EXPECT_EQ(s.autoDialAtStart, '\0');
    EXPECT_EQ(s.useLongDistance, '\0');
}

// With neither key present the load still succeeds, empties root and does not create the version
// key.
TEST_F(SettingsStore, NoVersionKeyGivesEmptySystemRootAndCreatesNothing) {
    DialerSettings s;
    std::string root = "stale";
    EXPECT_TRUE(load(s, root));
    EXPECT_EQ(root, "");
    EXPECT_FALSE(Key::exists(Hive::LocalMachine, kVersionKey));
}

// Senha is stored in scrambled form and loads as the plain text it was made from.
TEST_F(SettingsStore, AllValuesLoadIntoTheirFields) {
    put("Usuario", "joao");
    put("TemSenha", "1");
    put("Senha", ScramblePassword("segredo"));
    put("Provedor", "SAO_PAULO");
    put("LinhaExt", "0");
    put("DiscarAuto", "S");
    put("DDD", "Sim");  // only the first character counts
    put("Operadora", "21");
    put("Tentativas", "7");
    put("DialUp", "KEO Internet");
    put("PulsoTom", "P");
    put("ConexaoPadrao", "N");
    DialerSettings s;
    std::string root;
    EXPECT_TRUE(load(s, root));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(s.userName.str(), "joao");
    EXPECT_EQ(s.savePassword, '1');
    EXPECT_EQ(s.password.str(), "segredo");
    EXPECT_EQ(s.cityKey.str(), "SAO_PAULO");
    EXPECT_EQ(s.outsideLinePrefix.str(), "0");
    EXPECT_EQ(s.autoDialAtStart, 'S');
    EXPECT_EQ(s.useLongDistance, 'S');
    EXPECT_EQ(s.carrierCode.str(), "21");
    EXPECT_EQ(s.attempts.str(), "7");
    EXPECT_EQ(s.dialUpEntry.str(), "KEO Internet");
    EXPECT_EQ(s.dialMode, 'P');
    EXPECT_EQ(s.useDefaultConnection, 'N');
}

// With only a user name, the dial mode defaults to T and the default-connection flag to S, while
// the other flags stay NUL and the entry stays empty.
TEST_F(SettingsStore, UserNameAloneGetsToneAndDefaultConnectionDefaults) {
    put("Usuario", "maria");
    DialerSettings s;
    std::string root;
    EXPECT_TRUE(load(s, root));
    EXPECT_EQ(s.dialMode, 'T');
    EXPECT_EQ(s.useDefaultConnection, 'S');
    EXPECT_EQ(s.savePassword, '\0');
    EXPECT_EQ(s.autoDialAtStart, '\0');
    EXPECT_EQ(s.useLongDistance, '\0');
    EXPECT_TRUE(s.dialUpEntry.empty());
    // Empty values take the same defaults as missing ones.
    put("PulsoTom", "");
    put("ConexaoPadrao", "");
    DialerSettings t;
    EXPECT_TRUE(load(t, root));
    EXPECT_EQ(t.dialMode, 'T');
    EXPECT_EQ(t.useDefaultConnection, 'S');
}

// An empty user name stops the load after that value: the other stored values are not read and no
// defaults are applied, as the NUL default-connection flag shows.
TEST_F(SettingsStore, EmptyUserNameLoadsNothingElse) {
    put("Usuario", "");
    put("TemSenha", "1");
    put("Senha", ScramblePassword("x"));
    put("Provedor", "RIO");
    put("DialUp", "Outra");
    put("PulsoTom", "P");
    DialerSettings s;
    // Set before the load to show it leaves such fields untouched rather than clearing them.
    s.cityKey.assign("earlier");
    s.dialMode = 'T';
    std::string root;
    EXPECT_TRUE(load(s, root));
    EXPECT_TRUE(s.userName.empty());
    EXPECT_EQ(s.cityKey.str(), "earlier");
    EXPECT_EQ(s.dialMode, 'T');
    EXPECT_EQ(s.savePassword, '\0');
    EXPECT_TRUE(s.password.empty());
    EXPECT_TRUE(s.dialUpEntry.empty());
    EXPECT_EQ(s.useDefaultConnection, '\0');
}

// Each case stores TemSenha and Senha, or leaves them absent, and checks the password a load
// produces.
TEST_F(SettingsStore, PasswordIsReadOnlyWhenTemSenhaIsOne) {
    struct Case {
        const char* name;
        std::optional<std::string> temSenha;
        std::optional<std::string> senha;
        std::string expected;
    };
    const std::string digits = ScramblePassword("abc");
    // The odd digit count case appends one hex digit; the unscrambler drops an unpaired digit, so
    // the password still reads abc.
    const Case cases[] = {
        {"stored", "1", digits, "abc"},
        {"one but empty Senha", "1", "", ""},
        {"one and Senha missing", "1", std::nullopt, ""},
        {"zero with digits", "0", digits, ""},
        {"missing with digits", std::nullopt, digits, ""},
        {"odd digit count", "1", digits + "7", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key k = settingsKey();
        // The key persists between cases, so both values are removed first and each case starts
        // from only what it puts.
        k.deleteValue("TemSenha");
        k.deleteValue("Senha");
        put("Usuario", "u");
        if (c.temSenha) put("TemSenha", *c.temSenha);
        if (c.senha) put("Senha", *c.senha);
        DialerSettings s;
        // The cases that expect an empty password show the load clears an earlier password instead
        // of keeping it.
        s.password.assign("previous");
        std::string root;
        EXPECT_TRUE(load(s, root));
        EXPECT_EQ(s.password.str(), c.expected);
    }
}

// The save stores the entry under the name Dialup, while values put by hand elsewhere use DialUp;
// the load at the end still finds it, so the lookup accepts both spellings.
TEST_F(SettingsStore, SaveWritesEveryValueAndDialUpIsFoundAsDialup) {
    DialerSettings s;
    s.userName.assign("joao");
    s.password.assign("pw");
    s.autoDialAtStart = 'S';
    s.cityKey.assign("BH");
    s.outsideLinePrefix.assign("9");
    s.useLongDistance = 'N';
    s.carrierCode.assign("15");
    s.attempts.assign("12");
    s.dialUpEntry.assign("KEO BH");
    s.dialMode = 'P';
    s.useDefaultConnection = '\0';  // a NUL flag is stored as ""
    // The true argument asks for the password to be saved, which sets TemSenha to 1 and stores
    // Senha scrambled.
    EXPECT_TRUE(SaveSettings(s, true, sink));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(stored("Usuario"), "joao");
    EXPECT_EQ(stored("Senha"), ScramblePassword("pw"));
    EXPECT_EQ(stored("TemSenha"), "1");
    EXPECT_EQ(stored("Provedor"), "BH");
    EXPECT_EQ(stored("LinhaExt"), "9");
    EXPECT_EQ(stored("DiscarAuto"), "S");
    EXPECT_EQ(stored("DDD"), "N");
    EXPECT_EQ(stored("Operadora"), "15");
    EXPECT_EQ(stored("Tentativas"), "12");
    EXPECT_EQ(stored("Dialup"), "KEO BH");
    EXPECT_EQ(stored("PulsoTom"), "P");
    EXPECT_EQ(stored("ConexaoPadrao"), "");

    // Loading what was saved gives back the entry and the plain password.
    DialerSettings back;
    std::string root;
    EXPECT_TRUE(load(back, root));
    EXPECT_EQ(back.dialUpEntry.str(), "KEO BH");
    EXPECT_EQ(back.password.str(), "pw");
    // The stored empty flag reads back as its default once a user name exists.
    EXPECT_EQ(back.useDefaultConnection, 'S');
}

// Saving with false writes an empty Senha and TemSenha 0 but leaves the struct's savePassword flag
// as the load set it.
TEST_F(SettingsStore, SaveWithoutPasswordClearsSenhaAndKeepsTheFlagInMemory) {
    put("Usuario", "u");
    put("TemSenha", "1");
    put("Senha", ScramblePassword("secret"));
    DialerSettings s;
    std::string root;
    ASSERT_TRUE(load(s, root));
    ASSERT_EQ(s.password.str(), "secret");
    EXPECT_TRUE(SaveSettings(s, false, sink));
    EXPECT_EQ(stored("Senha"), "");
    EXPECT_EQ(stored("TemSenha"), "0");
    EXPECT_EQ(s.savePassword, '1');
}

// Each password byte becomes two hex digits, bytes above 127 included, and the load turns them
// back into the same bytes.
TEST_F(SettingsStore, AccentedPasswordRoundTrips) {
    DialerSettings s;
    s.userName.assign("u");
    const std::string pw = "s\xe3o-jo\xe3o\xe7\xe9\xff\x80";  // Windows-1252 bytes
    s.password.assign(pw);
    ASSERT_TRUE(SaveSettings(s, true, sink));
    // Two stored characters per password byte, whatever the byte's value.
    EXPECT_EQ(stored("Senha")->size(), 2 * pw.size());
    DialerSettings back;
    std::string root;
    ASSERT_TRUE(load(back, root));
    EXPECT_EQ(back.password.str(), pw);
}

// Tentativas is written as a DWORD, not a string, so reading it fails: the load returns false with
// one error naming that value, keeps what it read before it, changes nothing from that value on,
// applies no dial-mode default and never reaches SystemRoot.
TEST_F(SettingsStore, ValueOfWrongTypeStopsLoadingThere) {
    put("Usuario", "u");
    put("Operadora", "21");
    put("DialUp", "Nova");
    put("PulsoTom", "P");
    {
        Key k = settingsKey();
        ASSERT_TRUE(k.writeDword("Tentativas", 5).ok());
    }
    {
        Key v;
        ASSERT_TRUE(Key::open(Hive::LocalMachine, kVersionKey, true, v).ok());
        ASSERT_TRUE(v.writeString("SystemRoot", "C:\\WINDOWS").ok());
    }
    DialerSettings s;
    s.dialUpEntry.assign("Antiga");
    s.attempts.assign("3");
    s.dialMode = '\0';
    std::string root = "before";
    EXPECT_FALSE(load(s, root));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Tentativas"), std::string::npos) << errors[0];
    EXPECT_EQ(s.carrierCode.str(), "21");    // before the failing value
    EXPECT_EQ(s.attempts.str(), "3");        // the failing value
    EXPECT_EQ(s.dialUpEntry.str(), "Antiga");  // after it
    EXPECT_EQ(s.dialMode, '\0');
    EXPECT_EQ(root, "before");
}

// Values longer than a field are cut to what the field holds, 79 characters for the user name and
// the entry and 4 for attempts, and the load still succeeds.
TEST_F(SettingsStore, OverlongRegistryTextsAreCutToTheirFields) {
    put("Usuario", std::string(200, 'u'));
    put("Tentativas", "123456");
    put("DialUp", std::string(90, 'e'));
    DialerSettings s;
    std::string root;
    EXPECT_TRUE(load(s, root));
    EXPECT_EQ(s.userName.str(), std::string(79, 'u'));
    EXPECT_EQ(s.attempts.str(), "1234");
    EXPECT_EQ(s.dialUpEntry.str(), std::string(79, 'e'));
}

// The first save creates the hive file so that it can be overwritten with text that is no hive.
TEST_F(SettingsStore, DamagedHiveIsReportedAndNothingIsWritten) {
    DialerSettings s;
    s.userName.assign("u");
    ASSERT_TRUE(SaveSettings(s, false, sink));
    const auto file = registry::hiveFile(dir.path(), Hive::LocalMachine);
    test::writeFile(file, "this is no registry file\n[[[\n");
    errors.clear();
    DialerSettings back;
    std::string root;
    // The damaged hive makes the load fail with one error and leaves the user name empty.
    EXPECT_FALSE(load(back, root));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(back.userName.empty());
    errors.clear();
    // Saving over the damaged hive fails too and leaves the file's bytes as they were.
    EXPECT_FALSE(SaveSettings(s, false, sink));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(test::readFile(file), "this is no registry file\n[[[\n");
}

// Pins the scrambled form: each byte is XORed with the key byte at its position modulo 20 and
// written as two lower-case hex digits.
TEST(Scrambler, TableOfKnownForms) {
    // Formats only the low byte, so a sign-extended value still gives two digits.
    auto hexOf = [](unsigned v) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", v & 0xffu);
        return std::string(b);
    };
    // Reads the key as unsigned char so a key byte above 127 XORs without sign extension.
    const auto k = [](std::size_t i) { return static_cast<unsigned char>(kScrambleKey[i]); };
    EXPECT_EQ(ScramblePassword(""), "");
    EXPECT_EQ(ScramblePassword("A"), hexOf('A' ^ k(0)));
    // A character equal to its key byte gives "00"; a byte above 127 keeps all 8 bits.
    EXPECT_EQ(ScramblePassword(std::string(1, kScrambleKey[0])), "00");
    EXPECT_EQ(ScramblePassword("\xe9"), hexOf(0xe9 ^ k(0)));

    // Position 20 and later reuse the key from its start.
    const std::string longText(45, 'z');
    // 45 bytes give 90 hex digits; in the loop, position 20 uses key byte 0 and position 44 uses
    // key byte 4.
    const std::string hex = ScramblePassword(longText);
    ASSERT_EQ(hex.size(), 90u);
    for (std::size_t i = 0; i < longText.size(); ++i)
        EXPECT_EQ(hex.substr(2 * i, 2), hexOf('z' ^ k(i % 20))) << i;
    // Every digit is 0 to 9 or a to f, never upper case.
    for (char c : hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

// Every byte value from 1 to 255 survives a round trip, and a 21-character text checks the key's
// reuse from its start.
TEST(Scrambler, RoundTripsEveryByteAndLongTexts) {
    std::string all;
    for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
    EXPECT_EQ(UnscramblePassword(ScramblePassword(all)), all);
    EXPECT_EQ(UnscramblePassword(ScramblePassword("senha com 21 letras!!")), "senha com 21 letras!!");
}

// Each pair of characters is read as a base-16 number the way strtol reads it, then XORed with the
// key byte for its position; an unpaired last digit is dropped.
TEST(Scrambler, UnscrambleReadsPairsAsStrtolBase16) {
    const auto key0 = static_cast<unsigned char>(kScrambleKey[0]);
    const auto key1 = static_cast<unsigned char>(kScrambleKey[1]);
    auto ch = [](unsigned v) { return static_cast<char>(v & 0xffu); };
    struct Case {
        std::string hex;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"4", ""},                                   // lone odd digit ignored
        {"4A", std::string(1, ch(0x4a ^ key0))},     // upper-case digits read
        {"4a5", std::string(1, ch(0x4a ^ key0))},    // trailing odd digit ignored
        {" f", std::string(1, ch(0x0f ^ key0))},     // leading blank skipped
        {"zz", std::string(1, ch(0 ^ key0))},        // nothing readable is 0
        {"7g", std::string(1, ch(0x07 ^ key0))},     // stops at a non-digit
        {"00ff", std::string{ch(key0), ch(0xff ^ key1)}},
    };
    // The quoted hex string is printed on failure, so an empty or blank-led case stays readable.
    for (const Case& c : cases) EXPECT_EQ(UnscramblePassword(c.hex), c.expected) << '"' << c.hex << '"';
}

// FixedText<5> holds four characters: assign refuses a longer text and keeps the old one, while
// assignCut keeps the first four.
TEST(FixedTextField, RefusesOrCutsButNeverOverruns) {
    FixedText<5> f;
    EXPECT_TRUE(f.assign("1234"));
    EXPECT_FALSE(f.assign("12345"));
    EXPECT_EQ(f.str(), "1234");
    f.assignCut("98765");
    EXPECT_EQ(f.str(), "9876");
}

}  // namespace
}  // namespace keo::dialer
