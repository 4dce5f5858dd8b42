#pragma once
// The dialling controller: a state machine stepped once a second by the main
// window's timer. A dial run, from "Discar" to a connection or giving up, is
// entirely its work.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "dialer/online/online_services.h"
#include "dialer/online/pop_directory.h"
#include "dialer/ras/remote_access.h"
#include "dialer/settings/settings.h"

namespace keo::dialer {

inline constexpr std::int32_t kEventConnected = 8192;
inline constexpr std::int32_t kEventDisconnected = 8193;

enum ControlState : std::uint8_t {
    dsIdle = 0,
    dsRedialWait = 1,
    dsDialNext = 2,
    dsDialing = 3,
    dsOnline = 4,
    dsHangUp = 5,
    dsMailCheck = 6,
    dsFinish = 8,
};

// What the controller needs of the main window.
class DialWindowSink {
public:
    virtual ~DialWindowSink() = default;
    // The status sink: stores the code in lastEvent, appends a non-empty text.
    virtual void LogStatus(std::int32_t code, const std::string& text) = 0;
    // Appends a line without touching lastEvent.
    virtual void appendLog(const std::string& line) = 0;
    virtual void ResetControls() = 0;
    virtual void setAnimation(bool on) = 0;  // tmImg on / off
    // Stops the controller timer and tells the application to end.
    virtual void terminate() = 0;
    virtual void ReleaseInstanceLock() = 0;
    // A sink for the remote-access notifier; may be called on any thread, and
    // after the window has gone.
    virtual StatusSink statusSink() = 0;
};

struct ControllerDeps {
    RemoteAccess& ras;
    OnlineOps& online;
    const DialerSettings& settings;
    const DialNumbers& numbers;
    DialWindowSink& window;
    std::atomic<std::int32_t>& lastEvent;  // written by LogStatus and by the controller
    std::string programFolder;             // ends with "/"
    const std::string& systemRoot;         // "" when the system publishes none
    std::function<std::string()> defaultConnectionName;
};

class DialController {
public:
    explicit DialController(ControllerDeps deps);

    // One step; the whole body of the controller timer's handler.
    void ControlStep();

    // "Discar" accepted: counters reset, then dial at the next tick. The caller
    // has composed the numbers.
    void startRun();
    // "Cancelar": reports the cancel and hangs up at the next tick.
    void cancel();
    void setIdle() { state_ = dsIdle; }

    ControlState state() const { return state_; }
    std::int32_t tickCountdown() const { return tickCountdown_; }
    std::int32_t numberIndex() const { return numberIndex_; }
    std::int32_t dialCount() const { return dialCount_; }
    std::int32_t passCount() const { return passCount_; }

private:
    void dialNext();
    void online();
    void mailCheck();
    void connectionCheck();
    void finish();
    long attemptsValue() const;

    ControllerDeps d_;
    ControlState state_ = dsIdle;
    std::int32_t tickCountdown_ = 2;
    std::int32_t numberIndex_ = 0;
    std::int32_t dialCount_ = 0;
    std::int32_t passCount_ = 0;
};

}  // namespace keo::dialer
