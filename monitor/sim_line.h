#pragma once
// Test fixture: a private phonebook, runtime folder and a fast simulated line,
// with connections dialled through the real service (a keo-link per line).
#include <signal.h>

#include <chrono>
#include <string>

#include "platform/ras/ras.h"
#include "test_support.h"

namespace keo::monitor::testing {

class SimLine {
public:
    SimLine();
    ~SimLine();  // hangs up whatever is still up

    // Dials `entry` (user "fulano", password "segredo123") and waits until it
    // is connected. 0 when it did not connect.
    ras::ConnHandle connect(const std::string& entry, const std::string& number = "T5550001");
    static std::vector<ras::Connection> live();
    static bool gone(ras::ConnHandle h);
    // Kills the holder outright, leaving its record behind.
    static void killHolder(const ras::Connection& c);

    // Connection records on disk, live or stale.
    std::size_t recordFiles() const;

    std::filesystem::path runtime() const { return dir_ / "run"; }
    const keo::test::TempDir& dir() const { return dir_; }

private:
    keo::test::TempDir dir_;
    keo::test::ScopedEnv phonebook_;
    keo::test::ScopedEnv runtimeEnv_;
    keo::test::ScopedEnv scale_;
};

inline constexpr auto kLong = std::chrono::seconds(20);

}  // namespace keo::monitor::testing
