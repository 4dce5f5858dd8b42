/*
 * Builds and runs the dialer's fixed-size main window: labels, edits, the city combo, a log memo
 * and four buttons, each placed at absolute coordinates. The constructor fills in default
 * dependencies and builds the controls. FormCreate then loads the settings, creates the online
 * services and the DialController, and starts the one-second control timer. Every show requested
 * by the program reloads the city list and the stored fields, and the first one may start dialing.
 * StartDialing checks and stores the fields, then hands off to the controller, which ControlStep
 * advances on each tick. Log lines posted from any thread pass through a shared LogChannel and are
 * appended on the GUI thread in batches. The window also listens on a per-user local socket so
 * that a "-D" start can see it is alive.
 */
#include "dialer/shell/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolTip>
#include <QValidator>

#include "dialer/resources/dialer_resources.h"
#include "dialer/settings/autodial.h"
#include "dialer/shell/instance.h"
#include "platform/sound/sound.h"
#include "platform/text/cp1252.h"

namespace keo::dialer {

// Carries log lines from any thread to the window. post queues a line and schedules at most one
// queued flushLog until take empties the queue, so a burst of lines costs one event. lastEvent
// holds the latest status code and is read and written without the mutex. It is held by shared_ptr
// so a status sink can outlive the window, and after detach every post is dropped.
class LogChannel {
public:
    std::atomic<std::int32_t> lastEvent{0};

    void attach(TfrmDisca* window) {
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = window;
    }
    void detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = nullptr;
    }
    // Any thread. The window cannot go away while the lock is held, and Qt
    // drops the queued call if it goes afterwards.
    void post(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!window_) return;
        pending_.push_back(line);
        // A flush is already queued and will pick this line up.
        if (scheduled_) return;
        scheduled_ = true;
        TfrmDisca* w = window_;
        QMetaObject::invokeMethod(w, [w] { w->flushLog(); }, Qt::QueuedConnection);
    }
    std::deque<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared under the same lock as the swap, so a line posted after this take schedules a
        // new flush instead of waiting unseen.
        scheduled_ = false;
        return std::exchange(pending_, {});
    }

private:
    std::mutex mutex_;
    std::deque<std::string> pending_;
    bool scheduled_ = false;
    TfrmDisca* window_ = nullptr;
};

namespace {

// Texts of the window, as Windows-1252 bytes.
constexpr const char* kNoDialUpEntry =
    "Nenhuma conex\xe3o Dial-Up ativada, entre em configurar/conex\xe3o e selecione uma conex\xe3o.";
constexpr const char* kUserMissing = "Usu\xe1rio deve ser definido.";
constexpr const char* kCityMissing = "Selecione a operadora KEO mais proxima.";
constexpr const char* kPasswordMissing = "Digite sua senha.";
constexpr const char* kAlreadyActive = "Conex\xe3o j\xe1 est\xe1 ativa";

constexpr int kFieldLimit = 79;  // the settings record's text fields

QString q(const char* cp1252) { return text::fromCp1252(cp1252); }

// Refuses (never cuts) text that does not fit the settings record: longer than
// its fields, or with characters Windows-1252 cannot hold.
class RecordTextValidator : public QValidator {
public:
    explicit RecordTextValidator(QObject* parent) : QValidator(parent) {}
    State validate(QString& input, int&) const override {
        // Invalid makes the line edit refuse the whole keystroke or paste. E.g. pasting 80
        // characters into an empty box is rejected, not cut to 79.
        if (input.size() > kFieldLimit || !text::fitsCp1252(input)) return Invalid;
        return Acceptable;
    }
};

// Passwords show one "*" per character.
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// Online services for a window given none: nothing to update, no mail.
class NoOnline : public OnlineOps {
public:
    bool UpdatePopDirectory(bool) override { return false; }
    bool CheckNewMail() override { return false; }
    bool httpBusy() const override { return false; }
};

// "MS Sans Serif" 8 point where it exists; elsewhere a sans font of about
// that size, made small enough for the labels to fit their places (they were
// laid out for that font's narrow letters).
QFont windowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    const std::pair<const char*, int> labels[] = {
        {"Usu\xe1rio", 36}, {"Senha", 31}, {"Cidade para onde est\xe1 ligando", 144}, {"Tel. suporte", 56}};
    // Tries 11, 10 and then 9 pixels, and stops at the first size where every label's advance is
    // at most its given width; if none fits, 9 px stays.
    for (int px = 11; px >= 9; --px) {
        font.setPixelSize(px);
        const QFontMetrics m(font);
        bool fits = true;
        for (const auto& [label, width] : labels) fits = fits && m.horizontalAdvance(q(label)) <= width;
        if (fits) break;
    }
    return font;
}

std::optional<std::string> recordBytes(const QString& s) {
    std::optional<std::string> bytes = text::toCp1252(s);
    // Returns nullopt for text that does not convert or is longer than 79 bytes; Windows-1252 uses
    // one byte per character, so this equals the character limit.
    if (bytes && bytes->size() > static_cast<std::size_t>(kFieldLimit)) return std::nullopt;
    return bytes;
}

}  // namespace

TfrmDisca::TfrmDisca(DialWindowDeps deps, QWidget* parent)
    : QWidget(parent),
      deps_(std::move(deps)),
      log_(std::make_shared<LogChannel>()),
      pops_(deps_.programFolder + "keopops.ini") {
    // Missing hooks get defaults here, so later code calls terminate, showMessage,
    // showConfigDialog and defaultConnectionName without null checks.
    if (!deps_.terminate) deps_.terminate = [] { QCoreApplication::quit(); };
    if (!deps_.showMessage)
        deps_.showMessage = [this](const QString& text) {
            QMessageBox box(QMessageBox::NoIcon, q(kApplicationTitle), text, QMessageBox::Ok, this);
            box.exec();
        };
    if (!deps_.showConfigDialog) deps_.showConfigDialog = &ShowConfigDialog;
    if (!deps_.defaultConnectionName) deps_.defaultConnectionName = &DefaultConnectionName;
    // Attached before set-up, so lines posted while FormCreate runs already reach the window
    // instead of being dropped.
    log_->attach(this);
    initDialerResources();
    buildControls();
    FormCreate();
}

TfrmDisca::~TfrmDisca() {
    // Detached first, so posts from other threads become no-ops before the widgets go away.
    log_->detach();
    tmControla_.stop();
    tmImg_.stop();
}

void TfrmDisca::buildControls() {
    setObjectName("frmDisca");
    setWindowTitle(q(kApplicationTitle));
    setWindowIcon(QIcon(kWindowIcon));
    // A single fixed border with only the close button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The fixed size matches the absolute geometry given to each control below.
    setFixedSize(428, 295);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setFont(windowFont());

    auto label = [this](const char* name, const char* text, QRect r) {
        auto* l = new QLabel(q(text), this);
        l->setObjectName(name);
        l->setGeometry(r);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(p);
        return l;
    };
    auto bevel = [this](const char* name, QRect r, bool box) {
        auto* f = new QFrame(this);
        f->setObjectName(name);
        f->setGeometry(r);
        f->setFrameShape(box ? QFrame::Box : QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        return f;
    };
    auto button = [this](const char* name, const char* text, QRect r, const char* hint) {
        auto* b = new QPushButton(q(text), this);
        b->setObjectName(name);
        b->setGeometry(r);
        b->setAutoDefault(true);  // Enter on a focused button presses it
        if (hint) b->setToolTip(q(hint));
        return b;
    };
    auto buttonFace = [](QWidget* w) {
        QPalette p = w->palette();
        // Paints the field's base in the button colour so read-only boxes blend with the window
        // face.
        p.setColor(QPalette::Base, p.color(QPalette::Button));
        w->setPalette(p);
    };

    Bevel3 = bevel("Bevel3", QRect(9, 13, 120, 228), true);
    imgKeo = new QLabel(this);
    imgKeo->setObjectName("imgKeo");
    imgKeo->setGeometry(10, 14, 118, 226);
    imgKeo->setScaledContents(true);
    // The idle picture stays until tmImgTimer starts cycling the animation frames.
    imgKeo->setPixmap(QPixmap(kIdlePicture));
    for (int i = 0; i < kAnimationFrames; ++i)
        frames_[static_cast<std::size_t>(i)] = QPixmap(QStringLiteral(":/BITMAP_%1").arg(i + 1));
    Bevel2 = bevel("Bevel2", QRect(144, 12, 279, 3), false);

    Label2 = label("Label2", "Usu\xe1rio", QRect(218, 28, 36, 13));
    edUsuario = new QLineEdit(this);
    edUsuario->setObjectName("edUsuario");
    edUsuario->setGeometry(260, 22, 141, 21);
    edUsuario->setValidator(new RecordTextValidator(edUsuario));

    Label4 = label("Label4", "Senha", QRect(222, 52, 31, 13));
    edSenha = new QLineEdit(this);
    edSenha->setObjectName("edSenha");
    edSenha->setGeometry(260, 48, 141, 21);
    edSenha->setEchoMode(QLineEdit::Password);
    // Owned by the window and created after the box, so it outlives the box.
    auto* stars = new StarPasswordStyle;
    stars->setParent(this);
    edSenha->setStyle(stars);
    edSenha->setValidator(new RecordTextValidator(edSenha));

    cbSenha = new QCheckBox(q("Salvar Senha"), this);
    cbSenha->setObjectName("cbSenha");
    cbSenha->setGeometry(260, 74, 97, 17);

    Label5 = label("Label5", "Cidade para onde est\xe1 ligando", QRect(154, 94, 144, 13));
    cmbCidade = new QComboBox(this);
    cmbCidade->setObjectName("cmbCidade");
    cmbCidade->setGeometry(154, 108, 201, 21);
    cmbCidade->setEditable(true);
    // Typed text never becomes a new entry, so the list holds only directory names.
    cmbCidade->setInsertPolicy(QComboBox::NoInsert);
    // What is typed is the city's name: no completion behind the user's back.
    cmbCidade->setCompleter(nullptr);
    cmbCidade->setValidator(new RecordTextValidator(cmbCidade));
    cmbCidade->setMaxVisibleItems(8);
    // Every text change, whether typed or picked, refreshes the support phone for the matching
    // city.
    connect(cmbCidade, &QComboBox::editTextChanged, this, [this] { cmbCidadeChange(); });
    // Enter in the city box presses "Discar", whatever the box would do with it.
    cmbCidade->installEventFilter(this);
    // The filter sits on both the combo and its inner line edit, since a key press may arrive at
    // either while the box is being edited.
    cmbCidade->lineEdit()->installEventFilter(this);

    Label3 = label("Label3", "Tel. suporte", QRect(154, 138, 56, 13));
    edSuporte = new QLineEdit(this);
    edSuporte->setObjectName("edSuporte");
    edSuporte->setGeometry(218, 134, 185, 21);
    edSuporte->setReadOnly(true);
    // Shows only the support number of the chosen city and never takes focus.
    edSuporte->setFocusPolicy(Qt::NoFocus);
    buttonFace(edSuporte);

    mmLog = new QPlainTextEdit(this);
    mmLog->setObjectName("mmLog");
    mmLog->setGeometry(154, 162, 249, 78);
    mmLog->setReadOnly(true);
    // The log can take focus for scrolling, but Tab still moves past it.
    mmLog->setFocusPolicy(Qt::StrongFocus);
    mmLog->setTabChangesFocus(true);
    mmLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    buttonFace(mmLog);

    Bevel1 = bevel("Bevel1", QRect(8, 254, 415, 3), false);
    btnDisca = button("btnDisca", "Discar", QRect(20, 264, 75, 25), "Disca para a operadora KEO selecionada");
    btnDisca->setDefault(true);
    btnCancela = button("btnCancela", "Cancelar", QRect(102, 264, 75, 25), "Cancela a discagem em curso");
    btnConfig = button("btnConfig", "Configurar", QRect(200, 264, 75, 25), "Configura as op\xe7\xf5" "es do discador KEO");
    btnSair = button("btnSair", "Sair", QRect(342, 264, 75, 25), nullptr);
    connect(btnDisca, &QPushButton::clicked, this, [this] { btnDiscaClick(); });
    connect(btnCancela, &QPushButton::clicked, this, [this] { btnCancelaClick(); });
    connect(btnConfig, &QPushButton::clicked, this, [this] { btnConfigClick(); });
    connect(btnSair, &QPushButton::clicked, this, [this] { btnSairClick(); });

    // The tab order puts Configurar before Discar, even though Discar sits further left.
    setTabOrder(edUsuario, edSenha);
    setTabOrder(edSenha, cbSenha);
    setTabOrder(cbSenha, cmbCidade);
    setTabOrder(cmbCidade, mmLog);
    setTabOrder(mmLog, btnConfig);
    setTabOrder(btnConfig, btnDisca);
    setTabOrder(btnDisca, btnCancela);
    setTabOrder(btnCancela, btnSair);

    // The control tick advances the controller once per second; the animation timer runs only
    // while setAnimation keeps it on.
    tmControla_.setInterval(1000);
    connect(&tmControla_, &QTimer::timeout, this, [this] { tmControlaTimer(); });
    tmImg_.setInterval(500);
    connect(&tmImg_, &QTimer::timeout, this, [this] { tmImgTimer(); });

    // Centred on the desktop.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        // Centres the window on the primary screen's available area; with no screen, the default
        // position stays.
        move(desk.center() - QPoint(width() / 2, height() / 2));
    }
}

void TfrmDisca::FormCreate() {
    // Hints on yellow, for the whole application.
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, Qt::yellow);
    tips.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(tips);
    QPalette app = QApplication::palette();
    app.setColor(QPalette::ToolTipBase, Qt::yellow);
    app.setColor(QPalette::ToolTipText, Qt::black);
    QApplication::setPalette(app);

    OnlineHooks hooks;
    hooks.playSound = [this](int kind) { PlaySoundFile(kind); };
    hooks.fillCityList = [this] { FillCityList(); };
    // Text that Windows-1252 cannot hold reaches the online services as an empty string.
    hooks.userText = [this] { return text::toCp1252(edUsuario->text()).value_or(std::string()); };
    hooks.passwordText = [this] { return text::toCp1252(edSenha->text()).value_or(std::string()); };
    if (deps_.makeOnline) online_ = deps_.makeOnline(pops_, std::move(hooks));
    // When no factory is given or it returns null, NoOnline keeps online_ non-null, since it is
    // dereferenced just below.
    if (!online_) online_ = std::make_unique<NoOnline>();

    // Loaded before the controller is built and before any show reads the fields from
    // dialerSettings().
    LoadSettings(dialerSettings(), systemRoot(), registryErrorSink());

    controller_ = std::make_unique<DialController>(ControllerDeps{
        *deps_.ras, *online_, dialerSettings(), dialNumbers_, *this, log_->lastEvent, deps_.programFolder,
        systemRoot(), [this] { return deps_.defaultConnectionName(registryErrorSink()); }});
    // The controller is put into its idle state before the first tick can reach it.
    controller_->setIdle();
    tmControla_.start();

    // UserAccessOption limits the socket to the current user.
    beacon_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&beacon_, &QLocalServer::newConnection, this, [this] {
        // A look-up only connects; nothing is read.
        while (QLocalSocket* s = beacon_.nextPendingConnection()) {
            s->abort();
            s->deleteLater();
        }
    });
    beaconRetry_.setSingleShot(true);
    beaconRetry_.setInterval(1000);
    connect(&beaconRetry_, &QTimer::timeout, this, [this] { listenAsDialerWindow(); });
    // If the name is taken, this starts beaconRetry_, which calls it again a second later until
    // listening succeeds.
    listenAsDialerWindow();
}

void TfrmDisca::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, e.g. restoring from minimised; only shows
    // requested by the program reload the form.
    if (!event->spontaneous()) FormShow();
}

void TfrmDisca::FormShow() {
    pops_.LoadPopDirectory();
    DialerSettings& s = dialerSettings();
    edUsuario->setText(text::fromCp1252(s.userName.view()));
    edSenha->setText(text::fromCp1252(s.password.view()));
    // The flag is stored as the character '1'; any other value leaves the box unticked.
    cbSenha->setChecked(s.savePassword == '1');
    FillCityList();
    edSuporte->setText(text::fromCp1252(pops_.ReadPopField(s.cityKey.view(), "Sup")));
    ResetControls();
    // Auto-dial happens only on the first show; firstShow_ is cleared either way, so later shows
    // never dial by themselves.
    if (firstShow_ && s.autoDialAtStart == 'S') {
        firstShow_ = false;
        StartDialing();
    }
    firstShow_ = false;
}

void TfrmDisca::FillCityList() {
    // Filling the list is not a change of city by the user.
    const QSignalBlocker quiet(cmbCidade);
    cmbCidade->clear();
    for (const std::string& name : pops_.popNames()) cmbCidade->addItem(text::fromCp1252(name));
    const std::string stored = pops_.PopNameOfKey(dialerSettings().cityKey.view());
    // Matches the stored key's name without regard to case; with no match there is no selection
    // and the edit text is emptied.
    int found = -1;
    for (int i = 0; i < static_cast<int>(pops_.popNames().size()); ++i) {
        if (text::equalsNoCase(pops_.popNames()[static_cast<std::size_t>(i)], stored)) {
            found = i;
            break;
        }
    }
    cmbCidade->setCurrentIndex(found);
    if (found < 0) cmbCidade->setEditText(QString());
}

void TfrmDisca::cmbCidadeChange() {
    // Text that cannot be converted is looked up as kNotFound instead.
    const std::string name = text::toCp1252(cmbCidade->currentText()).value_or(std::string(kNotFound));
    edSuporte->setText(text::fromCp1252(pops_.ReadPopField(pops_.PopKeyOfName(name), "Sup")));
}

void TfrmDisca::ResetControls() {
    btnDisca->setEnabled(true);
    btnCancela->setEnabled(false);
    // Configurar stays disabled for the whole session when the start was a lone "-D".
    btnConfig->setEnabled(!deps_.configDisabled);
    btnSair->setEnabled(true);
    edUsuario->setReadOnly(false);
    edSenha->setReadOnly(false);
    cbSenha->setEnabled(true);
    cmbCidade->setEnabled(true);
}

// While a run is active only Cancelar is usable, and the fields are locked.
void TfrmDisca::setDialRunControls() {
    btnDisca->setEnabled(false);
    btnCancela->setEnabled(true);
    btnConfig->setEnabled(false);
    btnSair->setEnabled(false);
    edUsuario->setReadOnly(true);
    edSenha->setReadOnly(true);
    cbSenha->setEnabled(false);
    cmbCidade->setEnabled(false);
}

void TfrmDisca::message(const std::string& cp1252Text) { deps_.showMessage(text::fromCp1252(cp1252Text)); }

RegistryErrorSink TfrmDisca::registryErrorSink() {
    return [this](const std::string& text) { deps_.showMessage(text::fromCp1252(text)); };
}

// On an empty field, shows the message and puts focus there so the user lands on what is missing.
bool TfrmDisca::checkFilled(QWidget* control, bool filled, const char* cp1252Message) {
    if (filled) return true;
    message(cp1252Message);
    control->setFocus(Qt::OtherFocusReason);
    return false;
}

void TfrmDisca::StartDialing() {
    DialerSettings& s = dialerSettings();
    // Without a configured dial-up entry, the fields are not even checked.
    if (s.dialUpEntry.empty()) {
        message(kNoDialUpEntry);
        return;
    }
    // The checks run in the order user, city, password, and only the first empty field is
    // reported.
    if (!checkFilled(edUsuario, !edUsuario->text().isEmpty(), kUserMissing)) return;
    if (!checkFilled(cmbCidade, !cmbCidade->currentText().isEmpty(), kCityMissing)) return;
    if (!checkFilled(edSenha, !edSenha->text().isEmpty(), kPasswordMissing)) return;

    // The boxes refuse what the record cannot hold; this only guards text set
    // behind their back.
    const auto user = recordBytes(edUsuario->text());
    const auto password = recordBytes(edSenha->text());
    const auto city = text::toCp1252(cmbCidade->currentText());
    // A value the record refuses leaves focus on its field without a message.
    if (!user || !s.userName.assign(*user)) {
        edUsuario->setFocus();
        return;
    }
    if (!password || !s.password.assign(*password)) {
        edSenha->setFocus();
        return;
    }
    // A key too long for the record names no city, like one that is not listed.
    if (!s.cityKey.assign(pops_.PopKeyOfName(city.value_or(std::string(kNotFound))))) s.cityKey.assign(kNotFound);

    // Saved before the active-connection check, so the fields and the password choice are kept
    // even when no run starts.
    SaveSettings(s, cbSenha->isChecked(), registryErrorSink());

    // When a connection is already active, the notice is logged and the controls stay as they
    // were.
    if (deps_.ras->ConnectionActive()) {
        LogStatus(0, kAlreadyActive);
        return;
    }
    setDialRunControls();
    // Lines still queued are flushed before the clear, so output from earlier events does not show
    // up in the new run's log.
    flushLog();
    mmLog->clear();
    // Fills dialNumbers_, the same object given to the controller in FormCreate, just before the
    // run starts.
    ComposeDialNumbers(pops_, s.cityKey.view(), s, dialNumbers_);
    controller_->startRun();
}

void TfrmDisca::btnDiscaClick() { StartDialing(); }

void TfrmDisca::btnCancelaClick() { controller_->cancel(); }

void TfrmDisca::btnConfigClick() {
    ConfigDeps config;
    config.ras = deps_.ras;
    config.online = online_.get();
    config.savePasswordTicked = [this] { return cbSenha->isChecked(); };
    config.programFolder = deps_.programFolder;
    deps_.showConfigDialog(this, config);
}

void TfrmDisca::btnSairClick() { deps_.terminate(); }

void TfrmDisca::closeEvent(QCloseEvent* event) {
    // The close is accepted and the terminate hook runs, which by default quits the event loop.
    event->accept();
    deps_.terminate();
}

// "Discar" is the default button: Enter anywhere presses it while enabled.
bool TfrmDisca::pressDefaultButton(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    // Enter is consumed even while Discar is disabled, so the city box never acts on it during a
    // run.
    if (btnDisca->isEnabled() && btnDisca->isVisible()) btnDisca->click();
    event->accept();
    return true;
}

void TfrmDisca::keyPressEvent(QKeyEvent* event) {
    if (!pressDefaultButton(event)) QWidget::keyPressEvent(event);
}

bool TfrmDisca::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses aimed at the city box or its line edit are redirected; everything else
    // takes the default route.
    if (event->type() == QEvent::KeyPress && (watched == cmbCidade || watched == cmbCidade->lineEdit()))
        return pressDefaultButton(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

void TfrmDisca::tmImgTimer() {
    // Wraps from the last frame back to 0. shownFrame_ is one-based, matching the resource
    // numbering.
    frameNumber_ = (frameNumber_ + 1) % kAnimationFrames;
    imgKeo->setPixmap(frames_[static_cast<std::size_t>(frameNumber_)]);
    shownFrame_ = frameNumber_ + 1;
}

void TfrmDisca::tmControlaTimer() { controller_->ControlStep(); }

void TfrmDisca::setAnimation(bool on) {
    // Starts or stops only on a change, so repeated calls do not restart the 500 ms interval.
    if (on && !tmImg_.isActive()) tmImg_.start();
    if (!on && tmImg_.isActive()) tmImg_.stop();
}

void TfrmDisca::LogStatus(std::int32_t code, const std::string& text) {
    // The code is stored even when the text is empty, but an empty text posts no line.
    log_->lastEvent.store(code);
    if (!text.empty()) log_->post(text);
}

void TfrmDisca::appendLog(const std::string& line) { log_->post(line); }

// Captures the channel by shared_ptr rather than the window, so calls made after the window is
// gone still store the code, while post drops the line.
StatusSink TfrmDisca::statusSink() {
    std::shared_ptr<LogChannel> channel = log_;
    return [channel](std::int32_t code, const std::string& text) {
        channel->lastEvent.store(code);
        if (!text.empty()) channel->post(text);
    };
}

std::int32_t TfrmDisca::lastEvent() const { return log_->lastEvent.load(); }

void TfrmDisca::flushLog() {
    // Runs from the queued call that post schedules, and directly from StartDialing.
    for (const std::string& line : log_->take()) mmLog->appendPlainText(text::fromCp1252(line));
}

void TfrmDisca::PlaySoundFile(int kind) {
    // Any kind other than 1 or 2 plays nothing.
    if (kind == 1) keo::sound::playFile(deps_.programFolder + "KEO.wav");
    if (kind == 2) keo::sound::playFile(deps_.programFolder + "EMail.wav");
}

void TfrmDisca::terminate() {
    // The control tick is stopped first, so no further step runs while the application quits.
    tmControla_.stop();
    deps_.terminate();
}

void TfrmDisca::ReleaseInstanceLock() {
    // Without a release hook, this does nothing.
    if (deps_.releaseInstanceLock) deps_.releaseInstanceLock();
}

void TfrmDisca::listenAsDialerWindow() {
    const QString name = dialerWindowServerName();
    if (beacon_.listen(name)) return;
    // Listening failed, yet nobody answers on the name, so a leftover socket holds it; it is
    // removed and listening is tried once more.
    if (!dialerWindowExists()) {
        // A socket left by a dialer that did not end cleanly.
        QLocalServer::removeServer(name);
        if (beacon_.listen(name)) return;
    }
    // Another dialer window (a "-Z" start) has the name: take it over when it goes.
    beaconRetry_.start();
}

bool TfrmDisca::listeningAsDialerWindow() const { return beacon_.isListening(); }

}  // namespace keo::dialer
