// Start-up time and peak memory of rvkmon: dials a simulated line, then starts
// rvkmon offscreen with --quit-after-paint again and again and prints the
// figures (wall time from start to exit after the first paint, peak RSS).
//   rvkmon_bench [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ras/ras.h"

// `environ` is handed to posix_spawn so each child sees the variables main sets with setenv: the
// phonebook, the runtime folder, the time scale and the Qt platform.
extern char** environ;

namespace {

// Resolves the running executable through /proc so the monitor is found beside the benchmark
// whatever the working directory; read_symlink throws if the link cannot be read.
std::filesystem::path selfFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// One run's figures; runOnce fills every field with -1 when the spawn itself fails, and main
// treats that as a failed run.
struct Sample {
    double ms;     // wall clock, start to exit
    double cpuMs;  // user + system: what the machine's other load does not inflate
    // ru_maxrss of the reaped child, in kilobytes on Linux; main divides by 1024 to print MB.
    long rssKb;
    int status;
};

// For example, 1 s and 250000 us gives 1250.0 ms.
double millis(const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; }

// Measures wall time across both the spawn and the wait; CPU time and peak memory come from the
// rusage that wait4 returns for this one child.
Sample runOnce(const std::string& program) {
    std::vector<std::string> args{program, "--quit-after-paint"};
    std::vector<char*> argv;
    // The pointers point into `args`, which must outlive the spawn; the trailing nullptr ends the
    // argument list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Reopens the child's stderr (descriptor 2) on /dev/null so its messages do not mix with the
    // printed figures.
    posix_spawn_file_actions_t quiet;  // the offscreen platform's chatter
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    // A nonzero result means no child exists, so there is nothing to wait for.
    if (rc != 0) return {-1, -1, -1, -1};
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), millis(ru.ru_utime) + millis(ru.ru_stime),
            ru.ru_maxrss, status};
}

// Takes the vector by value so sorting leaves the caller's order alone. With an even count it
// returns the upper middle value: sorted {1, 2, 3, 9} gives 3. It needs at least one element,
// which main guarantees because runs is at least 1 and it only reaches this point after every run
// succeeded.
template <class T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Runs default to 20; a zero, negative or non-numeric argument becomes 1 through max.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char tmpl[] = "/tmp/rvkmon-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;
    // The monitor takes its single-instance lock only in a runtime folder it owns that has no
    // group or other permission bits, hence 0700.
    std::filesystem::create_directory(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    std::ofstream(dir / "phonebook.ini") << "[KEO]\nDevice=sim\n";
    ::setenv("KEO_PHONEBOOK", (dir / "phonebook.ini").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("KEO_SIM_TIMESCALE", "0.01", 1);
    ::setenv("QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);

    keo::ras::ConnHandle h = 0;
    int rc = 1;
    // The monitor exits with 1 when no connection is active, so the line must be up before any
    // timed run.
    if (keo::ras::Dial({"KEO", "T5550001", "bench", "bench"}, nullptr, h) == 0) {
        keo::ras::Connection c;
        // Polls up to 1000 times at 10 ms intervals, about 10 s, until the line reports connected.
        for (int i = 0; i < 1000; ++i) {
            if (keo::ras::GetConnectStatus(h, c) == 0 && c.state == keo::ras::RASCS_Connected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (c.state != keo::ras::RASCS_Connected) {
            std::fprintf(stderr, "the simulated line did not connect\n");
        } else {
            const std::string program = (selfFolder() / "rvkmon").string();
            // This run's figures are thrown away so that cold disk reads do not skew the first
            // sample.
            runOnce(program);  // warm the file cache
            std::vector<double> ms, cpu;
            std::vector<long> rss;
            bool ok = true;
            for (int i = 0; i < runs; ++i) {
                Sample s = runOnce(program);
                // A run fails when the spawn failed or the child did not exit normally with status
                // 0; one failure stops the loop and suppresses the whole summary.
                if (s.ms < 0 || !WIFEXITED(s.status) || WEXITSTATUS(s.status) != 0) {
                    std::fprintf(stderr, "run %d: rvkmon failed (status %d)\n", i, s.status);
                    ok = false;
                    break;
                }
                ms.push_back(s.ms);
                cpu.push_back(s.cpuMs);
                rss.push_back(s.rssKb);
            }
            if (ok) {
                std::printf("rvkmon, %d runs, QT_QPA_PLATFORM=%s: start to first paint and exit\n", runs,
                            std::getenv("QT_QPA_PLATFORM"));
                std::printf("  time ms:  min %.1f  median %.1f  max %.1f\n", *std::min_element(ms.begin(), ms.end()),
                            median(ms), *std::max_element(ms.begin(), ms.end()));
                std::printf("  CPU ms:   min %.1f  median %.1f  max %.1f\n", *std::min_element(cpu.begin(), cpu.end()),
                            median(cpu), *std::max_element(cpu.begin(), cpu.end()));
                double load[1] = {0};
                // getloadavg returns the number of samples it filled, so the one-minute figure is
                // printed only when it was obtained.
                if (::getloadavg(load, 1) == 1) std::printf("  load average during the runs: %.2f\n", load[0]);
                std::printf("  peak RSS: min %.1f MB  median %.1f MB  max %.1f MB\n",
                            *std::min_element(rss.begin(), rss.end()) / 1024.0, median(rss) / 1024.0,
                            *std::max_element(rss.begin(), rss.end()) / 1024.0);
                rc = 0;
            }
        }
        // Reached on every path after a successful dial, so the simulated line is hung up whether
        // the runs succeeded or not.
        keo::ras::HangUp(h);
    } else {
        std::fprintf(stderr, "could not dial the simulated line\n");
    }
    // The error_code overload keeps a failed removal from throwing, so the exit code stays rc.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
