/*
 * Implements the SimLine test fixture around a temporary folder. The constructor writes a private
 * phonebook and a 0700 runtime folder and points the environment at them for the fixture's
 * lifetime. connect dials through the real service and polls until the line is connected, and the
 * destructor hangs up each connection that live() still lists. gone, killHolder and recordFiles
 * let tests inspect the service's state from outside: killHolder kills a holder with SIGKILL and
 * waits for it to die by reading /proc, and recordFiles counts the .conn record files on disk.
 */
#include "monitor/sim_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace keo::monitor::testing {

// The passwords are the ones no output may ever show.
static const char kPhonebook[] =
    "[KEO]\r\nDevice=sim\r\nPhoneNumber=5550000\r\nUser=fulano\r\nPassword=segredo123\r\n"
    "[Outro]\r\nDevice=sim\r\nUser=fulano\r\nPassword=segredo123\r\n"
    "[Cai]\r\nDevice=sim\r\nUser=fulano\r\nPassword=segredo123\r\nDropAfter=300\r\n"
    "[Conex\xE3o]\r\nDevice=sim\r\n"
    "[Modem]\r\nDevice=/dev/ttyS0\r\nUser=modemuser\r\nPassword=modemsenha\r\n"
    "[a/b]\r\nDevice=sim\r\n";

// The ScopedEnv members can use dir_ here because dir_ is declared first and is therefore
// constructed first.
SimLine::SimLine()
    : phonebook_("KEO_PHONEBOOK", (dir_ / "phonebook.ini").string()),
      runtimeEnv_("XDG_RUNTIME_DIR", (dir_ / "run").string()),
      scale_("KEO_SIM_TIMESCALE", "0.01") {
    keo::test::writeFile(dir_ / "phonebook.ini", kPhonebook);
    std::filesystem::create_directory(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
}

SimLine::~SimLine() {
    for (const auto& c : live()) ras::HangUp(c.handle);
}

ras::ConnHandle SimLine::connect(const std::string& entry, const std::string& number) {
    ras::ConnHandle h = 0;
    ras::DialParams p{entry, number, "fulano", "segredo123"};
    // A failed dial returns 0, the same result as a connection that never comes up.
    if (ras::Dial(p, nullptr, h) != 0) return 0;
    bool up = keo::test::waitUntil(
        [&] {
            ras::Connection c;
            return ras::GetConnectStatus(h, c) == 0 && c.state == ras::RASCS_Connected;
        },
        kLong);
    return up ? h : 0;
}

std::vector<ras::Connection> SimLine::live() {
    std::vector<ras::Connection> all;
    ras::EnumConnections(all, 1000);
    return all;
}

bool SimLine::gone(ras::ConnHandle h) {
    ras::Connection c;
    return ras::GetConnectStatus(h, c) != 0;
}

namespace {

// Dead or a zombie, read from /proc so that the service's own clean-up of
// stale records is not triggered.
bool processDead(std::int64_t pid) {
    const std::string stat = keo::test::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    // A missing or malformed stat file counts as dead. The state letter is read after the last ')'
    // because the process name inside the parentheses may itself contain ')'.
    if (stat.empty() || paren == std::string::npos || paren + 2 >= stat.size()) return true;
    char state = stat[paren + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

void SimLine::killHolder(const ras::Connection& c) {
    // An ASSERT in a void helper returns only from killHolder; the calling test keeps running with
    // a recorded failure.
    ASSERT_GT(c.pid, 0);
    ::kill(static_cast<pid_t>(c.pid), SIGKILL);
    ASSERT_TRUE(keo::test::waitUntil([&] { return processDead(c.pid); }, kLong));
}

std::size_t SimLine::recordFiles() const {
    std::size_t n = 0;
    std::error_code ec;
    // The error_code overload makes a missing keo-ras folder count as zero records instead of
    // throwing.
    for (const auto& e : std::filesystem::directory_iterator(runtime() / "keo-ras", ec))
        if (e.path().extension() == ".conn") ++n;
    return n;
}

}  // namespace keo::monitor::testing
