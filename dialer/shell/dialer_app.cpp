/*
 * Runs the dialer process end to end. It reads the switches, finds the program folder and the path
 * of the lock file beside the program, and then either exits, waits for a running dialer, or
 * builds the main window and runs the Qt event loop. A second start that cannot take the lock ends
 * at once unless it is in wait mode. In wait mode only a QCoreApplication is created, for the
 * socket look-up. DialerApplication turns exceptions thrown during event delivery into an error
 * box so the loop keeps running, and runDialer catches whatever escapes window construction or the
 * loop in the same way.
 */
#include "dialer/shell/dialer_app.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialer/online/curl_http_client.h"
#include "dialer/online/online_services.h"
#include "dialer/ras/remote_access.h"
#include "dialer/shell/instance.h"
#include "dialer/shell/main_window.h"
#include "platform/text/cp1252.h"

namespace keo::dialer {
namespace {

QString title() { return text::fromCp1252(kApplicationTitle); }

void showException(const QString& what) {
    // An exception with an empty message still gets a fixed fallback text rather than a blank box.
    QMessageBox::critical(QApplication::activeWindow(), title(), what.isEmpty() ? QStringLiteral("Erro") : what);
}

// Exceptions that escape an event handler are shown in a box and the message
// loop goes on, as the standard exception handling of the original did.
class DialerApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            showException(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            showException(QString());
        }
        // Reached only after an exception was caught; false tells Qt the event was not handled.
        return false;
    }
};

// The online services with their own HTTP client.
class ProgramOnline : public OnlineOps {
public:
    // The hooks are moved into the services, and pops is held there by reference, so the
    // PopDirectory must outlive this object.
    ProgramOnline(PopDirectory& pops, OnlineHooks hooks) : services_(pops, http_, std::move(hooks)) {}
    bool UpdatePopDirectory(bool playSound) override { return services_.UpdatePopDirectory(playSound); }
    bool CheckNewMail() override { return services_.CheckNewMail(); }
    bool httpBusy() const override { return services_.httpBusy(); }

private:
    // Declared before services_, so it is constructed before the services that receive it in the
    // initializer and destroyed after them.
    CurlHttpClient http_;
    OnlineServices services_;
};

}  // namespace

int runDialer(int argc, char** argv) {
    // argv[0] is skipped when present, and with argc 0 the vector is empty. E.g. "rvk -D x" gives
    // {"-D", "x"}.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const StartupSwitches switches = parseSwitches(args);
    // An absent or empty argv[0] makes programFolderOf fall back to the running executable's
    // folder.
    const std::string folder = programFolderOf(argc > 0 && argv[0] ? argv[0] : "");
    // The lock sits next to the program, so dialers started from different folders use different
    // lock files.
    setInstanceLockFile(folder + "RVK.LCK");

    // With -Z the lock is never taken, so this dialer runs without holding it.
    if (!switches.bypassLock && !TakeInstanceLock()) {
        // Another dialer runs: end silently, or with "-D" wait for it to end.
        if (!switches.waitMode) return 0;
        QCoreApplication core(argc, argv);  // for the window look-up; no window is shown
        // Blocks until the running dialer frees the lock, then returns 0 without ever creating a
        // QApplication or a window.
        waitForRunningDialer(WaitOps{
            [] { return TakeInstanceLock(); },
            [] { ReleaseInstanceLock(); },
            [] { return dialerWindowExists(); },
            [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); },
        });
        return 0;
    }

    // Built only after the lock decision, so a second instance that leaves at once never creates a
    // GUI application.
    DialerApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(title());
    try {
        DialWindowDeps deps;
        deps.ras = &remoteAccess();
        deps.makeOnline = [](PopDirectory& pops, OnlineHooks hooks) -> std::unique_ptr<OnlineOps> {
            return std::make_unique<ProgramOnline>(pops, std::move(hooks));
        };
        deps.programFolder = folder;
        deps.configDisabled = switches.configDisabled;
        // Lets the window drop the process lock itself before the process ends.
        deps.releaseInstanceLock = [] { ReleaseInstanceLock(); };
        TfrmDisca frmDisca(std::move(deps));
        frmDisca.show();
        // The window is destroyed when this scope ends after the loop returns, which detaches its
        // log channel and stops its timers.
        app.exec();
    } catch (const std::exception& e) {
        showException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showException(QString());
    }
    return 0;
}

}  // namespace keo::dialer
