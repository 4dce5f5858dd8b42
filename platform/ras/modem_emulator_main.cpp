// keo-modem-emulator: a Hayes modem on a pseudo-terminal, so that a phonebook
// entry can dial a modem on a machine without one.
//
//   keo-modem-emulator [--link PATH] [--busy NUMBERS] [--no-answer NUMBERS]
//                      [--no-carrier NUMBERS] [--no-dialtone NUMBERS]
//                      [--error NUMBERS] [--silent NUMBERS] [--connect TEXT]
//                      [--dial-seconds S] [--delay S] [--echo on|off]
//                      [--mode normal|silent|garbage]
//
// It prints the terminal's path (and makes PATH a symbolic link to it), then
// every command it hears, until SIGINT or SIGTERM. NUMBERS are lists as in the
// simulated line's rules: "30031234, 4444", matched by their last digits.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ras/modem_emulator.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: keo-modem-emulator [--link PATH] [--busy NUMBERS] [--no-answer NUMBERS]\n"
                 "         [--no-carrier NUMBERS] [--no-dialtone NUMBERS] [--error NUMBERS]\n"
                 "         [--silent NUMBERS] [--connect TEXT] [--dial-seconds S] [--delay S]\n"
                 "         [--echo on|off] [--mode normal|silent|garbage]\n");
    return 2;
}

bool seconds(const std::string& s, double& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out >= 0 && out < 3600;
}

}  // namespace

int main(int argc, char** argv) {
    keo::ras::ModemEmulatorConfig cfg;
    cfg.dialSeconds = 3;  // about a real call's ringing and handshake
    std::string link;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            usage();
            return 0;
        }
        if (i + 1 >= args.size()) return usage();
        const std::string& v = args[++i];
        if (a == "--link") link = v;
        else if (a == "--busy") cfg.busy = v;
        else if (a == "--no-answer") cfg.noAnswer = v;
        else if (a == "--no-carrier") cfg.noCarrier = v;
        else if (a == "--no-dialtone") cfg.noDialTone = v;
        else if (a == "--error") cfg.error = v;
        else if (a == "--silent") cfg.silent = v;
        else if (a == "--connect") cfg.connectText = v;
        else if (a == "--dial-seconds") {
            if (!seconds(v, cfg.dialSeconds)) return usage();
        } else if (a == "--delay") {
            if (!seconds(v, cfg.answerDelay)) return usage();
        } else if (a == "--echo") {
            if (v != "on" && v != "off") return usage();
            cfg.echo = v == "on";
        } else if (a == "--mode") {
            if (v == "normal") cfg.mode = keo::ras::ModemEmulatorConfig::Mode::Normal;
            else if (v == "silent") cfg.mode = keo::ras::ModemEmulatorConfig::Mode::Silent;
            else if (v == "garbage") cfg.mode = keo::ras::ModemEmulatorConfig::Mode::Garbage;
            else return usage();
        } else {
            return usage();
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    keo::ras::ModemEmulator modem(cfg);
    std::string error;
    if (!modem.start(error)) {
        std::fprintf(stderr, "keo-modem-emulator: %s\n", error.c_str());
        return 1;
    }
    if (!link.empty()) {
        std::error_code ec;
        if (std::filesystem::is_symlink(link, ec)) std::filesystem::remove(link, ec);
        if (::symlink(modem.devicePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "keo-modem-emulator: cannot make the link %s: %s\n", link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    modem.setObserver([](const std::string& cmd) {
        std::printf("heard: %s\n", cmd.c_str());
        std::fflush(stdout);
    });
    std::printf("modem on %s%s%s\n", modem.devicePath().c_str(), link.empty() ? "" : " linked as ", link.c_str());
    std::fflush(stdout);

    int sig = 0;
    ::sigwait(&stopSignals, &sig);
    modem.stop();
    if (!link.empty()) {
        std::error_code ec;
        if (std::filesystem::is_symlink(link, ec)) std::filesystem::remove(link, ec);
    }
    return 0;
}
