/*
 * Gives remote-access dial tests a thread-safe log of the notifier's (state, error) reports. A
 * test creates a Reports under shared_ptr and passes Reports::into(...) as the notifier. It then
 * blocks in waitFor or waitFinal until the service's thread has delivered the expected state, and
 * compares statesOf(snapshot()) with kConnectSequence. Each report also records whether it arrived
 * on the thread that constructed the Reports.
 */
#pragma once
// What the tests of the remote-access service collect from a dial.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ras/ras.h"
#include "platform/ras/ras_internal.h"

namespace keo::ras::dialtest {

using namespace std::chrono_literals;

using Report = std::pair<std::uint32_t, std::uint32_t>;  // state, error

// Collects the notifier's reports; shared with the service's thread.
struct Reports {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Report> list;
    std::vector<bool> onCallerThread;
    std::thread::id caller = std::this_thread::get_id();

    // The lambda holds its own shared_ptr, so the Reports stays alive while the service can still
    // call it. Every report is stored under the mutex and wakes all waiters.
    static Notifier into(const std::shared_ptr<Reports>& r) {
        return [r](std::uint32_t state, std::uint32_t error) {
            std::lock_guard<std::mutex> lock(r->mutex);
            r->list.emplace_back(state, error);
            r->onCallerThread.push_back(std::this_thread::get_id() == r->caller);
            r->cv.notify_all();
        };
    }
    std::vector<Report> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
    // True as soon as any stored report carries that state, including reports that arrived before
    // the call. False once the timeout passes.
    bool waitFor(std::uint32_t state, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] {
            for (auto& r : list)
                if (r.first == state) return true;
            return false;
        });
    }
    bool waitFinal(std::chrono::milliseconds timeout = 20s) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] {
            return !list.empty() && (list.back().first == RASCS_Connected || list.back().first == RASCS_Disconnected);
        });
    }
};

inline const std::vector<std::uint32_t> kConnectSequence = {
    RASCS_OpenPort,     RASCS_PortOpened,    RASCS_ConnectDevice, RASCS_DeviceConnected, RASCS_AllDevicesConnected,
    RASCS_Authenticate, RASCS_Authenticated, RASCS_Projected,     RASCS_Connected};

inline bool holderRunning(ConnHandle h) { return detail::processRunning(detail::handlePid(h), detail::handleStart(h)); }

inline std::vector<std::uint32_t> statesOf(const std::vector<Report>& reports) {
    std::vector<std::uint32_t> s;
    for (auto& r : reports) s.push_back(r.first);
    return s;
}

}  // namespace keo::ras::dialtest
