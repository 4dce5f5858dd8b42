/*
 * Drives the dialer main window through its public controls and handlers, with a fake
 * remote-access layer, fresh registry and runtime folders, and injected callbacks that count
 * terminations and lock releases and collect message texts instead of quitting or opening modal
 * boxes. Each test saves settings to the registry with configured(), then open() builds the
 * window, whose first show loads those settings and the POP list from keopops.ini in the program
 * folder. Controller ticks are made by calling tmControlaTimer() directly, so each step of a dial
 * run happens when the test chooses. Lines reported through the status sink reach the log box only
 * after flushLog() or once the event loop runs.
 */
#include "dialer/shell/main_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <chrono>
#include <map>
#include <thread>

#include "dialer/shell/instance.h"
#include "platform/registry/registry.h"
#include "platform/sound/sound.h"
#include "platform/text/cp1252.h"
#include "tests/support/test_support.h"

// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace keo::dialer {
namespace {

using namespace std::chrono_literals;

// Turns a Windows-1252 literal into the QString the widgets show, so expected texts are written in
// the same bytes as the settings and the POP file.
QString q(const char* cp1252) { return text::fromCp1252(cp1252); }

// Stands in for the remote-access layer: records each dial as "entry|phone", keeps the status sink
// it was handed so a test can report through it, counts hang-ups, and reports a connection as
// active only when a test sets active.
class FakeRas : public RemoteAccess {
public:
    bool ConnectionActive() override { return active; }
    // The user name and password are ignored; only the phonebook entry and the phone number, which
    // already carries the dial-mode prefix, are recorded.
    bool DialEntry(const std::string& entry, const std::string&, const std::string&, const std::string& phone,
                   StatusSink sink) override {
        dials.push_back(entry + "|" + phone);
        // Keeps only the latest sink, replacing any earlier one.
        this->sink = std::move(sink);
        return true;
    }
    void HangUp() override { ++hangUps; }
    bool OwnConnectionUp() override { return true; }
    // No program is started and no entries are listed; both calls return zero.
    std::uint32_t StartProgram(const std::string&) override { return 0; }
    int ListDialUpEntries(std::vector<std::string>&) override { return 0; }

    // Set by a test before dialing to make the window refuse the dial.
    bool active = false;
    std::vector<std::string> dials;
    int hangUps = 0;
    StatusSink sink;
};

// Windows-1252 bytes, as the provider ships it.
const char* const kPops =
    "[***]\r\nnome=Tue, 01 Feb 2000 10:00:00 GMT\r\n"
    "[SP]\r\nNome=S\xe3o Paulo\r\nSup=(11) 3000-1000\r\nDdd=11\r\nTEL1=30001111\r\nTEL2=30002222\r\n"
    "[spx]\r\nNome=s\xe3o paulo\r\nSup=(11) 9999-0000\r\nTEL1=39990000\r\n"
    "[RJ]\r\nNome=Rio de Janeiro\r\nSup=(21) 2000-1000\r\nDdd=21\r\nTEL1=20001111\r\n"
    "[POA]\r\nNome=Porto Alegre\r\n";

// The temporary folders are declared before the ScopedEnv members, so they already exist when the
// environment variables are pointed at them.
class MainWindowTest : public ::testing::Test {
protected:
    // Gives each test an empty registry and its own runtime folder, clears the global settings and
    // system root the window reads, and writes the POP file where the window looks for it.
    MainWindowTest()
        : registryEnv_("KEO_REGISTRY_DIR", (registryDir_.path()).string()),
          runtimeEnv_("XDG_RUNTIME_DIR", runtimeDir_.path().string()) {
        // dialerSettings() is shared global state; resetting it keeps one test's loaded settings
        // from leaking into the next.
        dialerSettings() = DialerSettings{};
        systemRoot().clear();
        test::writeFile(programDir_ / "keopops.ini", kPops);
    }
    // The window is destroyed first, while the settings and sound observer it may touch still
    // exist; then both are reset for the next test.
    ~MainWindowTest() override {
        window_.reset();
        dialerSettings() = DialerSettings{};
        keo::sound::setObserver(nullptr);
    }

    // The settings a subscriber would have after configuring the dialer, in
    // the registry where the window loads them from.
    static void configured(const char* user = "maria", const char* password = "segredo", const char* city = "SP",
                           char autoDial = 'N') {
        // Saves the phonebook entry "KEO", two attempts and dial mode 'T'; the 'T' appears as the
        // prefix of dialed numbers, as in "T30001111".
        DialerSettings s;
        s.userName.assign(user);
        s.password.assign(password);
        s.cityKey.assign(city);
        s.dialUpEntry.assign("KEO");
        s.attempts.assign("2");
        s.dialMode = 'T';
        s.useDefaultConnection = 'N';
        s.autoDialAtStart = autoDial;
        // The second argument asks for the password to be saved only when one is given, so an
        // empty password is left unsaved; any registry error fails the test.
        ASSERT_TRUE(SaveSettings(s, *password != '\0', [](const std::string& e) { FAIL() << e; }));
        // Clears the in-memory copy so the window must load the settings back from the registry,
        // as at program start.
        dialerSettings() = DialerSettings{};
    }

    // Builds the window with callbacks that only record: terminate and releaseInstanceLock bump
    // counters, showMessage collects texts, and the config dialog stores its owner and deps and
    // then runs duringConfig_ if a test set one. Showing triggers the first-show loading and a
    // possible automatic dial.
    TfrmDisca& open(bool configDisabled = false, bool show = true) {
        DialWindowDeps deps;
        deps.ras = &ras_;
        deps.programFolder = programDir_.path().string() + "/";
        deps.configDisabled = configDisabled;
        deps.releaseInstanceLock = [this] { ++releases_; };
        deps.terminate = [this] { ++terminations_; };
        deps.showMessage = [this](const QString& text) { messages_.push_back(text); };
        deps.showConfigDialog = [this](QWidget* owner, const ConfigDeps& config) {
            configOwner_ = owner;
            configDeps_ = config;
            if (duringConfig_) duringConfig_();
        };
        // A fixed default connection name, so no real lookup is made.
        deps.defaultConnectionName = [](const RegistryErrorSink&) { return std::string("Padr\xe3o"); };
        window_ = std::make_unique<TfrmDisca>(std::move(deps));
        if (show) window_->show();
        return *window_;
    }

    // Flushes pending reports first so lines from the status sink are included, then splits on
    // newlines, drops empty pieces and converts each back to Windows-1252; a line that cannot be
    // converted becomes "?".
    std::vector<std::string> logLines() {
        window_->flushLog();
        std::vector<std::string> out;
        const QStringList lines = window_->mmLog->toPlainText().split('\n', Qt::SkipEmptyParts);
        for (const QString& l : lines) out.push_back(text::toCp1252(l).value_or("?"));
        return out;
    }

    // The user name stored in the registry, as a fresh load sees it.
    static std::string storedUser() {
        // A fresh settings object rather than dialerSettings(), so the result shows what reached
        // the registry, not what the window holds in memory.
        DialerSettings fresh;
        std::string root;
        LoadSettings(fresh, root, nullptr);
        return fresh.userName.str();
    }

    // Idle: only "Cancelar" is disabled and the text fields are editable; "Configurar" follows
    // whether the window was started with -D.
    void expectIdle(TfrmDisca& w, bool configEnabled = true) {
        EXPECT_TRUE(w.btnDisca->isEnabled());
        EXPECT_FALSE(w.btnCancela->isEnabled());
        EXPECT_EQ(w.btnConfig->isEnabled(), configEnabled);
        EXPECT_TRUE(w.btnSair->isEnabled());
        EXPECT_FALSE(w.edUsuario->isReadOnly());
        EXPECT_FALSE(w.edSenha->isReadOnly());
        EXPECT_TRUE(w.cbSenha->isEnabled());
        EXPECT_TRUE(w.cmbCidade->isEnabled());
    }
    // The mirror of idle: only "Cancelar" can be pressed, and the user and password fields become
    // read-only rather than disabled, so they still take focus.
    void expectDialRun(TfrmDisca& w) {
        EXPECT_FALSE(w.btnDisca->isEnabled());
        EXPECT_TRUE(w.btnCancela->isEnabled());
        EXPECT_FALSE(w.btnConfig->isEnabled());
        EXPECT_FALSE(w.btnSair->isEnabled());
        EXPECT_TRUE(w.edUsuario->isReadOnly());
        EXPECT_TRUE(w.edSenha->isReadOnly());
        EXPECT_FALSE(w.cbSenha->isEnabled());
        EXPECT_FALSE(w.cmbCidade->isEnabled());
    }

    test::TempDir registryDir_;
    test::TempDir runtimeDir_;
    test::TempDir programDir_;
    test::ScopedEnv registryEnv_;
    test::ScopedEnv runtimeEnv_;
    FakeRas ras_;
    std::unique_ptr<TfrmDisca> window_;
    std::vector<QString> messages_;
    int releases_ = 0;
    int terminations_ = 0;
    QWidget* configOwner_ = nullptr;
    ConfigDeps configDeps_;
    std::function<void()> duringConfig_;
};

TEST_F(MainWindowTest, LayoutTextsAndHints) {
    TfrmDisca& w = open();
    EXPECT_EQ(w.windowTitle(), q("Discador KEO"));
    // Equal minimum and maximum sizes mean the window cannot be resized from 428 by 295.
    EXPECT_EQ(w.size(), QSize(428, 295));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.windowIcon().isNull());

    struct Control {
        QWidget* widget;
        QRect place;
        QString text;
    };
    const std::vector<Control> controls = {
        {w.Bevel3, {9, 13, 120, 228}, {}},
        {w.imgKeo, {10, 14, 118, 226}, {}},
        {w.Bevel2, {144, 12, 279, 3}, {}},
        {w.Label2, {218, 28, 36, 13}, q("Usu\xe1rio")},
        {w.edUsuario, {260, 22, 141, 21}, {}},
        {w.Label4, {222, 52, 31, 13}, q("Senha")},
        {w.edSenha, {260, 48, 141, 21}, {}},
        {w.cbSenha, {260, 74, 97, 17}, q("Salvar Senha")},
        {w.Label5, {154, 94, 144, 13}, q("Cidade para onde est\xe1 ligando")},
        {w.cmbCidade, {154, 108, 201, 21}, {}},
        {w.Label3, {154, 138, 56, 13}, q("Tel. suporte")},
        {w.edSuporte, {218, 134, 185, 21}, {}},
        {w.mmLog, {154, 162, 249, 78}, {}},
        {w.Bevel1, {8, 254, 415, 3}, {}},
        {w.btnDisca, {20, 264, 75, 25}, q("Discar")},
        {w.btnCancela, {102, 264, 75, 25}, q("Cancelar")},
        {w.btnConfig, {200, 264, 75, 25}, q("Configurar")},
        {w.btnSair, {342, 264, 75, 25}, q("Sair")},
    };
    // A label's text is compared only where one is expected; a button's text is compared every
    // time.
    for (const auto& c : controls) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        EXPECT_EQ(c.widget->geometry(), c.place);
        if (auto* l = qobject_cast<QLabel*>(c.widget); l && !c.text.isEmpty()) {
            EXPECT_EQ(l->text(), c.text);
        }
        if (auto* b = qobject_cast<QAbstractButton*>(c.widget)) {
            EXPECT_EQ(b->text(), c.text);
        }
    }
    EXPECT_EQ(w.btnDisca->toolTip(), q("Disca para a operadora KEO selecionada"));
    EXPECT_EQ(w.btnCancela->toolTip(), q("Cancela a discagem em curso"));
    EXPECT_EQ(w.btnConfig->toolTip(), q("Configura as op\xe7\xf5" "es do discador KEO"));
    EXPECT_TRUE(w.btnSair->toolTip().isEmpty());
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), QColor(Qt::yellow));
    EXPECT_TRUE(w.btnDisca->isDefault());
    EXPECT_EQ(w.edSenha->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.edSenha->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, w.edSenha), '*');
    EXPECT_TRUE(w.edSuporte->isReadOnly());
    EXPECT_EQ(w.edSuporte->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(w.mmLog->isReadOnly());
    EXPECT_TRUE(w.cmbCidade->isEditable());
    // The controller timer ticks every second from the start, while the half-second animation
    // timer waits for a dial.
    EXPECT_EQ(w.tmControla().interval(), 1000);
    EXPECT_TRUE(w.tmControla().isActive());
    EXPECT_EQ(w.tmImg().interval(), 500);
    EXPECT_FALSE(w.tmImg().isActive());
    EXPECT_EQ(w.shownFrame(), 0);
}

TEST_F(MainWindowTest, TabOrderRunsThroughTheFieldsThenTheButtons) {
    configured();
    TfrmDisca& w = open();
    // Tab moves focus only in an active window, so the test waits for activation before tabbing.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto tabThrough = [&w] {
        w.edUsuario->setFocus();
        std::vector<QString> order;
        for (int i = 0; i < 10; ++i) {
            QWidget* f = QApplication::focusWidget();
            if (!f) break;
            // The city box's text field stands for the box.
            if (qobject_cast<QComboBox*>(f->parentWidget())) f = f->parentWidget();
            order.push_back(f->objectName());
            // Sends Tab to the real focus widget, not to the parent substituted for naming.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return order;
    };
    // Idle: "Cancelar" is disabled, so Tab passes it by.
    EXPECT_EQ(tabThrough(), (std::vector<QString>{"edUsuario", "edSenha", "cbSenha", "cmbCidade", "mmLog",
                                                  "btnConfig", "btnDisca", "btnSair", "edUsuario", "edSenha"}));
    // During a dial run only the read-only fields, the log and "Cancelar" remain.
    w.btnDisca->click();
    // Only four stops remain, so ten steps wrap around the cycle twice.
    EXPECT_EQ(tabThrough(), (std::vector<QString>{"edUsuario", "edSenha", "mmLog", "btnCancela", "edUsuario",
                                                  "edSenha", "mmLog", "btnCancela", "edUsuario", "edSenha"}));
}

// A non-empty password is saved, so it comes back with the box ticked. The list holds one item per
// POP section after the header, four here, and the support field shows the [SP] number.
TEST_F(MainWindowTest, FirstShowFillsTheFieldsFromTheSettings) {
    configured("jo\xe3o", "s\xe9nha");
    TfrmDisca& w = open();
    EXPECT_EQ(w.edUsuario->text(), q("jo\xe3o"));
    EXPECT_EQ(w.edSenha->text(), q("s\xe9nha"));
    EXPECT_TRUE(w.cbSenha->isChecked());
    EXPECT_EQ(w.cmbCidade->count(), 4);
    EXPECT_EQ(w.cmbCidade->itemText(1), q("s\xe3o paulo"));
    EXPECT_EQ(w.edSuporte->text(), "(11) 3000-1000");
    expectIdle(w);
    EXPECT_EQ(w.controller().state(), dsIdle);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainWindowTest, StoredCityIsSelectedIgnoringCase) {
    struct Case {
        const char* cityKey;
        int index;
        QString text;
    } cases[] = {
        // "spx" is named "são paulo": the first name equal to it without regard
        // to case is "São Paulo", so that item is selected.
        {"spx", 0, q("S\xe3o Paulo")},
        {"RJ", 2, q("Rio de Janeiro")},
        {"rj", -1, QString()},  // keys match exactly: no city
        {"", -1, QString()},
    };
    // Each case saves new settings and opens a fresh window in place of the previous one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cityKey);
        configured("maria", "segredo", c.cityKey);
        TfrmDisca& w = open();
        EXPECT_EQ(w.cmbCidade->currentIndex(), c.index);
        EXPECT_EQ(w.cmbCidade->currentText(), c.text);
    }
}

// The checks run in a fixed order: phonebook entry, user, city, password. Only the first failure
// gives a message and moves focus to its field; the missing entry has no field, so focus stays
// where it was.
TEST_F(MainWindowTest, ChecksStopAtTheFirstEmptyFieldAndFocusIt) {
    struct Case {
        const char* name;
        const char* entry;
        QString user, city, password;
        QString message;
        const char* focus;  // nullptr: focus unchanged
    } cases[] = {
        {"no phonebook entry", "", "maria", q("S\xe3o Paulo"), "x",
         q("Nenhuma conex\xe3o Dial-Up ativada, entre em configurar/conex\xe3o e selecione uma conex\xe3o."),
         nullptr},
        {"all empty", "KEO", "", "", "", q("Usu\xe1rio deve ser definido."), "edUsuario"},
        {"city and password empty", "KEO", "maria", "", "", q("Selecione a operadora KEO mais proxima."),
         "cmbCidade"},
        {"password empty", "KEO", " ", q("S\xe3o Paulo"), "", q("Digite sua senha."), "edSenha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configured("", "", "");
        TfrmDisca& w = open();
        // Set after loading, because the check reads the global settings rather than a copy taken
        // at open.
        dialerSettings().dialUpEntry.assign(c.entry);
        w.edUsuario->setText(c.user);
        w.cmbCidade->setEditText(c.city);
        w.edSenha->setText(c.password);
        // Focus starts on "Sair", so the expected focus shows whether the failed check moved it.
        w.btnSair->setFocus();
        messages_.clear();
        w.btnDisca->click();
        EXPECT_EQ(messages_, std::vector<QString>{c.message});
        EXPECT_EQ(w.focusWidget()->objectName(), c.focus ? QString(c.focus) : QString("btnSair"));
        EXPECT_EQ(w.controller().state(), dsIdle);
        expectIdle(w);
        // A refused dial saves nothing, so the stored user stays empty.
        EXPECT_EQ(storedUser(), "");  // nothing saved
    }
}

TEST_F(MainWindowTest, AcceptedDialSavesComposesAndEntersTheDialRun) {
    configured();
    TfrmDisca& w = open();
    // A line logged before the dial, to show that the run clears the log.
    w.LogStatus(0, "old line");
    w.edUsuario->setText(" ");  // a space is a user name
    w.btnDisca->click();
    EXPECT_TRUE(messages_.empty());
    // Saving happens at the click, before any dialing, and keeps the single space as typed.
    EXPECT_EQ(storedUser(), " ");
    expectDialRun(w);
    EXPECT_TRUE(logLines().empty());  // the log starts empty for each run
    EXPECT_EQ(w.controller().state(), dsDialNext);
    // [SP] has TEL1 and TEL2, so two numbers, the second at index 1.
    EXPECT_EQ(w.dialNumbers().count, 2);
    EXPECT_EQ(w.dialNumbers().at(1), "30002222");

    // One tick makes the controller dial the first number, log it and start the animation.
    w.tmControlaTimer();
    EXPECT_EQ(ras_.dials, std::vector<std::string>{"KEO|T30001111"});
    EXPECT_EQ(logLines(), std::vector<std::string>{"Discando (1/4) 30001111"});
    EXPECT_TRUE(w.tmImg().isActive());

    // The click logs the cancel and resets the last event to 0; the next tick hangs up, the one
    // after still shows the run, the third returns to idle and the fourth stops the animation.
    // Cancelling never ends the program.
    w.btnCancela->click();
    EXPECT_EQ(logLines().back(), "Conex\xe3o cancelada");
    EXPECT_EQ(w.lastEvent(), 0);
    w.tmControlaTimer();
    EXPECT_EQ(ras_.hangUps, 1);
    w.tmControlaTimer();
    expectDialRun(w);
    w.tmControlaTimer();
    expectIdle(w);
    w.tmControlaTimer();
    EXPECT_FALSE(w.tmImg().isActive());
    EXPECT_EQ(terminations_, 0);
}

// The settings are saved before the active-connection check, so the new user is stored although no
// dial starts; the refusal goes to the log, not to a message box.
TEST_F(MainWindowTest, ActiveConnectionRefusesTheDialAfterSaving) {
    configured();
    ras_.active = true;
    TfrmDisca& w = open();
    w.edUsuario->setText("outro");
    w.btnDisca->click();
    EXPECT_EQ(storedUser(), "outro");
    EXPECT_EQ(logLines(), std::vector<std::string>{"Conex\xe3o j\xe1 est\xe1 ativa"});
    EXPECT_EQ(w.controller().state(), dsIdle);
    expectIdle(w);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainWindowTest, EnterPressesDiscarWhileItIsEnabled) {
    configured("", "", "");
    TfrmDisca& w = open();
    // With the entry set, the first failing check is the empty user, so each Enter gives exactly
    // that message.
    dialerSettings().dialUpEntry.assign("KEO");
    // The check box is included: Enter on it presses "Discar" as well.
    QWidget* targets[] = {w.edUsuario, w.edSenha, w.cmbCidade->lineEdit(), w.cbSenha};
    for (QWidget* target : targets) {
        SCOPED_TRACE(target->objectName().toStdString());
        messages_.clear();
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(messages_, std::vector<QString>{q("Usu\xe1rio deve ser definido.")});
    }
    messages_.clear();
    // The keypad Enter key works like Return.
    QTest::keyClick(w.edSenha, Qt::Key_Enter);
    EXPECT_EQ(messages_.size(), 1u);

    // During a dial run "Discar" is disabled: Enter does nothing.
    w.edUsuario->setText("maria");
    w.cmbCidade->setEditText(q("Rio de Janeiro"));
    w.edSenha->setText("x");
    messages_.clear();
    QTest::keyClick(w.edSenha, Qt::Key_Return);
    ASSERT_EQ(w.controller().state(), dsDialNext);
    EXPECT_TRUE(messages_.empty());
    // After the tick the run is dialing; Enter now finds "Discar" disabled, so there is still one
    // dial and no message.
    w.tmControlaTimer();
    QTest::keyClick(w.edUsuario, Qt::Key_Return);
    EXPECT_EQ(ras_.dials.size(), 1u);
    EXPECT_EQ(w.controller().state(), dsDialing);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainWindowTest, TypingACityShowsItsSupportNumberAtEveryKeystroke) {
    TfrmDisca& w = open();
    QLineEdit* edit = w.cmbCidade->lineEdit();
    edit->setFocus();
    std::vector<QString> seen;
    const QString typed = q("Rio de Janeiro");
    for (const QChar ch : typed) {
        // One key at a time, so the support field is read after each keystroke and not only at the
        // end.
        QTest::keyClicks(edit, QString(ch));
        seen.push_back(w.edSuporte->text());
    }
    EXPECT_EQ(w.cmbCidade->currentText(), typed);
    EXPECT_EQ(seen.back(), "(21) 2000-1000");
    EXPECT_EQ(seen[seen.size() - 2], "*");  // "Rio de Janeir" names no city
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(w.edSuporte->text(), "*");
    // Choosing an item works the same; the city itself is stored only by "Discar".
    w.cmbCidade->setCurrentIndex(0);
    EXPECT_EQ(w.edSuporte->text(), "(11) 3000-1000");
    w.cmbCidade->setCurrentIndex(3);
    EXPECT_EQ(w.edSuporte->text(), "*");  // Porto Alegre has no "Sup"
    // Changing the city only updates the support field; the stored city key stays empty until a
    // dial.
    EXPECT_TRUE(dialerSettings().cityKey.empty());
}

TEST_F(MainWindowTest, BoxesRefuseTextTheSettingsCannotHold) {
    TfrmDisca& w = open();
    // 79 characters is the longest text each box accepts.
    const QString fits(79, 'a');
    for (QLineEdit* box : {w.edUsuario, w.edSenha, w.cmbCidade->lineEdit()}) {
        SCOPED_TRACE(box->objectName().toStdString());
        box->clear();
        box->insert(fits);
        EXPECT_EQ(box->text(), fits);
        QTest::keyClicks(box, "b");  // the 80th character is refused
        EXPECT_EQ(box->text(), fits);
        box->clear();
        // Too long a paste is refused whole rather than cut to fit.
        box->insert(QString(100, 'c'));  // a paste that is too long is refused whole
        EXPECT_EQ(box->text(), QString());
        box->insert(q("a\xe7\xe3o \x80"));  // accents and the euro sign are Windows-1252
        EXPECT_EQ(box->text(), q("a\xe7\xe3o \x80"));
        // Neither insert changes the text: these characters have no Windows-1252 byte.
        box->insert(QString::fromUtf8("\xc4\x80"));  // U+0100 is not
        box->insert(QString::fromUtf8("\xf0\x9f\x98\x80"));
        EXPECT_EQ(box->text(), q("a\xe7\xe3o \x80"));
    }
}

TEST_F(MainWindowTest, AnimationRunsTwoThreeFourFiveOneAndContinuesInTheNextRun) {
    configured();
    TfrmDisca& w = open();
    auto frameShows = [&w](int n) {
        // Compares the shown picture with the resource of the same number.
        return w.imgKeo->pixmap().toImage() == QPixmap(QString(":/BITMAP_%1").arg(n)).toImage();
    };
    w.btnDisca->click();
    w.tmControlaTimer();
    ASSERT_TRUE(w.tmImg().isActive());
    std::vector<int> frames;
    for (int i = 0; i < 6; ++i) {
        w.tmImgTimer();
        frames.push_back(w.shownFrame());
        EXPECT_TRUE(frameShows(w.shownFrame()));
    }
    // Six steps after the dial start show 2, 3, 4, 5, 1, 2: the frames wrap from 5 back to 1.
    EXPECT_EQ(frames, (std::vector<int>{2, 3, 4, 5, 1, 2}));
    // The timer itself moves the picture on.
    const int before = w.shownFrame();
    // Waits for the running timer itself, not a direct call, to change the frame.
    EXPECT_TRUE(test::waitUntil([&] { return w.shownFrame() != before; }, 5s));

    w.btnCancela->click();
    // Four ticks take the cancel through to the stopped animation, as in the dial test above.
    for (int i = 0; i < 4; ++i) w.tmControlaTimer();
    EXPECT_FALSE(w.tmImg().isActive());
    const int kept = w.shownFrame();
    EXPECT_TRUE(frameShows(kept));  // the last frame stays

    w.btnDisca->click();
    w.tmControlaTimer();
    w.tmImgTimer();
    // The next run goes on from the kept frame: with kept 3 the first step shows 3 % 5 + 1 = 4,
    // and 5 wraps to 1.
    EXPECT_EQ(w.shownFrame(), kept % 5 + 1);
}

TEST_F(MainWindowTest, LogStatusFromAnotherThreadKeepsTheOrder) {
    TfrmDisca& w = open();
    StatusSink sink = w.statusSink();
    std::thread notifier([&sink] {
        // Codes 0 and 3 alternate, and every fifth text is empty; empty texts add no line, so 40
        // of the 200 reports are dropped and 160 lines plus the final text are expected.
        for (int i = 0; i < 200; ++i) sink(i % 3 == 0 ? 0 : 3, i % 5 == 0 ? std::string() : "linha " + std::to_string(i));
        sink(8193, "Desconectado: n\xfamero est\xe1 ocupado");
        sink(8192, "");
    });
    notifier.join();
    // Read right after the join, before the event loop runs, so the code is recorded at the call
    // and not with the line.
    EXPECT_EQ(w.lastEvent(), 8192);  // the empty text still sets the code
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i)
        if (i % 5 != 0) expected.push_back("linha " + std::to_string(i));
    expected.push_back("Desconectado: n\xfamero est\xe1 ocupado");
    // The lines arrive through the event loop.
    ASSERT_TRUE(test::waitUntil(
        [&] { return w.mmLog->toPlainText().count('\n') + 1 >= static_cast<int>(expected.size()); }, 10s));
    std::vector<std::string> shown;
    for (const QString& l : w.mmLog->toPlainText().split('\n')) shown.push_back(text::toCp1252(l).value_or("?"));
    EXPECT_EQ(shown, expected);

    // A report after the window has gone reaches nothing.
    window_.reset();
    // The sink copy held here outlives the window; calling it and running the event loop must not
    // reach the destroyed window.
    sink(8193, "tarde");
    QCoreApplication::processEvents();
}

TEST_F(MainWindowTest, AutomaticDialStartsAtFirstShow) {
    configured("maria", "segredo", "SP", 'S');
    TfrmDisca& w = open();
    EXPECT_TRUE(messages_.empty());
    // The saved 'S' makes the first show dial by itself, without any message.
    EXPECT_EQ(w.controller().state(), dsDialNext);
    expectDialRun(w);
    // A second show of the window does not dial again.
    w.btnCancela->click();
    // Three ticks bring the cancelled run back to idle.
    for (int i = 0; i < 3; ++i) w.tmControlaTimer();
    ASSERT_EQ(w.controller().state(), dsIdle);
    // Hiding and showing again is not a first show, so no second automatic dial starts.
    w.hide();
    w.show();
    EXPECT_EQ(w.controller().state(), dsIdle);
}

TEST_F(MainWindowTest, AutomaticDialWithAFailingCheckShowsItsMessage) {
    configured("maria", "", "SP", 'S');
    // With no saved password the automatic dial fails the password check and shows its message, as
    // a click would.
    TfrmDisca& w = open();
    EXPECT_EQ(messages_, std::vector<QString>{q("Digite sua senha.")});
    EXPECT_EQ(w.controller().state(), dsIdle);
    expectIdle(w);
}

TEST_F(MainWindowTest, DamagedRegistryShowsTheErrorAndTheWindowStillOpens) {
    // The local-machine hive inside this test's registry folder, filled with text that cannot be
    // parsed.
    const auto hive = keo::registry::hiveFile(registryDir_.path(), keo::registry::Hive::LocalMachine);
    std::filesystem::create_directories(hive.parent_path());
    test::writeFile(hive, "this is not a registry file\n[[[\n");
    TfrmDisca& w = open();
    // The load error is shown once, and the window still opens in the idle state.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_FALSE(messages_[0].isEmpty());
    EXPECT_TRUE(w.isVisible());
    expectIdle(w);
}

TEST_F(MainWindowTest, ConfigurarOpensTheDialogModallyWhileTheControllerTicks) {
    TfrmDisca& w = open();
    int ticks = 0;
    // Counts timeouts separately, alongside the window's own handler.
    QObject::connect(&w.tmControla(), &QTimer::timeout, [&ticks] { ++ticks; });
    bool ticked = false;
    // Runs inside the click, so ticks counted here arrive while the dialog is open.
    duringConfig_ = [&] { ticked = test::waitUntil([&] { return ticks >= 2; }, 10s); };
    // The deps carry a callback that reads the check box when called; ticking it first makes it
    // report true.
    w.cbSenha->setChecked(true);
    w.btnConfig->click();
    EXPECT_EQ(configOwner_, &w);
    EXPECT_EQ(configDeps_.ras, &ras_);
    EXPECT_NE(configDeps_.online, nullptr);
    EXPECT_EQ(configDeps_.programFolder, w.programFolder());
    ASSERT_TRUE(configDeps_.savePasswordTicked);
    EXPECT_TRUE(configDeps_.savePasswordTicked());
    EXPECT_TRUE(ticked);
}

// Under -D "Configurar" stays disabled through a whole dial run and after the return to idle.
TEST_F(MainWindowTest, ConfigurarStaysDisabledUnderDashD) {
    configured();
    TfrmDisca& w = open(/*configDisabled=*/true);
    expectIdle(w, /*configEnabled=*/false);
    w.btnDisca->click();
    w.btnCancela->click();
    for (int i = 0; i < 3; ++i) w.tmControlaTimer();
    expectIdle(w, false);
}

// Both "Sair" and the close button call terminate, and closing during a dial does not hang up.
TEST_F(MainWindowTest, SairAndTheCloseButtonEndWithoutHangingUp) {
    configured();
    TfrmDisca& w = open();
    w.btnSairClick();
    EXPECT_EQ(terminations_, 1);
    w.btnDisca->click();
    w.tmControlaTimer();
    w.close();  // the close button, during a dial
    EXPECT_EQ(terminations_, 2);
    EXPECT_EQ(ras_.hangUps, 0);
}

TEST_F(MainWindowTest, SoundsComeFromTheProgramFolder) {
    std::vector<std::pair<std::string, bool>> played;
    keo::sound::setObserver([&played](const std::string& path, bool found) { played.emplace_back(path, found); });
    TfrmDisca& w = open();
    // Written after the window opens, so the file is looked for when a sound plays, not at start.
    test::writeFile(programDir_ / "EMail.wav", "not really a sound");
    w.PlaySoundFile(1);
    w.PlaySoundFile(2);
    w.PlaySoundFile(3);
    const std::string folder = programDir_.path().string() + "/";
    // The three kinds yield only two play attempts, both in the program folder; only EMail.wav,
    // written above, is found.
    EXPECT_EQ(played, (std::vector<std::pair<std::string, bool>>{{folder + "KEO.wav", false},
                                                                 {folder + "EMail.wav", true}}));
}

// The window listens on a local server in the runtime folder; dialerWindowExists() finds it only
// while the window exists.
TEST_F(MainWindowTest, TheWindowCanBeFoundWhileItExists) {
    EXPECT_FALSE(dialerWindowExists());
    open();
    EXPECT_TRUE(window_->listeningAsDialerWindow());
    EXPECT_TRUE(dialerWindowExists());
    window_.reset();
    EXPECT_FALSE(dialerWindowExists());
}

}  // namespace
}  // namespace keo::dialer
