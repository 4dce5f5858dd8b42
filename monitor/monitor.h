#pragma once
// rvkmon: watches the kit's dial-up connection, shows it in the system tray (or
// in a small window where there is no tray) and offers "Desconectar".
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "platform/ras/ras.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QThread;
class QTimer;

namespace keo::monitor {

struct MonitorOptions {
    bool tray = false;  // the caller decides: QSystemTrayIcon::isSystemTrayAvailable()
    int pollMs = 1000;
    // Receives "Nenhuma conexão ativa." / "Conexão encerrada." (and hang-up
    // failures). Unset: a tray message, or a message box that closes itself
    // after `noticeMs` or by OK.
    std::function<void(const QString&)> notice;
    int noticeMs = 8000;
    // Unix seconds; unset: the system clock.
    std::function<std::int64_t()> clock;
};

// The details of one connection, as the window, the tooltip and the tray menu show them.
struct ConnectionTexts {
    QString entry;
    QString connectedFor;  // "Conectado há 00:12:34"
    QString number;        // "Número: T5551234"
    // "Recebidos: 1,2 KB" and "Enviados: 300 bytes"; both empty when the device
    // counts neither.
    QString received;
    QString sent;
};
ConnectionTexts describe(const ras::Connection& c, std::int64_t now);

class MonitorWindow : public QWidget {
    Q_OBJECT
public:
    explicit MonitorWindow(QWidget* parent = nullptr);
    void showConnection(const ConnectionTexts& t);
    // While a hang-up runs the button is off and says so.
    void setDisconnecting(bool on);
    void setStatus(const QString& text);  // a line under the details, e.g. a hang-up failure

signals:
    void disconnectRequested();
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QLabel* lblEntry_;
    QLabel* lblTime_;
    QLabel* lblNumber_;
    QLabel* lblReceived_;
    QLabel* lblSent_;
    QLabel* lblStatus_;
    QPushButton* btnDesconectar_;
    friend class Monitor;
    bool hideOnClose_ = false;
};

class Monitor : public QObject {
    Q_OBJECT
public:
    enum class End { Running, NoConnection, Gone, HungUp, Closed };

    explicit Monitor(MonitorOptions options, QObject* parent = nullptr);
    ~Monitor() override;

    // Finds the connection and starts watching it. With none, gives the notice
    // and returns false; finished() follows once the notice is done.
    bool start();
    // "Desconectar": hangs up on a worker thread (the service waits for the
    // holder); the monitor ends when the line is down.
    void disconnectNow();

    const ras::Connection& connection() const { return conn_; }
    MonitorWindow* window() const { return window_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    QMenu* trayMenu() const { return menu_; }
    End end() const { return end_; }

signals:
    void finished();

private:
    void poll();
    void refresh();
    void hangUpDone();
    void finish(End why, const QString& notice);
    void notify(const QString& text, std::function<void()> then);
    std::int64_t now() const;

    MonitorOptions opt_;
    ras::Connection conn_;
    End end_ = End::Running;
    bool finishedSent_ = false;
    QTimer* timer_ = nullptr;
    MonitorWindow* window_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* actEntry_ = nullptr;
    QAction* actTime_ = nullptr;
    QAction* actNumber_ = nullptr;
    QAction* actReceived_ = nullptr;
    QAction* actSent_ = nullptr;
    QAction* actDisconnect_ = nullptr;
    QThread* worker_ = nullptr;
    std::uint32_t hangUpResult_ = 0;  // written by the worker before it finishes
};

}  // namespace keo::monitor
