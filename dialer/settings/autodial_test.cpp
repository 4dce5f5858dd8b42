/*
 * Tests the AutoDial registry functions against a registry whose location comes from
 * KEO_REGISTRY_DIR, set to a new temporary directory for each test. A fixture collects every
 * message sent to the error sink, so each test can assert how many errors were reported. Small
 * helpers create keys, read strings as optional values, and read raw typed data. `ok` replays the
 * configuration dialog's remove-then-install sequence. The process-wide defaultChosen flag is
 * reset around every test because it outlives the fixture.
 */
#include "dialer/settings/autodial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "test_support.h"

namespace keo::dialer {
namespace {

using registry::Hive;
using registry::Key;

constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kFolder = "/opt/keo/discador/";

class AutoDial : public ::testing::Test {
protected:
    test::TempDir dir;
    // Declared after `dir`, so the directory exists before its path is placed in the environment.
    test::ScopedEnv env{"KEO_REGISTRY_DIR", dir.path().string()};
    std::vector<std::string> errors;
    // Records each reported message instead of showing it, so tests can count the errors.
    RegistryErrorSink sink = [this](const std::string& t) { errors.push_back(t); };

    // defaultChosen() is a process-wide static: without this reset, a test that sets it would
    // change the outcome of later tests.
    void SetUp() override { defaultChosen() = false; }
    void TearDown() override { defaultChosen() = false; }

    // Creates the key if needed (create flag true) and fails the test if it cannot be opened.
    static Key key(const std::string& path) {
        Key k;
        EXPECT_TRUE(Key::open(Hive::CurrentUser, path, true, k).ok()) << path;
        return k;
    }
    // Returns nullopt when either the key or the value is absent. A removed hook can then be told
    // apart from an empty default name.
    static std::optional<std::string> str(const std::string& path, const std::string& name) {
        Key k;
        if (!Key::open(Hive::CurrentUser, path, false, k) || !k.valueExists(name)) return std::nullopt;
        std::string v;
        EXPECT_TRUE(k.readString(name, v).ok());
        return v;
    }
    // Returns the stored type through `type`, so a test can check that the value is binary and not
    // a DWORD.
    static std::vector<std::uint8_t> raw(const std::string& path, const std::string& name, std::uint32_t& type) {
        Key k;
        std::vector<std::uint8_t> data;
        EXPECT_TRUE(Key::open(Hive::CurrentUser, path, false, k).ok());
        EXPECT_TRUE(k.readValue(name, type, data).ok());
        return data;
    }
    // A hooked profile starts with an old library path, so an install shows up as an overwrite and
    // a removal shows up as deletion.
    static void profile(const std::string& entry, bool hooked) {
        Key k = key("RemoteAccess\\Profile\\" + entry);
        if (hooked) {
            EXPECT_TRUE(k.writeString("AutoDialDllName", "C:\\OLD\\rvkdial.dll").ok());
            EXPECT_TRUE(k.writeString("AutoDialFcnName", "RvkAutoDialA").ok());
        }
    }
    static std::optional<std::string> dll(const std::string& entry) {
        return str("RemoteAccess\\Profile\\" + entry, "AutoDialDllName");
    }
    static std::optional<std::string> fcn(const std::string& entry) {
        return str("RemoteAccess\\Profile\\" + entry, "AutoDialFcnName");
    }
    // The dialog's OK with a changed entry or after "Sel. como Padrão".
    void ok(const std::string& from, const std::string& to, const std::string& folder = kFolder) {
        // Same order as btnSalvaClick: unhook the old entry first, then hook the new one.
        RegisterAutoDial(false, from, folder, sink);
        RegisterAutoDial(true, to, folder, sink);
    }
};

TEST_F(AutoDial, SwitchReadsTheFirstByteOfBinaryData) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        bool expected;
    };
    // Each case overwrites the same value in the same key, so no case depends on an earlier one.
    const Case cases[] = {
        {"on", {1, 0, 0, 0}, true},
        {"off", {0, 0, 0, 0}, false},
        {"only a later byte", {0, 1, 0, 0}, false},
        {"any non-zero first byte", {0x80, 0, 0, 0}, true},
        {"shorter than the buffer", {1}, true},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key k = key(kInternetSettings);
        ASSERT_TRUE(k.writeBinary("EnableAutoDial", c.data.data(), c.data.size()).ok());
        EXPECT_EQ(ReadAutoDialSwitch(sink), c.expected);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(AutoDial, SwitchMissingIsOffAndCreatesTheKey) {
    EXPECT_FALSE(ReadAutoDialSwitch(sink));
    EXPECT_TRUE(errors.empty());
    // Reading the switch creates Internet Settings, because ReadAutoDialSwitch opens it with the
    // create flag.
    EXPECT_TRUE(Key::exists(Hive::CurrentUser, kInternetSettings));
}

TEST_F(AutoDial, SwitchThatCannotBeReadShowsTheErrorAndReadsOff) {
    {
        Key k = key(kInternetSettings);
        // A DWORD of 1 would mean "on" if it were read, so reading "off" here proves that the type
        // check failed.
        ASSERT_TRUE(k.writeDword("EnableAutoDial", 1).ok());
    }
    EXPECT_FALSE(ReadAutoDialSwitch(sink));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("EnableAutoDial"), std::string::npos) << errors[0];

    errors.clear();
    const std::uint8_t five[5] = {1, 0, 0, 0, 0};  // larger than the 4-byte buffer
    {
        Key k = key(kInternetSettings);
        ASSERT_TRUE(k.writeBinary("EnableAutoDial", five, sizeof five).ok());
    }
    EXPECT_FALSE(ReadAutoDialSwitch(sink));
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(AutoDial, SwitchIsWrittenAsFourBinaryBytes) {
    // Each pass writes the value and checks its exact bytes, then reads it back through
    // ReadAutoDialSwitch.
    for (bool on : {true, false}) {
        WriteAutoDialSwitch(on, sink);
        std::uint32_t type = 0;
        const auto data = raw(kInternetSettings, "EnableAutoDial", type);
        EXPECT_EQ(type, registry::REG_BINARY);
        EXPECT_EQ(data, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(on), 0, 0, 0}));
        EXPECT_EQ(ReadAutoDialSwitch(sink), on);
    }
    // A DWORD left by someone else is replaced by the binary form.
    {
        Key k = key(kInternetSettings);
        ASSERT_TRUE(k.writeDword("EnableAutoDial", 7).ok());
    }
    WriteAutoDialSwitch(true, sink);
    EXPECT_TRUE(ReadAutoDialSwitch(sink));
    EXPECT_TRUE(errors.empty());
}

TEST_F(AutoDial, DefaultConnectionName) {
    // No RemoteAccess key: an empty name and no error.
    EXPECT_EQ(DefaultConnectionName(sink), "");
    EXPECT_FALSE(Key::exists(Hive::CurrentUser, "RemoteAccess"));  // opened without creating
    key("RemoteAccess");
    // The key exists but the value does not: still empty, and still no error.
    EXPECT_EQ(DefaultConnectionName(sink), "");
    {
        Key k = key("RemoteAccess");
        ASSERT_TRUE(k.writeString("InternetProfile", "KEO S\xe3o Paulo").ok());
    }
    EXPECT_EQ(DefaultConnectionName(sink), "KEO S\xe3o Paulo");
    EXPECT_TRUE(errors.empty());
    {
        Key k = key("RemoteAccess");
        ASSERT_TRUE(k.writeDword("InternetProfile", 1).ok());
    }
    // A DWORD where a string is expected: an empty name and one reported error.
    EXPECT_EQ(DefaultConnectionName(sink), "");
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(AutoDial, ChangingTheEntryMovesTheHookAndLeavesTheDefaultAlone) {
    profile("A", true);
    profile("B", false);
    {
        Key k = key("RemoteAccess");
        // "Outra" stands for a default chosen elsewhere. With defaultChosen() false, it must
        // survive the move.
        ASSERT_TRUE(k.writeString("InternetProfile", "Outra").ok());
    }
    ok("A", "B");
    EXPECT_EQ(dll("A"), std::nullopt);
    EXPECT_EQ(fcn("A"), std::nullopt);
    // The library path is the program folder followed by the mapped library name.
    EXPECT_EQ(dll("B"), std::string(kFolder) + "rvkdial");
    EXPECT_EQ(fcn("B"), "RvkAutoDialA");
    EXPECT_EQ(str("RemoteAccess", "InternetProfile"), "Outra");
    EXPECT_TRUE(errors.empty());
}

TEST_F(AutoDial, AfterSelectingAsDefaultTheNewEntryBecomesTheDefault) {
    profile("A", true);
    profile("B", false);
    defaultChosen() = true;
    ok("A", "B");
    EXPECT_EQ(dll("A"), std::nullopt);
    EXPECT_EQ(fcn("B"), "RvkAutoDialA");
    EXPECT_EQ(str("RemoteAccess", "InternetProfile"), "B");
    // Removing alone clears the default.
    RegisterAutoDial(false, "B", kFolder, sink);
    EXPECT_EQ(str("RemoteAccess", "InternetProfile"), "");
    EXPECT_TRUE(errors.empty());
}

TEST_F(AutoDial, EntryWithoutProfileKeyGetsNoKeyButStillBecomesTheDefault) {
    key("RemoteAccess");
    defaultChosen() = true;
    // Neither profile key exists. Both registrations skip the hook without creating a key, and the
    // default is still written.
    ok("A", "Sem Perfil");
    EXPECT_FALSE(Key::exists(Hive::CurrentUser, "RemoteAccess\\Profile\\Sem Perfil"));
    EXPECT_FALSE(Key::exists(Hive::CurrentUser, "RemoteAccess\\Profile\\A"));
    EXPECT_EQ(str("RemoteAccess", "InternetProfile"), "Sem Perfil");
    EXPECT_TRUE(errors.empty());
}

TEST_F(AutoDial, NoRemoteAccessKeyCreatesNothing) {
    defaultChosen() = true;
    ok("A", "B");
    // Both the profile open and the RemoteAccess open are done without creating, so nothing is
    // made.
    EXPECT_FALSE(Key::exists(Hive::CurrentUser, "RemoteAccess"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(AutoDial, EmptyOrNestedEntryNamesNeverTouchAnotherKey) {
    profile("A", true);
    {
        Key k = key("RemoteAccess\\Profile");
        ASSERT_TRUE(k.writeString("AutoDialDllName", "keep").ok());
    }
    // An empty name must not write to or delete from the Profile key's own values.
    RegisterAutoDial(true, "", kFolder, sink);
    RegisterAutoDial(false, "", kFolder, sink);
    // A trailing backslash marks a nested name, so A's existing hook must survive this removal.
    RegisterAutoDial(false, "A\\", kFolder, sink);
    EXPECT_EQ(str("RemoteAccess\\Profile", "AutoDialDllName"), "keep");
    EXPECT_EQ(fcn("A"), "RvkAutoDialA");
    EXPECT_TRUE(errors.empty());
}

TEST_F(AutoDial, LibraryPathFollowsTheProgramFolderWhateverItsLength) {
    profile("B", false);
    // 202 characters do not fit the 128-byte short-path buffer, so the folder is registered as
    // given.
    const std::string longFolder = "/" + std::string(200, 'x') + "/";
    RegisterAutoDial(true, "B", longFolder, sink);
    EXPECT_EQ(dll("B"), longFolder + "rvkdial");
    const std::string spaced = "/home/jos\xe9/Programas KEO/Discador KEO/";
    RegisterAutoDial(true, "B", spaced, sink);
    EXPECT_EQ(dll("B"), spaced + "rvkdial");
    EXPECT_TRUE(errors.empty());
}

TEST_F(AutoDial, RemovingFromAProfileWithoutTheValuesIsNoError) {
    profile("A", false);
    {
        Key k = key("RemoteAccess\\Profile\\A");
        ASSERT_TRUE(k.writeString("AutoDialFcnName", "RvkAutoDialA").ok());
    }
    // Only AutoDialFcnName exists: the first deletion reports a missing value, and the second
    // still runs.
    RegisterAutoDial(false, "A", kFolder, sink);
    EXPECT_EQ(fcn("A"), std::nullopt);
    // A second removal finds both values missing, which is still no error; the profile key itself
    // is kept.
    RegisterAutoDial(false, "A", kFolder, sink);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(Key::exists(Hive::CurrentUser, "RemoteAccess\\Profile\\A"));
}

}  // namespace
}  // namespace keo::dialer
