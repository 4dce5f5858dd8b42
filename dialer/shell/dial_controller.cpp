#include "dialer/shell/dial_controller.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/text/cnumbers.h"

namespace keo::dialer {
namespace {

std::string_view slot(const DialNumbers& n, int i) {
    const auto& s = n.numbers[static_cast<std::size_t>(i)];
    return std::string_view(s.data(), strnlen(s.data(), s.size()));
}

}  // namespace

DialController::DialController(ControllerDeps deps) : d_(std::move(deps)) {}

long DialController::attemptsValue() const { return text::atolC(d_.settings.attempts.view()); }

void DialController::startRun() {
    numberIndex_ = 0;
    dialCount_ = 0;
    passCount_ = 0;
    state_ = dsDialNext;
}

void DialController::cancel() {
    d_.window.LogStatus(0, "Conex\xE3o cancelada");
    state_ = dsHangUp;
}

void DialController::ControlStep() {
    d_.window.setAnimation(state_ != dsIdle);
    switch (state_) {
        case dsIdle:
            break;
        case dsRedialWait:
            if (--tickCountdown_ <= 0) {
                state_ = dsDialNext;
                tickCountdown_ = 2;
            }
            break;
        case dsDialNext:
            dialNext();
            break;
        case dsDialing: {
            const std::int32_t event = d_.lastEvent.load();
            if (event == kEventConnected) {
                state_ = dsOnline;
            } else if (event == kEventDisconnected) {
                d_.ras.HangUp();
                state_ = dsRedialWait;
            }
            break;
        }
        case dsOnline:
            online();
            break;
        case dsHangUp:
            d_.ras.HangUp();
            state_ = dsFinish;
            break;
        case dsMailCheck:
            mailCheck();
            break;
        case dsFinish:
            finish();
            break;
    }
}

void DialController::dialNext() {
    const std::int32_t count = std::max<std::int32_t>(0, std::min<std::int32_t>(d_.numbers.count, DialNumbers::kSlots));
    const long attempts = attemptsValue();
    // Nothing to dial (a city typed by hand, or one without numbers): give up at
    // once rather than dial past the list.
    if (count == 0) {
        d_.window.LogStatus(0, "Tentativas Esgotadas");
        state_ = dsFinish;
        return;
    }
    if (numberIndex_ >= count) {
        numberIndex_ = 0;
        ++passCount_;
        if (passCount_ == attempts) {
            d_.window.LogStatus(0, "Tentativas Esgotadas");
            state_ = dsFinish;
            return;
        }
    }
    ++dialCount_;
    const std::string_view number = slot(d_.numbers, numberIndex_);
    const long long total = static_cast<long long>(attempts) * count;
    d_.window.LogStatus(0, "Discando (" + std::to_string(dialCount_) + "/" + std::to_string(total) + ") " +
                               std::string(number));

    std::string phone;
    if (d_.settings.dialMode != '\0') phone += d_.settings.dialMode;
    phone += number;
    ++numberIndex_;

    const std::string entry = d_.settings.useDefaultConnection == 'S'
                                  ? (d_.defaultConnectionName ? d_.defaultConnectionName() : std::string())
                                  : d_.settings.dialUpEntry.str();
    if (d_.ras.DialEntry(entry, d_.settings.userName.str(), d_.settings.password.str(), phone,
                         d_.window.statusSink()))
        state_ = dsDialing;
    else
        state_ = dsFinish;
}

void DialController::online() {
    d_.online.UpdatePopDirectory(true);
    // A tick nested in the update's wait finds it busy and leaves the state to
    // the outer tick. A "Cancelar" clicked during the wait moved the state on:
    // it stands, and no monitor is started for a line about to be hung up.
    if (!d_.online.httpBusy() && state_ == dsOnline) {
        // Released first, so a dialer started by the monitor is not refused.
        d_.window.ReleaseInstanceLock();
        d_.ras.StartProgram(d_.programFolder + "rvkmon.exe");
        state_ = dsMailCheck;
    }
    connectionCheck();
}

void DialController::mailCheck() {
    if (d_.online.CheckNewMail()) d_.window.appendLog(">>>> Voce tem e-mail <<<<");
    if (!d_.online.httpBusy()) {
        if (!d_.systemRoot.empty()) {
            const std::string rasmon = d_.systemRoot + "/system32/rasmon.exe";
            std::error_code ec;
            if (std::filesystem::exists(rasmon, ec)) d_.ras.StartProgram(rasmon);
        }
        // A cancel made during the check survives it.
        if (state_ != dsHangUp) state_ = dsFinish;
    }
    connectionCheck();
}

void DialController::connectionCheck() {
    if (d_.lastEvent.load() != kEventDisconnected && d_.ras.OwnConnectionUp()) return;
    d_.window.LogStatus(0, "Conex\xE3o fechada");
    state_ = dsHangUp;
    // Replaces the 0 the report stored, so the finish is not taken for a success.
    d_.lastEvent.store(kEventDisconnected);
}

void DialController::finish() {
    if (--tickCountdown_ > 0) return;
    if (d_.lastEvent.load() == kEventConnected) d_.window.terminate();
    state_ = dsIdle;
    d_.window.ResetControls();
    tickCountdown_ = 2;
}

}  // namespace keo::dialer
