// rvkmon: the connection monitor the dialer starts, from its own folder and
// without arguments, once the line is up.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "monitor/monitor.h"
#include "platform/ras/ras.h"
#include "platform/system/system.h"

namespace {

// --quit-after-paint: ends right after the window's first paint (start-up benchmark).
class FirstPaintQuit : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(o, e);
    }

private:
    bool seen_ = false;
};

// Only a folder of ours that no one else can write to holds the lock (the
// service lists no connections from any other either): in a shared /tmp
// someone else could otherwise hold it first, or plant a link as the lock file.
bool privateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

const char kUsage[] =
    "uso: rvkmon [--notice-ms=N] [--quit-after-paint]\n"
    "Mostra a conexão discada do kit KEO e oferece \"Desconectar\".\n"
    "Saída: 0 fim normal, 1 nenhuma conexão ativa, 2 uso incorreto, 3 outro monitor já está aberto.\n";

}  // namespace

int main(int argc, char** argv) {
    bool quitAfterPaint = false;
    int noticeMs = 8000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quit-after-paint") == 0) {
            quitAfterPaint = true;
        } else if (std::strncmp(argv[i], "--notice-ms=", 12) == 0) {
            char* end = nullptr;
            const long v = std::strtol(argv[i] + 12, &end, 10);
            if (end == argv[i] + 12 || *end || v < 0 || v > 600000) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            noticeMs = static_cast<int>(v);
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    // One monitor per user. The lock lives beside the connection records; when
    // that folder does not exist there is no connection to watch either, and the
    // monitor only says so.
    keo::sys::FileLock lock;
    const std::filesystem::path folder = keo::ras::runtimeFolder();
    if (privateFolder(folder) && !lock.take(folder / "rvkmon.lock")) return 3;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("rvkmon"));
    QApplication::setQuitOnLastWindowClosed(false);

    keo::monitor::MonitorOptions options;
    options.noticeMs = noticeMs;
    options.tray = !quitAfterPaint && QSystemTrayIcon::isSystemTrayAvailable();
    keo::monitor::Monitor monitor(options);
    QObject::connect(&monitor, &keo::monitor::Monitor::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    FirstPaintQuit firstPaint;
    const bool watching = monitor.start();
    if (quitAfterPaint) {
        if (watching) monitor.window()->installEventFilter(&firstPaint);
        else QTimer::singleShot(0, &app, &QCoreApplication::quit);
    }
    app.exec();
    return monitor.end() == keo::monitor::Monitor::End::NoConnection ? 1 : 0;
}
