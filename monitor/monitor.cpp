/*
 * Watches one live RAS connection and shows it in a small window, and optionally in a tray icon
 * with a menu. Monitor::start finds the connection and builds the views. A timer then calls poll,
 * which re-reads the record and redraws it through describe. disconnectNow hangs up on a worker
 * thread, and hangUpDone reads the result back on the GUI thread. Every way out goes through
 * finish, which records the first reason, shows any notice and emits finished once. poll, refresh
 * and disconnectNow use window_, so they rely on start having succeeded.
 */
#include "monitor/monitor.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "monitor/connection_info.h"
#include "monitor/monitor_icon.h"
#include "platform/text/cp1252.h"

namespace keo::monitor {
namespace {

const QString kTitle = QStringLiteral("Discador KEO");

// The formatters return UTF-8 (the dash in formatBytes), while RAS names and numbers are decoded
// from CP1252.
QString u8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// When both byte counters are negative, received and sent stay empty, and callers hide those
// lines. If only one counter is known, the other reads as the dash.
ConnectionTexts describe(const ras::Connection& c, std::int64_t now) {
    ConnectionTexts t;
    t.entry = text::fromCp1252(c.entryName);
    t.connectedFor = QStringLiteral("Conectado há ") + u8(formatDuration(secondsConnected(c, now)));
    t.number = QStringLiteral("Número: ") + text::fromCp1252(c.phoneNumber);
    if (c.bytesIn >= 0 || c.bytesOut >= 0) {
        t.received = QStringLiteral("Recebidos: ") + u8(formatBytes(c.bytesIn));
        t.sent = QStringLiteral("Enviados: ") + u8(formatBytes(c.bytesOut));
    }
    return t;
}

// ---- window ------------------------------------------------------------------

MonitorWindow::MonitorWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmMonitor"));
    setWindowTitle(QStringLiteral("KEO - Monitor de conexão"));
    setWindowIcon(monitorIcon());

    auto* icon = new QLabel(this);
    icon->setPixmap(monitorIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    lblEntry_ = new QLabel(this);
    lblEntry_->setObjectName(QStringLiteral("lblEntrada"));
    QFont bold = lblEntry_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    lblEntry_->setFont(bold);
    lblTime_ = new QLabel(this);
    lblTime_->setObjectName(QStringLiteral("lblTempo"));
    lblNumber_ = new QLabel(this);
    lblNumber_->setObjectName(QStringLiteral("lblNumero"));
    lblReceived_ = new QLabel(this);
    lblReceived_->setObjectName(QStringLiteral("lblRecebidos"));
    lblSent_ = new QLabel(this);
    lblSent_->setObjectName(QStringLiteral("lblEnviados"));
    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName(QStringLiteral("lblStatus"));
    lblStatus_->setWordWrap(true);
    // The status line stays hidden until setStatus gives it text, such as a failed hang-up.
    lblStatus_->hide();

    btnDesconectar_ = new QPushButton(QStringLiteral("Desconectar"), this);
    btnDesconectar_->setObjectName(QStringLiteral("btnDesconectar"));
    // The button only emits disconnectRequested; the hang-up itself is done by Monitor.
    connect(btnDesconectar_, &QPushButton::clicked, this, &MonitorWindow::disconnectRequested);

    auto* details = new QVBoxLayout;
    details->setSpacing(2);
    details->addWidget(lblEntry_);
    details->addWidget(lblTime_);
    details->addWidget(lblNumber_);
    details->addWidget(lblReceived_);
    details->addWidget(lblSent_);
    details->addWidget(lblStatus_);
    details->addStretch(1);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(6);
    top->addLayout(details, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnDesconectar_);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 8);
    root->addLayout(top, 1);
    root->addLayout(buttons);
    resize(300, 140);
}

void MonitorWindow::showConnection(const ConnectionTexts& t) {
    // Entry names may be long (RAS allows 256 characters): cut to the window.
    lblEntry_->setText(lblEntry_->fontMetrics().elidedText(t.entry, Qt::ElideRight, 210));
    lblEntry_->setToolTip(t.entry);
    lblTime_->setText(t.connectedFor);
    lblNumber_->setText(t.number);
    lblReceived_->setText(t.received);
    lblSent_->setText(t.sent);
    lblReceived_->setVisible(!t.received.isEmpty());
    lblSent_->setVisible(!t.sent.isEmpty());
}

// Disabling the button stops a second request while the hang-up worker runs.
void MonitorWindow::setDisconnecting(bool on) {
    btnDesconectar_->setEnabled(!on);
    btnDesconectar_->setText(on ? QStringLiteral("Desconectando…") : QStringLiteral("Desconectar"));
}

void MonitorWindow::setStatus(const QString& text) {
    lblStatus_->setText(text);
    lblStatus_->setVisible(!text.isEmpty());
}

void MonitorWindow::closeEvent(QCloseEvent* e) {
    // hideOnClose_ is set by Monitor::start from the tray option. Without it, the accepted close
    // makes Monitor finish with End::Closed.
    if (hideOnClose_) {
        // In the tray the window is only a view: closing it keeps the monitor.
        e->ignore();
        hide();
        return;
    }
    e->accept();
    emit closeRequested();
}

// ---- monitor -------------------------------------------------------------------

Monitor::Monitor(MonitorOptions options, QObject* parent) : QObject(parent), opt_(std::move(options)) {}

// Waiting first keeps the worker's lambda from writing hangUpResult_ into a destroyed Monitor.
// window_ and menu_ have no parent, so they are deleted here; tray_ and timer_ are children of
// this object.
Monitor::~Monitor() {
    if (worker_) {
        worker_->wait();  // HangUp's own wait is bounded
        delete worker_;
    }
    delete window_;
    delete menu_;
}

std::int64_t Monitor::now() const {
    // An injected clock replaces the system clock for the elapsed-time text.
    return opt_.clock ? opt_.clock() : QDateTime::currentSecsSinceEpoch();
}

bool Monitor::start() {
    // When no connection is found, no window is built, and the notice is shown before finished is
    // emitted.
    auto found = findKitConnection();
    if (!found) {
        finish(End::NoConnection, QStringLiteral("Nenhuma conexão ativa."));
        return false;
    }
    conn_ = *found;

    window_ = new MonitorWindow;
    window_->hideOnClose_ = opt_.tray;
    connect(window_, &MonitorWindow::disconnectRequested, this, &Monitor::disconnectNow);
    connect(window_, &MonitorWindow::closeRequested, this, [this] { finish(End::Closed, {}); });

    if (opt_.tray) {
        menu_ = new QMenu;
        actEntry_ = menu_->addAction(QString());
        actTime_ = menu_->addAction(QString());
        actNumber_ = menu_->addAction(QString());
        actReceived_ = menu_->addAction(QString());
        actSent_ = menu_->addAction(QString());
        // The information lines are disabled so that they only display and cannot be triggered.
        for (QAction* a : {actEntry_, actTime_, actNumber_, actReceived_, actSent_}) a->setEnabled(false);
        menu_->addSeparator();
        connect(menu_->addAction(QStringLiteral("Mostrar")), &QAction::triggered, this, [this] {
            window_->show();
            window_->raise();
            window_->activateWindow();
        });
        actDisconnect_ = menu_->addAction(QStringLiteral("Desconectar"));
        connect(actDisconnect_, &QAction::triggered, this, &Monitor::disconnectNow);

        tray_ = new QSystemTrayIcon(monitorIcon(), this);
        tray_->setContextMenu(menu_);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            // A single click or a double click toggles the window.
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                window_->setVisible(!window_->isVisible());
        });
    }
    // The texts are filled before the window is placed and shown, so it never appears empty.
    refresh();
    // Out of the way, near where the tray is or would be: the bottom right corner.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // This keeps 16 pixels from the right and 48 from the bottom. For example, with a
        // 1920x1040 area and a 300x140 window, the window goes to x = 1919 - 300 - 16 = 1603 and y
        // = 1039 - 140 - 48 = 851.
        window_->move(area.right() - window_->width() - 16, area.bottom() - window_->height() - 48);
    }
    // In tray mode the window stays hidden until the user opens it from the icon or the menu.
    if (tray_) tray_->show();
    else window_->show();

    timer_ = new QTimer(this);
    timer_->setInterval(opt_.pollMs);
    connect(timer_, &QTimer::timeout, this, &Monitor::poll);
    timer_->start();
    return true;
}

void Monitor::poll() {
    // After finish, any further tick does nothing.
    if (end_ != End::Running) return;
    ras::Connection fresh;
    if (stillConnected(conn_.handle, fresh)) {
        // Keeping the fresh record lets the state, duration and byte counts advance on the next
        // refresh.
        conn_ = fresh;
        refresh();
        return;
    }
    // Our own hang-up ends the monitor quietly when the worker reports back.
    if (worker_) return;
    finish(End::Gone, QStringLiteral("Conexão encerrada."));
}

void Monitor::refresh() {
    const ConnectionTexts t = describe(conn_, now());
    window_->showConnection(t);
    if (tray_) {
        actEntry_->setText(t.entry);
        actTime_->setText(t.connectedFor);
        actNumber_->setText(t.number);
        actReceived_->setText(t.received);
        actSent_->setText(t.sent);
        actReceived_->setVisible(!t.received.isEmpty());
        actSent_->setVisible(!t.sent.isEmpty());
        QString tip = kTitle + QStringLiteral("\n") + t.entry + QStringLiteral("\n") + t.connectedFor;
        if (!t.received.isEmpty()) tip += QStringLiteral("\n") + t.received + QStringLiteral("   ") + t.sent;
        tray_->setToolTip(tip);
    }
}

void Monitor::disconnectNow() {
    // Only one hang-up can run at a time, and none after the monitor has ended.
    if (end_ != End::Running || worker_) return;
    window_->setDisconnecting(true);
    window_->setStatus({});
    if (actDisconnect_) actDisconnect_->setEnabled(false);
    // The handle is copied so that the thread never reads conn_, which poll rewrites on the GUI
    // thread.
    const ras::ConnHandle h = conn_.handle;
    worker_ = QThread::create([this, h] { hangUpResult_ = ras::HangUp(h); });
    connect(worker_, &QThread::finished, this, &Monitor::hangUpDone);
    worker_->start();
}

void Monitor::hangUpDone() {
    // The wait makes sure the thread has fully ended before its result is read. deleteLater is
    // used because this slot runs from the thread's own finished signal.
    worker_->wait();
    worker_->deleteLater();
    worker_ = nullptr;
    const std::uint32_t rc = hangUpResult_;
    // An invalid handle means the line went down meanwhile: it is down either way.
    if (rc == 0 || rc == ras::ERROR_INVALID_HANDLE) {
        finish(End::HungUp, {});
        return;
    }
    // On failure the button comes back and the error stays in the window. The notice goes to the
    // callback, or else to a tray balloon; a window-only monitor shows just the status line.
    const QString msg = QStringLiteral("Não foi possível desconectar (erro %1).").arg(rc);
    window_->setDisconnecting(false);
    window_->setStatus(msg);
    if (actDisconnect_) actDisconnect_->setEnabled(true);
    if (opt_.notice) opt_.notice(msg);
    else if (tray_) tray_->showMessage(kTitle, msg, QSystemTrayIcon::Warning, opt_.noticeMs);
}

void Monitor::finish(End why, const QString& notice) {
    // Only the first reason is kept, and later calls do nothing.
    if (end_ != End::Running) return;
    end_ = why;
    if (timer_) timer_->stop();
    auto done = [this] {
        if (tray_) tray_->hide();
        if (finishedSent_) return;
        finishedSent_ = true;
        emit finished();
    };
    if (window_) window_->hide();
    if (notice.isEmpty()) {
        // Emitting through the event loop means finished arrives after start has returned, even
        // when start fails.
        QTimer::singleShot(0, this, done);
        return;
    }
    notify(notice, done);
}

void Monitor::notify(const QString& text, std::function<void()> then) {
    // There are three paths. A callback runs then on the next loop turn. A visible tray shows a
    // balloon and runs then after noticeMs. Otherwise a message box runs then when it closes,
    // whether by OK or by the timer.
    if (opt_.notice) {
        opt_.notice(text);
        QTimer::singleShot(0, this, std::move(then));
        return;
    }
    if (tray_ && tray_->isVisible()) {
        tray_->showMessage(kTitle, text, QSystemTrayIcon::Information, opt_.noticeMs);
        QTimer::singleShot(opt_.noticeMs, this, std::move(then));
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, kTitle, text, QMessageBox::Ok);
    box->setWindowIcon(monitorIcon());
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QDialog::finished, this, std::move(then));
    // The timer belongs to the box, so it is dropped if the user closed the box first, because
    // WA_DeleteOnClose deletes it.
    QTimer::singleShot(opt_.noticeMs, box, &QDialog::accept);
    box->show();
}

}  // namespace keo::monitor
