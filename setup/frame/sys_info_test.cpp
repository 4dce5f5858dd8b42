/*
 * Tests registry reading and browser classification against a registry store kept under a
 * temporary directory named by KEO_REGISTRY_DIR. The fixture creates that directory for each test
 * and writes values with put. Each case then reads through GetKeyValue or StartSysInfo and
 * compares both the result and the text left in KeyVal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "setup/frame/sys_info.h"
#include "test_support.h"

namespace keo::setup {
namespace {

using keo::test::ScopedEnv;
using keo::test::TempDir;
using registry::Hive;
using registry::Key;

constexpr const char* kIE = "software\\microsoft\\Internet Explorer";

class RegistryTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir, so the directory exists before the variable points at it.
    ScopedEnv env{"KEO_REGISTRY_DIR", dir.path().string()};

    void put(const char* name, std::uint32_t type, const std::string& bytes, Hive hive = Hive::LocalMachine,
             const char* path = "SOFTWARE\\Microsoft\\Internet Explorer") {
        Key key;
        ASSERT_TRUE(Key::open(hive, path, true, key));
        ASSERT_TRUE(key.writeValue(name, type, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
};

TEST_F(RegistryTest, GetKeyValueByteRules) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string bytes;
        bool ok;
        std::string value;  // KeyVal after the call, which starts as "antes"
    };
    // 1023 characters plus the terminating zero fill the 1024-byte buffer exactly; two characters
    // in place of the zero need 1025 bytes and fail.
    const std::string longest(1023, 'a');
    // 01 00 00 80 keeps all four bytes and gives 2147483649. REG_EXPAND_SZ and REG_BINARY return
    // true but leave "antes" untouched.
    const Case cases[] = {
        {"Terminated", registry::REG_SZ, "5.00.2614.3500\0"s, true, "5.00.2614.3500"},
        {"Unterminated", registry::REG_SZ, "4.72.3110"s, true, "4.72.3110"},
        {"OnlyZero", registry::REG_SZ, "\0"s, true, ""},
        {"NoBytes", registry::REG_SZ, ""s, true, ""},
        {"Latin", registry::REG_SZ, "Portugu\xEAs\0"s, true, "Portugu\xEAs"},
        {"Fills1024", registry::REG_SZ, longest + '\0', true, longest},
        {"Over1024", registry::REG_SZ, longest + "bb", false, ""},
        {"Dword", registry::REG_DWORD, "\x34\x12\x00\x00"s, true, "4660"},
        {"DwordZero", registry::REG_DWORD, "\0\0\0\0"s, true, "0"},
        {"DwordHigh", registry::REG_DWORD, "\x01\x00\x00\x80"s, true, "2147483649"},
        {"Expand", registry::REG_EXPAND_SZ, "%SystemRoot%\0"s, true, "antes"},
        {"Binary", registry::REG_BINARY, "\x01\x02"s, true, "antes"},
    };
    for (const Case& c : cases) put(c.name, c.type, c.bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so an untouched value shows up as "antes" rather than the previous
        // case's text.
        std::string value = "antes";
        EXPECT_EQ(GetKeyValue(HKEY_LOCAL_MACHINE, kIE, c.name, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(RegistryTest, GetKeyValueFailsOnMissingKeyValueOrRoot) {
    put("Build", registry::REG_SZ, std::string("5\0", 2));
    std::string value = "antes";
    EXPECT_FALSE(GetKeyValue(HKEY_LOCAL_MACHINE, kIE, "Nenhum", value));
    EXPECT_EQ(value, "");
    value = "antes";
    EXPECT_FALSE(GetKeyValue(HKEY_LOCAL_MACHINE, "software\\microsoft\\Outro", "Build", value));
    EXPECT_EQ(value, "");
    value = "antes";
    // A root that is neither local machine nor current user fails before any key is opened.
    EXPECT_FALSE(GetKeyValue(0x80000003u, kIE, "Build", value));
    EXPECT_EQ(value, "");
    // Key and value names match without regard to case; the other hive is separate.
    EXPECT_TRUE(GetKeyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\internet explorer", "build", value));
    EXPECT_EQ(value, "5");
    // Current user has no Build yet, so this read fails until the next line writes one there.
    EXPECT_FALSE(GetKeyValue(HKEY_CURRENT_USER, kIE, "Build", value));
    put("Build", registry::REG_SZ, std::string("4\0", 2), Hive::CurrentUser);
    EXPECT_TRUE(GetKeyValue(HKEY_CURRENT_USER, kIE, "Build", value));
    EXPECT_EQ(value, "4");
}

TEST(BrowserClass, ClassificationTable) {
    struct Case {
        const char* build;
        const char* version;
        int ieVer;
    };
    // Any empty or non-digit side gives 3; among matching pairs only 3/3 and 4/4 are special, so
    // 2/2, 6/6 and 0/0 give 5.
    const Case cases[] = {
        {"", "", 3},   {"3", "", 3},  {"", "5", 3},  {"x", "5", 3}, {"5", "v", 3}, {"3", "3", 3},
        {"4", "4", 4}, {"5", "5", 5}, {"4", "5", 5}, {"3", "4", 5}, {"2", "2", 5}, {"6", "6", 5},
        {"0", "0", 5},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyBrowser(c.build, c.version), c.ieVer) << c.build << "/" << c.version;
}

TEST_F(RegistryTest, StartSysInfoFromTheRegistry) {
    struct Case {
        std::optional<std::string> build, version;
        int ieVer;
    };
    // Only the first character of each value matters: 4.72 with 5.00 gives 5, while Beta and a
    // missing Version both give 3.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 3},
        {std::string("4.72.3110.8"), std::string("4.72.3110.0"), 4},
        {std::string("5.00.2614.3500"), std::string("5.00.2614.3500"), 5},
        {std::string("4.72"), std::string("5.00"), 5},
        {std::string("3.02"), std::nullopt, 3},
        {std::string("Beta"), std::string("5.00"), 3},
    };
    for (const Case& c : cases) {
        // A fresh store for each case, so values written by one case cannot be read by a later
        // one.
        TempDir fresh;
        ScopedEnv freshEnv("KEO_REGISTRY_DIR", fresh.path().string());
        if (c.build) put("Build", registry::REG_SZ, *c.build + '\0');
        if (c.version) put("Version", registry::REG_SZ, *c.version + '\0');
        SysInfo info = StartSysInfo();
        EXPECT_EQ(info.IEVer, c.ieVer) << c.build.value_or("-") << " / " << c.version.value_or("-");
        EXPECT_EQ(info.Lang, "PORT");
    }
}

}  // namespace
}  // namespace keo::setup
