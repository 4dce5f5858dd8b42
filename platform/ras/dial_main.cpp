// keo-dial: dials a phonebook entry from a shell, as the Windows rasdial
// command does (keo-rasdial lists the connections).
//
//   keo-dial ENTRY [USER] [/phone:NUMBER]    dial; the password is read from stdin
//   keo-dial ENTRY /disconnect               hang up that entry's connections
//   keo-dial /disconnect                     hang up every connection
//
// A dial waits until the line is connected or has failed and prints each
// state; a connected line stays up after this program ends.
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ras/ras.h"
#include "platform/text/cp1252.h"

using namespace keo::ras;

namespace {

bool startsWithNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && keo::text::equalsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string readPassword() {
    const bool tty = ::isatty(0);
    termios old {};
    if (tty) {
        std::fprintf(stderr, "Password: ");
        ::tcgetattr(0, &old);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(0, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (tty) {
        ::tcsetattr(0, TCSANOW, &old);
        std::fprintf(stderr, "\n");
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

int disconnect(const std::string& entry) {
    std::vector<Connection> conns;
    if (auto r = EnumConnections(conns, 1024)) {
        std::fprintf(stderr, "keo-dial: error %u\n", r);
        return 1;
    }
    int count = 0;
    for (const auto& c : conns)
        if (entry.empty() || keo::text::equalsNoCase(c.entryName, entry)) {
            HangUp(c.handle);
            ++count;
        }
    std::printf("%d disconnected\n", count);
    return count > 0 ? 0 : 1;
}

int dial(const DialParams& params) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::uint32_t finalState = 0, finalError = 0;
    ConnHandle handle = 0;
    auto notifier = [&](std::uint32_t state, std::uint32_t error) {
        std::lock_guard<std::mutex> lock(m);
        std::printf("state %u", state);
        if (error) std::printf(" error %u", error);
        std::printf("\n");
        std::fflush(stdout);
        if (state == RASCS_Connected || state == RASCS_Disconnected) {
            done = true;
            finalState = state;
            finalError = error;
            cv.notify_all();
        }
    };
    if (auto r = Dial(params, notifier, handle)) {
        std::printf("error %u\n", r);
        return 1;
    }
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
    if (finalState == RASCS_Connected) {
        std::printf("connected %016llx\n", static_cast<unsigned long long>(handle));
        std::fflush(stdout);
        std::_Exit(0);  // the relay thread is still reading; the line stays up
    }
    std::printf("failed %u\n", finalError);
    std::fflush(stdout);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "/?") {
        std::printf("usage: keo-dial ENTRY [USER] [/phone:NUMBER]   (the password is read from stdin)\n"
                    "       keo-dial [ENTRY] /disconnect\n");
        return args.empty() ? 2 : 0;
    }
    if (keo::text::equalsNoCase(args[0], "/disconnect")) return disconnect("");
    if (args.size() == 2 && keo::text::equalsNoCase(args[1], "/disconnect")) return disconnect(args[0]);
    DialParams params;
    params.entryName = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (startsWithNoCase(args[i], "/phone:"))
            params.phoneNumber = args[i].substr(7);
        else if (params.userName.empty())
            params.userName = args[i];
        else {
            std::fprintf(stderr, "keo-dial: unexpected argument %s (the password is read from stdin)\n",
                         args[i].c_str());
            return 2;
        }
    }
    params.password = readPassword();
    return dial(params);
}
