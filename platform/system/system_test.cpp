/*
 * Tests the POSIX versions of the Windows system calls. Program starts are checked through scripts
 * that write a .tmp file and then mv it into place, which the test polls for. Lock tests fork a
 * probe process so the lock is tried from outside this process. Version tests set an override and
 * then clear it so later tests see the kernel again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/system/system.h"
#include "test_support.h"

using namespace keo::sys;
using keo::test::TempDir;

TEST(ProgramName, WindowsSuffixesAreDropped) {
    EXPECT_EQ(mapProgramName("rvkmon.exe"), "rvkmon");
    EXPECT_EQ(mapProgramName("RVKDIAL.DLL"), "RVKDIAL");
    EXPECT_EQ(mapProgramName("/opt/keo/rvkmon.Exe"), "/opt/keo/rvkmon");
    EXPECT_EQ(mapProgramName("setup"), "setup");
    // Only a trailing suffix is removed, and ".exe" alone maps to an empty name.
    EXPECT_EQ(mapProgramName("notes.exe.txt"), "notes.exe.txt");
    EXPECT_EQ(mapProgramName(".exe"), "");
}

TEST(CommandLine, SplitsTheWindowsWay) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"setup.exe", {"setup.exe"}},
        {"  ie5\\setup.exe /q  /r:n ", {"ie5\\setup.exe", "/q", "/r:n"}},
        {"\"C:\\Program Files\\x.exe\" a b", {"C:\\Program Files\\x.exe", "a", "b"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},          // 3 backslashes + quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},          // 2 backslashes + quote
        {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},          // backslashes without a quote stay
        {"p \"\"", {"p", ""}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p\ta", {"p", "a"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.words) << c.line;
}

namespace {

// The script runs through its #! line. With executable false it stays a plain file, so exec
// refuses it with EACCES.
void writeScript(const std::filesystem::path& p, const std::string& body, bool executable = true) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), executable ? 0755 : 0644);
}

// Waits for a non-empty file, which the scripts' .tmp-then-mv writing makes appear only once it is
// complete.
bool waitForFile(const std::filesystem::path& p) {
    return keo::test::waitUntil([&] { return std::filesystem::exists(p) && std::filesystem::file_size(p) > 0; },
                                std::chrono::seconds(10));
}

}  // namespace

TEST(StartProgram, RunsWithArgumentsVerbatimAndWithoutAShell) {
    TempDir dir;
    auto out = dir / "args.txt";
    writeScript(dir / "show", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + out.string() + ".tmp\"; mv \"" +
                                  out.string() + ".tmp\" \"" + out.string() + "\"\n");
    // A pwned file could only appear if a shell had read the arguments; they must arrive
    // untouched.
    EXPECT_EQ(startProgram((dir / "show").string(), {"a b", "$(touch pwned)", ";", "*"}), 0);
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(keo::test::readFile(out), "[a b][$(touch pwned)][;][*]");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(StartProgram, WindowsNamesCommandLinesAndTheWorkingDirectory) {
    TempDir dir;
    // With the temporary folder as working directory, "ie5\setup.exe" takes the folder-part branch
    // and is found as ie5/setup after the .exe form fails. The script's own pwd writes started.txt
    // there.
    keo::test::ScopedCwd cwd(dir.path());
    std::filesystem::create_directory(dir / "ie5");
    writeScript(dir / "ie5" / "setup", "pwd > started.txt; echo \"$1\" >> started.txt\n");
    // A Windows command line with a ".exe" name and "\" in a relative path.
    EXPECT_EQ(startCommandLine("ie5\\setup.exe /q"), 0);
    ASSERT_TRUE(waitForFile(dir / "started.txt"));
    auto text = keo::test::readFile(dir / "started.txt");
    // Only the folder's name is looked for in the pwd output, not its full path.
    EXPECT_NE(text.find(dir.path().filename().string()), std::string::npos) << text;
    EXPECT_NE(text.find("/q"), std::string::npos);
}

TEST(StartProgram, FailuresAreReported) {
    TempDir dir;
    keo::test::ScopedCwd cwd(dir.path());
    writeScript(dir / "notexec", "true\n", false);
    EXPECT_EQ(startProgram((dir / "missing").string()), ENOENT);
    EXPECT_EQ(startCommandLine(""), ENOENT);
    EXPECT_EQ(startCommandLine("nosuchprogram-keo.exe"), ENOENT);
    // notexec passes the regular-file check, execv refuses it, and that errno comes back through
    // the pipe.
    EXPECT_EQ(startProgram((dir / "notexec").string()), EACCES);
    // A folder fails the regular-file check.
    EXPECT_NE(startProgram(dir.path().string()), 0);  // a folder
}

TEST(StartProgram, TheProgramOutlivesItsStarterAndIsNotItsChild) {
    TempDir dir;
    auto out = dir / "ppid.txt";
    writeScript(dir / "p", "sleep 0.3; echo $PPID > \"" + out.string() + ".tmp\"; mv \"" + out.string() + ".tmp\" \"" +
                               out.string() + "\"\n");
    EXPECT_EQ(startProgram((dir / "p").string()), 0);
    ASSERT_TRUE(waitForFile(out));
    // startProgram has already reaped the intermediate child, so the script's parent is the
    // process that adopted it, not this one.
    EXPECT_NE(std::stol(keo::test::readFile(out)), static_cast<long>(::getpid()));
}

namespace {
// Tries the lock in a fresh process; the exit status tells whether it got it.
bool otherProcessCanLock(const std::filesystem::path& file) {
    // The forked process opens its own handle, so the lock is tried from another process and
    // another open file.
    pid_t pid = ::fork();
    if (pid == 0) {
        FileLock l;
        ::_exit(l.take(file) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

TEST(FileLock, ExclusiveAcrossProcessesAndWithinOne) {
    TempDir dir;
    auto file = dir / "RVK.LCK";
    FileLock a;
    ASSERT_TRUE(a.take(file));
    EXPECT_TRUE(a.held());
    FileLock b;
    // A second FileLock in the same process fails as well, since each take opens its own handle.
    EXPECT_FALSE(b.take(file));
    EXPECT_FALSE(b.held());
    EXPECT_FALSE(otherProcessCanLock(file));
    a.release();
    EXPECT_TRUE(otherProcessCanLock(file));
    // The file stays; only the handle counted.
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(b.take(file));
}

TEST(FileLock, LeftoverFileBlocksNothingAndContentIsKept) {
    TempDir dir;
    auto file = dir / "RVK.LCK";
    keo::test::writeFile(file, "left by an earlier run");
    FileLock a;
    EXPECT_TRUE(a.take(file));
    // take neither truncates nor writes the file.
    EXPECT_EQ(keo::test::readFile(file), "left by an earlier run");
}

TEST(FileLock, UnwritableFolderFails) {
    // Root can create files in a 0555 folder, so the expected open failure would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir dir;
    std::filesystem::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0555);
    FileLock a;
    EXPECT_FALSE(a.take(dir / "ro" / "RVK.LCK"));
}

TEST(FileLock, AChildStartedWhileHeldDoesNotKeepIt) {
    TempDir dir;
    auto file = dir / "RVK.LCK";
    FileLock a;
    ASSERT_TRUE(a.take(file));
    auto started = dir / "started";
    writeScript(dir / "child", "touch \"" + started.string() + "\"; sleep 5\n");
    ASSERT_EQ(startProgram((dir / "child").string()), 0);
    // The started file means the script has been exec'd, so any close-on-exec copy of the lock
    // handle in the children is gone before the lock is tried.
    ASSERT_TRUE(keo::test::waitUntil([&] { return std::filesystem::exists(started); }, std::chrono::seconds(10)));
    a.release();
    EXPECT_TRUE(otherProcessCanLock(file));
}

TEST(OsVersion, LinuxIsNeitherFamilyAndTestsCanSupplyOne) {
    OsVersionInfo info;
    ASSERT_TRUE(getVersionEx(info));
    EXPECT_EQ(info.dwPlatformId, kPlatformLinux);
    EXPECT_NE(info.dwPlatformId, 1u);
    EXPECT_NE(info.dwPlatformId, 2u);
    OsVersionInfo nt;
    nt.dwMajorVersion = 4;
    nt.dwPlatformId = 2;
    std::strcpy(nt.szCSDVersion, "Service Pack 6");
    // The override replaces the whole record, the service-pack string included, and nullptr brings
    // back the kernel's values.
    setVersionOverride(&nt);
    OsVersionInfo got;
    getVersionEx(got);
    EXPECT_EQ(got.dwPlatformId, 2u);
    EXPECT_STREQ(got.szCSDVersion, "Service Pack 6");
    setVersionOverride(nullptr);
    getVersionEx(got);
    EXPECT_EQ(got.dwPlatformId, kPlatformLinux);
}

TEST(ShortPath, IdentityWithinTheBuffer) {
    char buf[128];
    EXPECT_EQ(getShortPathName("/opt/keo/", buf, sizeof buf), 9u);
    EXPECT_STREQ(buf, "/opt/keo/");
    std::string longPath(200, 'a');
    // 200 characters plus the zero do not fit in 128 bytes, so the needed size comes back.
    EXPECT_EQ(getShortPathName(longPath, buf, sizeof buf), 201u);
    EXPECT_EQ(getShortPathName("", buf, sizeof buf), 0u);
}
