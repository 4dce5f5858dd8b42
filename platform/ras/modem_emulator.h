#pragma once
// A Hayes modem on a pseudo-terminal, for tests and demonstrations on a
// machine without one: programs open its terminal path as they would open
// /dev/ttyS0, and it answers AT commands, dialling outcomes following a table
// of numbers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace keo::ras {

struct ModemEmulatorConfig {
    // Numbers (lists as in the simulated line's rules: matched by their last
    // digits, "*" for all) and the result a dial of them gets. The first rule
    // that matches decides; a number that matches none is answered (connect).
    std::string noDialTone;   // "NO DIALTONE"
    std::string noDialTone2;  // "NO DIAL TONE"
    std::string busy;         // "BUSY"
    std::string noAnswer;     // "NO ANSWER"
    std::string noCarrier;    // "NO CARRIER"
    std::string error;        // "ERROR"
    std::string silent;       // no result at all
    std::string connectText = "CONNECT 33600";
    double dialSeconds = 0.2;    // from the dial to its result
    double answerDelay = 0;      // before every answer (a slow modem)
    enum class Mode { Normal, Silent, Garbage } mode = Mode::Normal;
    int ignoreFirst = 0;         // the first N commands get no echo and no answer
    std::string errorOn;         // a command holding this text answers ERROR
    std::string lineEnd = "\r\n";  // around each result: "\r\n", "\r" or "\n"
    bool echo = true;            // after power-on and ATZ
    double guardSeconds = 0.5;   // the silence before and after "+++"
};

class ModemEmulator {
public:
    explicit ModemEmulator(ModemEmulatorConfig config = {});
    ~ModemEmulator();
    ModemEmulator(const ModemEmulator&) = delete;
    ModemEmulator& operator=(const ModemEmulator&) = delete;

    // Creates the pseudo-terminal and starts answering; false with the reason.
    bool start(std::string& error);
    void stop();
    // The terminal path a phonebook entry names as its device.
    std::string devicePath() const { return path_; }

    // Every command line received in command mode, as sent; and "+++" each
    // time the escape was recognised.
    std::vector<std::string> commands() const;
    bool online() const { return online_; }
    // The remote end hangs up: "NO CARRIER" and back to command mode.
    void dropCarrier();
    // Called (on the emulator's thread) for every command, for a program to show.
    void setObserver(std::function<void(const std::string&)> observer);

private:
    void run();
    void onBytes(const char* data, std::size_t size);
    void command(std::string line);
    void answer(const std::string& result);
    void sendRaw(const std::string& bytes);
    void record(const std::string& s);

    using Clock = std::chrono::steady_clock;
    ModemEmulatorConfig cfg_;
    std::string path_;
    int master_ = -1, slave_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> online_{false};
    std::atomic<bool> dropRequested_{false};

    // Thread state.
    bool echo_ = true;
    int ignored_ = 0;
    std::string buffer_;
    bool dialling_ = false;
    Clock::time_point dialDone_{};
    std::string dialResult_;
    Clock::time_point lastData_{};
    int pluses_ = 0;

    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::function<void(const std::string&)> observer_;
};

}  // namespace keo::ras
