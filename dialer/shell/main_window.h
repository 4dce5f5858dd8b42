#pragma once
// frmDisca, the dialer's main window "Discador KEO".
#include <QLocalServer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "dialer/online/online_services.h"
#include "dialer/online/pop_directory.h"
#include "dialer/ras/remote_access.h"
#include "dialer/settings/config_dialog.h"
#include "dialer/settings/settings.h"
#include "dialer/shell/dial_controller.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace keo::dialer {

inline constexpr const char* kApplicationTitle = "Discador KEO";

// What the window is given by the program entry; tests replace the parts that
// would reach outside the process or block on a modal box.
struct DialWindowDeps {
    RemoteAccess* ras = nullptr;
    // Builds the online services on the window's POP directory and hooks.
    std::function<std::unique_ptr<OnlineOps>(PopDirectory&, OnlineHooks)> makeOnline;
    std::string programFolder;  // ends with "/"
    bool configDisabled = false;  // started with "-D" alone
    std::function<void()> releaseInstanceLock;
    // Ends the application (default: QCoreApplication::quit).
    std::function<void()> terminate;
    // A message box with an OK button and the application title (default: QMessageBox).
    std::function<void(const QString&)> showMessage;
    std::function<void(QWidget*, const ConfigDeps&)> showConfigDialog;  // default: ShowConfigDialog
    std::function<std::string(const RegistryErrorSink&)> defaultConnectionName;  // default: DefaultConnectionName
};

// Lines for the log, handed from any thread to the window's thread in call
// order. Outlives the window, so a late report from the remote-access
// notifier finds no window rather than a freed one.
class LogChannel;

class TfrmDisca : public QWidget, public DialWindowSink {
    Q_OBJECT
public:
    explicit TfrmDisca(DialWindowDeps deps, QWidget* parent = nullptr);
    ~TfrmDisca() override;

    // Operations offered to the other parts of the dialer.
    void LogStatus(std::int32_t code, const std::string& text) override;
    void appendLog(const std::string& line) override;
    void ResetControls() override;
    void setAnimation(bool on) override;
    void terminate() override;
    void ReleaseInstanceLock() override;
    StatusSink statusSink() override;
    void PlaySoundFile(int kind);
    void StartDialing();
    void FillCityList();

    // Event handlers, named after their control and event.
    void btnDiscaClick();
    void btnCancelaClick();
    void btnConfigClick();
    void btnSairClick();
    void cmbCidadeChange();
    void tmImgTimer();
    void tmControlaTimer();

    // For tests and the program entry.
    DialController& controller() { return *controller_; }
    PopDirectory& pops() { return pops_; }
    DialNumbers& dialNumbers() { return dialNumbers_; }
    std::int32_t lastEvent() const;
    int frameNumber() const { return frameNumber_; }
    int shownFrame() const { return shownFrame_; }  // 0 = the idle picture, else 1..5
    QTimer& tmControla() { return tmControla_; }
    QTimer& tmImg() { return tmImg_; }
    const std::string& programFolder() const { return deps_.programFolder; }
    // Appends the lines reported so far (they normally arrive through the event loop).
    void flushLog();
    bool listeningAsDialerWindow() const;

    QLineEdit* edUsuario = nullptr;
    QLineEdit* edSenha = nullptr;
    QCheckBox* cbSenha = nullptr;
    QComboBox* cmbCidade = nullptr;
    QLineEdit* edSuporte = nullptr;
    QPlainTextEdit* mmLog = nullptr;
    QPushButton* btnDisca = nullptr;
    QPushButton* btnCancela = nullptr;
    QPushButton* btnConfig = nullptr;
    QPushButton* btnSair = nullptr;
    QLabel* imgKeo = nullptr;
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel2 = nullptr;
    QFrame* Bevel3 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void FormCreate();
    void FormShow();
    void message(const std::string& cp1252Text);
    void setDialRunControls();
    bool checkFilled(QWidget* control, bool filled, const char* cp1252Message);
    void listenAsDialerWindow();
    bool pressDefaultButton(QKeyEvent* event);
    RegistryErrorSink registryErrorSink();

    DialWindowDeps deps_;
    std::shared_ptr<LogChannel> log_;
    PopDirectory pops_;
    DialNumbers dialNumbers_;
    std::unique_ptr<OnlineOps> online_;
    std::unique_ptr<DialController> controller_;
    QTimer tmControla_;
    QTimer tmImg_;
    std::array<QPixmap, 5> frames_;
    bool firstShow_ = true;
    int frameNumber_ = 0;
    int shownFrame_ = 0;
    QLocalServer beacon_;
    QTimer beaconRetry_;
};

}  // namespace keo::dialer
