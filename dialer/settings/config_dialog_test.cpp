// Before any Qt header: Qt's "slots" macro would clash with a member name there.
#include "dialer/online/online_services.h"
#include "dialer/settings/config_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "dialer/ras/remote_access.h"
#include "dialer/settings/autodial.h"
#include "dialer/settings/settings.h"
#include "platform/registry/registry.h"
#include "test_support.h"

namespace keo::dialer {
namespace {

using registry::Hive;
using registry::Key;
using ::testing::_;
using ::testing::DoAll;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgReferee;

// Program folder handed to the dialog through deps(); the hook DLL path the dialog writes is
// expected to be this folder followed directly by "rvkdial", so the trailing slash is part of the
// expected value.
constexpr const char* kFolder = "/opt/keo/";
// Key that SaveSettings writes under LocalMachine; saved() reads values back from it to check what
// OK stored.
constexpr const char* kSettingsKey = "\\software\\KEO\\Discador";
// Key under CurrentUser whose EnableAutoDial value the cbAutoDial box reads on show and writes on
// click.
constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// gmock double of RemoteAccess, used through NiceMock so calls a test does not care about return
// defaults without warnings; SetUp gives ListDialUpEntries its behaviour, and only
// ConnectionActive gets explicit expectations.
class FakeRas : public RemoteAccess {
public:
    MOCK_METHOD(bool, ConnectionActive, (), (override));
    MOCK_METHOD(bool, DialEntry,
                (const std::string&, const std::string&, const std::string&, const std::string&, StatusSink),
                (override));
    MOCK_METHOD(void, HangUp, (), (override));
    MOCK_METHOD(bool, OwnConnectionUp, (), (override));
    MOCK_METHOD(std::uint32_t, StartProgram, (const std::string&), (override));
    MOCK_METHOD(int, ListDialUpEntries, (std::vector<std::string>&), (override));
};

// gmock double of OnlineOps; only UpdatePopDirectory is checked, and only when the list button is
// pressed.
class FakeOnline : public OnlineOps {
public:
    MOCK_METHOD(bool, UpdatePopDirectory, (bool), (override));
    MOCK_METHOD(bool, CheckNewMail, (), (override));
    MOCK_METHOD(bool, httpBusy, (), (const, override));
};

// Turns UTF-8 source literals into QString, so accented captions compare exactly with the dialog's
// text.
QString u(const char* s) { return QString::fromUtf8(s); }

// Each test gets a fresh temporary folder named by KEO_REGISTRY_DIR, so registry keys written by
// the test or the dialog start empty. Members are built in declaration order and destroyed in
// reverse, so the folder exists before the variable points at it and outlives the variable.
class ConfigDialog : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env{"KEO_REGISTRY_DIR", dir.path().string()};
    NiceMock<FakeRas> ras;
    NiceMock<FakeOnline> online;
    // Every text the dialog passes to deps().message, in order; tests count entries to check an
    // error is shown once and not repeated.
    std::vector<QString> messages;
    // Returned by savePasswordTicked; true makes OK store the scrambled password with TemSenha
    // "1", false stores an empty Senha with TemSenha "0".
    bool savePassword = false;
    // Names ListDialUpEntries reports. Tests may reassign this before the dialog is shown, because
    // the default action reads it at call time.
    std::vector<std::string> entries{"KEO Rio", "KEO Belo Horizonte", "KEO Curitiba"};

    // The settings record and defaultChosen are process-wide statics that outlive any dialog, so
    // each test starts from a blank record and an unset flag.
    void SetUp() override {
        dialerSettings() = DialerSettings{};
        defaultChosen() = false;
        ON_CALL(ras, ListDialUpEntries(_))
            .WillByDefault([this](std::vector<std::string>& names) {
                names = entries;
                return static_cast<int>(names.size());
            });
    }
    // Resets the shared statics again, so whatever a test left in them cannot reach tests that run
    // later in the same process.
    void TearDown() override {
        dialerSettings() = DialerSettings{};
        defaultChosen() = false;
    }

    // The pointers and the lambdas refer to this fixture's members, so a dialog built from these
    // dependencies must not outlive the fixture. The message sink ignores its parent widget and
    // only records the text.
    ConfigDeps deps() {
        ConfigDeps d;
        d.ras = &ras;
        d.online = &online;
        d.savePasswordTicked = [this] { return savePassword; };
        d.programFolder = kFolder;
        d.message = [this](QWidget*, const QString& text) { messages.push_back(text); };
        return d;
    }

    // Opens with creation allowed, so a missing path is created; on failure the expectation names
    // the path and the key is still returned.
    static Key key(Hive hive, const std::string& path) {
        Key k;
        EXPECT_TRUE(Key::open(hive, path, true, k).ok()) << path;
        return k;
    }
    // Opens without creation, so checking for a value never creates a key. A missing key or value
    // gives nullopt; a value that is not a string fails the read expectation.
    static std::optional<std::string> str(Hive hive, const std::string& path, const std::string& name) {
        Key k;
        if (!Key::open(hive, path, false, k) || !k.valueExists(name)) return std::nullopt;
        std::string v;
        EXPECT_TRUE(k.readString(name, v).ok());
        return v;
    }
    // Always creates the entry's profile key. With a null dll the key stays empty, which gives an
    // entry that exists but carries no hook values.
    static void hook(const std::string& entry, const char* dll) {
        Key k = key(Hive::CurrentUser, "RemoteAccess\\Profile\\" + entry);
        if (dll) {
            EXPECT_TRUE(k.writeString("AutoDialDllName", dll).ok());
            EXPECT_TRUE(k.writeString("AutoDialFcnName", "RvkAutoDialA").ok());
        }
    }
    static std::optional<std::string> dllOf(const std::string& entry) {
        return str(Hive::CurrentUser, "RemoteAccess\\Profile\\" + entry, "AutoDialDllName");
    }
    static std::optional<std::string> internetProfile() {
        return str(Hive::CurrentUser, "RemoteAccess", "InternetProfile");
    }
    // Reads what SaveSettings stored; nullopt means that value was never written.
    static std::optional<std::string> saved(const std::string& name) {
        return str(Hive::LocalMachine, kSettingsKey, name);
    }

    // Mouse clicks and the rules that run when focus leaves a box need an active window. ASSERT
    // inside a void helper returns only from the helper, not from the test.
    static void activate(TfrmConfig& dlg) {
        dlg.show();
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }
    // Gives the focus to `w`, as clicking or tabbing into it would.
    static void focus(QWidget* w) {
        // Focus changes can arrive through the event loop, so this polls for up to five seconds
        // rather than assuming the change is immediate.
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([w] { return w->hasFocus(); }, std::chrono::seconds(5)));
    }
    // Picks an entry in the list and leaves it.
    static void chooseEntry(TfrmConfig& dlg, const QString& name) {
        // The combo needs focus first so that moving focus away afterwards counts as leaving it;
        // that leaving is what copies the chosen name into dialUpEntry.
        focus(dlg.cmbDialup);
        const int i = dlg.cmbDialup->findText(name);
        ASSERT_GE(i, 0);
        dlg.cmbDialup->setCurrentIndex(i);
        focus(dlg.cbDiscarAuto);
    }
    static void clickOk(TfrmConfig& dlg) { QTest::mouseClick(dlg.btnSalva, Qt::LeftButton); }
    // Qt takes a box's click on its mark and caption only, not anywhere in its rectangle.
    static void clickBox(QAbstractButton* box) {
        // x = 6 at half the height lands on the indicator at the box's left edge.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    // Types any characters, as a keyboard layout that has them would.
    static void type(QWidget* w, const QString& text) {
        for (QChar c : text) {
            // Key code 0 with the character as the event text: the line edit inserts the text, so
            // characters that have no Qt::Key value, such as € or ☃, still reach it.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QApplication::sendEvent(w, &release);
        }
    }
};

// The dialog is only constructed, never shown, so this checks its construction state. Equal
// minimum and maximum sizes mean it cannot be resized. Neither dial-mode button is ticked yet,
// because choosing one happens when the form is shown.
TEST_F(ConfigDialog, FormIsTheFixedDialogWithItsCaptions) {
    TfrmConfig dlg(nullptr, deps());
    EXPECT_EQ(dlg.windowTitle(), u("Configuração do Discador KEO"));
    EXPECT_EQ(dlg.size(), QSize(369, 299));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    const Qt::WindowFlags flags = dlg.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    ASSERT_EQ(dlg.PageControl1->count(), 3);
    EXPECT_EQ(dlg.PageControl1->tabText(0), u("Conexão"));
    EXPECT_EQ(dlg.PageControl1->tabText(1), u("Discagem"));
    EXPECT_EQ(dlg.PageControl1->tabText(2), u("Lista"));
    EXPECT_EQ(dlg.PageControl1->currentIndex(), 0);
    EXPECT_EQ(dlg.cbDiscarAuto->text(), u(" discar automaticamente ao iniciar"));
    EXPECT_EQ(dlg.Label5->text(), u("Código da operadora de longa distância: "));
    EXPECT_TRUE(dlg.Label1->text().contains(u("1.0.9")));
    EXPECT_TRUE(dlg.btnSalva->isDefault());
    EXPECT_FALSE(dlg.cbAutoDial->isChecked());
    EXPECT_FALSE(dlg.rbTom->isChecked());
    EXPECT_FALSE(dlg.rbPulso->isChecked());
}

// ShowConfigDialog returns only after its dialog has closed, so a 10 ms timer runs inside that
// wait, finds the dialog through frmConfig() once it is visible and presses Escape. Showing alone
// turns the blank dialMode into 'T', yet Escape stores nothing in the registry.
TEST_F(ConfigDialog, OpeningAndCancellingLeavesToneDialingAndSavesNothing) {
    ASSERT_EQ(dialerSettings().dialMode, '\0');
    bool sawDialog = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TfrmConfig* dlg = frmConfig();
        if (!dlg || !dlg->isVisible()) return;
        sawDialog = true;
        poll.stop();
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    poll.start(10);
    ShowConfigDialog(nullptr, deps());
    EXPECT_TRUE(sawDialog);
    // The global pointer is cleared once the dialog has closed.
    EXPECT_EQ(frmConfig(), nullptr);
    EXPECT_EQ(dialerSettings().dialMode, 'T');
    EXPECT_EQ(dialerSettings().autoDialAtStart, '\0');
    EXPECT_EQ(saved("Usuario"), std::nullopt);
    EXPECT_EQ(saved("PulsoTom"), std::nullopt);
}

// The stored attempts are empty and show as "5". The list comes back sorted without regard to
// case, and the stored entry "keo CURITIBA" matches "KEO Curitiba". The label shows the
// InternetProfile value converted from its single-byte text.
TEST_F(ConfigDialog, FormShowFillsTheControlsFromTheSettings) {
    DialerSettings& s = dialerSettings();
    s.useDefaultConnection = 'N';
    s.autoDialAtStart = 'S';
    s.outsideLinePrefix.assign("0");
    s.useLongDistance = 'S';
    s.carrierCode.assign("21");
    s.dialMode = 'P';
    s.dialUpEntry.assign("keo CURITIBA");
    // Deliberately unsorted. A case-sensitive byte sort would put both "KEO" names before "alfa";
    // the expected order "alfa", "KEO Curitiba", "KEO Rio", "zeta" shows that case is ignored.
    entries = {"zeta", "KEO Rio", "alfa", "KEO Curitiba"};
    {
        Key k = key(Hive::CurrentUser, "RemoteAccess");
        // Written as single-byte text; the label expected below shows that the dialog converts
        // these bytes before displaying them.
        ASSERT_TRUE(k.writeString("InternetProfile", "KEO S\xe3o Paulo").ok());
    }
    TfrmConfig dlg(nullptr, deps());
    dlg.show();
    EXPECT_EQ(dlg.edNroTent->text(), u("5"));  // no attempts stored
    EXPECT_TRUE(dlg.cbDiscarAuto->isChecked());
    EXPECT_EQ(dlg.edLinhaExterna->text(), u("0"));
    EXPECT_TRUE(dlg.cbDDD->isChecked());
    EXPECT_EQ(dlg.edOperadora->text(), u("21"));
    EXPECT_TRUE(dlg.edOperadora->isEnabled());
    EXPECT_TRUE(dlg.rbPulso->isChecked());
    // A dial mode that is already set is kept by the form's show, not replaced by the 'T' default.
    EXPECT_EQ(s.dialMode, 'P');
    EXPECT_FALSE(dlg.cbConexaoDefault->isChecked());
    EXPECT_TRUE(dlg.cmbDialup->isEnabled());
    EXPECT_EQ(dlg.lblCnxPadrao->text(), u("KEO São Paulo"));
    ASSERT_EQ(dlg.cmbDialup->count(), 4);
    EXPECT_EQ(dlg.cmbDialup->itemText(0), u("alfa"));
    EXPECT_EQ(dlg.cmbDialup->itemText(1), u("KEO Curitiba"));
    EXPECT_EQ(dlg.cmbDialup->itemText(2), u("KEO Rio"));
    EXPECT_EQ(dlg.cmbDialup->itemText(3), u("zeta"));
    EXPECT_EQ(dlg.cmbDialup->currentIndex(), 1);  // matched without regard to case
}

TEST_F(ConfigDialog, UnknownEntryOrNoEntriesSelectNothing) {
    // Covers a list without the saved name and an empty list; a new dialog is built in each pass
    // so that it reads the reassigned entries.
    for (const auto& list : {std::vector<std::string>{"KEO Rio"}, std::vector<std::string>{}}) {
        entries = list;
        dialerSettings().dialUpEntry.assign("Outra");
        TfrmConfig dlg(nullptr, deps());
        dlg.show();
        EXPECT_EQ(dlg.cmbDialup->count(), static_cast<int>(list.size()));
        EXPECT_EQ(dlg.cmbDialup->currentIndex(), -1);
        // No InternetProfile value exists in this test's registry, so the label falls back to this
        // caption.
        EXPECT_EQ(dlg.lblCnxPadrao->text(), u("Não Definida"));
    }
}

// Toggling the box only enables or disables the combo; the selection is never cleared.
TEST_F(ConfigDialog, DefaultConnectionTickedDisablesTheListButKeepsItsSelection) {
    dialerSettings().useDefaultConnection = 'S';
    dialerSettings().dialUpEntry.assign("KEO Rio");
    TfrmConfig dlg(nullptr, deps());
    dlg.show();
    EXPECT_TRUE(dlg.cbConexaoDefault->isChecked());
    EXPECT_FALSE(dlg.cmbDialup->isEnabled());
    EXPECT_EQ(dlg.cmbDialup->currentText(), u("KEO Rio"));
    clickBox(dlg.cbConexaoDefault);
    EXPECT_TRUE(dlg.cmbDialup->isEnabled());
    clickBox(dlg.cbConexaoDefault);
    EXPECT_FALSE(dlg.cmbDialup->isEnabled());
    EXPECT_EQ(dlg.cmbDialup->currentText(), u("KEO Rio"));
}

// A one-byte binary "on" is shown ticked and rewritten at show time as four bytes. A click writes
// the new state at once, and Cancel does not undo it. A zero-length value reads as off, and
// because nothing changes state while showing, nothing is written.
TEST_F(ConfigDialog, AutoDialSwitchIsWrittenBackWhenShownAndAtOnceWhenClicked) {
    const std::uint8_t one[1] = {1};  // "on", in a form the dialog does not write itself
    {
        Key k = key(Hive::CurrentUser, kInternetSettings);
        ASSERT_TRUE(k.writeBinary("EnableAutoDial", one, 1).ok());
    }
    // Returns the raw bytes whatever the value's type, so both the width and the content can be
    // compared.
    auto stored = [] {
        Key k;
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
        EXPECT_TRUE(Key::open(Hive::CurrentUser, kInternetSettings, false, k).ok());
        EXPECT_TRUE(k.readValue("EnableAutoDial", type, data).ok());
        return data;
    };
    {
        TfrmConfig dlg(nullptr, deps());
        dlg.show();
        EXPECT_TRUE(dlg.cbAutoDial->isChecked());
        EXPECT_EQ(stored(), (std::vector<std::uint8_t>{1, 0, 0, 0}));
        clickBox(dlg.cbAutoDial);
        EXPECT_EQ(stored(), (std::vector<std::uint8_t>{0, 0, 0, 0}));
        dlg.reject();  // survives Cancel
    }
    EXPECT_EQ(stored(), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    {
        // Off: nothing changes state while showing, so nothing is written.
        Key k = key(Hive::CurrentUser, kInternetSettings);
        // Zero bytes written from the same array, giving an empty binary value.
        ASSERT_TRUE(k.writeBinary("EnableAutoDial", one, 0).ok());
        TfrmConfig dlg(nullptr, deps());
        dlg.show();
        EXPECT_FALSE(dlg.cbAutoDial->isChecked());
        EXPECT_TRUE(stored().empty());
    }
}

// A DWORD where the dialog expects binary produces one message naming the value, leaves the box
// unticked and lets the rest of the form's filling continue.
TEST_F(ConfigDialog, AutoDialSwitchStoredAsDwordShowsTheErrorAndGoesOn) {
    {
        Key k = key(Hive::CurrentUser, kInternetSettings);
        ASSERT_TRUE(k.writeDword("EnableAutoDial", 1).ok());
    }
    TfrmConfig dlg(nullptr, deps());
    dlg.show();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(u("EnableAutoDial"))) << messages[0].toStdString();
    EXPECT_FALSE(dlg.cbAutoDial->isChecked());
    EXPECT_EQ(dlg.edNroTent->text(), u("5"));  // the rest of FormShow ran
    EXPECT_EQ(dlg.cmbDialup->count(), 3);
}

TEST_F(ConfigDialog, ToneAndPulseChangeDialModeAtOnceAndSurviveCancel) {
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    // The radio buttons are on this tab, and they must be visible to take mouse clicks.
    dlg.PageControl1->setCurrentIndex(1);
    clickBox(dlg.rbPulso);
    EXPECT_EQ(dialerSettings().dialMode, 'P');
    clickBox(dlg.rbTom);
    EXPECT_EQ(dialerSettings().dialMode, 'T');
    clickBox(dlg.rbPulso);
    QTest::mouseClick(dlg.btnCancela, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dialerSettings().dialMode, 'P');
    EXPECT_EQ(saved("PulsoTom"), std::nullopt);
}

// OK with the fields untouched rewrites every stored value. Flags that were blank in the record
// come back as "N" from the unticked boxes, and PulsoTom as "T" from the show-time default. The
// old hook DLL and InternetProfile stay as they were because the entry did not change.
TEST_F(ConfigDialog, OkWithoutChangesSavesButTouchesNoRegistration) {
    DialerSettings& s = dialerSettings();
    s.userName.assign("joao");
    s.password.assign("pw");
    s.dialUpEntry.assign("KEO Rio");
    s.attempts.assign("3");
    hook("KEO Rio", "C:\\OLD\\rvkdial.dll");
    {
        Key k = key(Hive::CurrentUser, "RemoteAccess");
        ASSERT_TRUE(k.writeString("InternetProfile", "Outra").ok());
    }
    savePassword = true;
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    clickOk(dlg);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(dllOf("KEO Rio"), "C:\\OLD\\rvkdial.dll");
    EXPECT_EQ(internetProfile(), "Outra");
    EXPECT_EQ(saved("Usuario"), "joao");
    EXPECT_EQ(saved("Senha"), ScramblePassword("pw"));
    EXPECT_EQ(saved("TemSenha"), "1");
    EXPECT_EQ(saved("DialUp"), "KEO Rio");
    EXPECT_EQ(saved("Tentativas"), "3");
    EXPECT_EQ(saved("PulsoTom"), "T");
    EXPECT_EQ(saved("DiscarAuto"), "N");
    EXPECT_EQ(saved("DDD"), "N");
    EXPECT_EQ(saved("ConexaoPadrao"), "N");
}

// Each box is copied into the record on OK. Because savePassword is false, the password is not
// stored even though the record holds one.
TEST_F(ConfigDialog, OkStoresTheBoxesAndHonoursSalvarSenha) {
    dialerSettings().userName.assign("u");
    dialerSettings().password.assign("pw");
    dialerSettings().dialUpEntry.assign("KEO Rio");
    savePassword = false;
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    dlg.edNroTent->setText("12");
    dlg.cbDiscarAuto->setChecked(true);
    dlg.cbConexaoDefault->setChecked(true);
    dlg.edLinhaExterna->setText("0");
    dlg.cbDDD->setChecked(true);
    // Ticking cbDDD from code already enables the carrier box, just as a click would.
    EXPECT_TRUE(dlg.edOperadora->isEnabled());
    dlg.edOperadora->setText(u("15"));
    clickOk(dlg);
    const DialerSettings& s = dialerSettings();
    EXPECT_EQ(s.attempts.str(), "12");
    EXPECT_EQ(s.autoDialAtStart, 'S');
    EXPECT_EQ(s.useDefaultConnection, 'S');
    EXPECT_EQ(s.outsideLinePrefix.str(), "0");
    EXPECT_EQ(s.useLongDistance, 'S');
    EXPECT_EQ(s.carrierCode.str(), "15");
    EXPECT_EQ(saved("Operadora"), "15");
    EXPECT_EQ(saved("Senha"), "");
    EXPECT_EQ(saved("TemSenha"), "0");
}

// Leaving the list with another entry updates dialUpEntry at once. OK then removes both hook
// values from the old entry's profile and writes them to the new one. InternetProfile follows the
// new entry only if "Sel. como Padrão" had been pressed in an earlier opening; otherwise it keeps
// "Antiga".
TEST_F(ConfigDialog, ChangingTheEntryMovesTheHook) {
    struct Case {
        const char* name;
        bool chosenEarlier;  // "Sel. como Padrão" pressed in an earlier opening
        std::optional<std::string> expectedDefault;
    };
    const Case cases[] = {
        {"without Sel. como Padrão", false, "Antiga"},
        {"after Sel. como Padrão", true, "KEO Curitiba"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialerSettings().dialUpEntry.assign("KEO Rio");
        defaultChosen() = c.chosenEarlier;
        // Reset at the start of each pass so both cases begin with the hook on "KEO Rio".
        hook("KEO Rio", "C:\\OLD\\rvkdial.dll");
        hook("KEO Curitiba", nullptr);
        {
            Key k = key(Hive::CurrentUser, "RemoteAccess");
            ASSERT_TRUE(k.writeString("InternetProfile", "Antiga").ok());
        }
        TfrmConfig dlg(nullptr, deps());
        activate(dlg);
        chooseEntry(dlg, u("KEO Curitiba"));
        EXPECT_EQ(dialerSettings().dialUpEntry.str(), "KEO Curitiba");  // at once, on leaving the list
        clickOk(dlg);
        EXPECT_EQ(dllOf("KEO Rio"), std::nullopt);
        EXPECT_EQ(str(Hive::CurrentUser, "RemoteAccess\\Profile\\KEO Rio", "AutoDialFcnName"), std::nullopt);
        EXPECT_EQ(dllOf("KEO Curitiba"), std::string(kFolder) + "rvkdial");
        EXPECT_EQ(str(Hive::CurrentUser, "RemoteAccess\\Profile\\KEO Curitiba", "AutoDialFcnName"),
                  "RvkAutoDialA");
        EXPECT_EQ(internetProfile(), c.expectedDefault);
        EXPECT_EQ(saved("DialUp"), "KEO Curitiba");
        EXPECT_TRUE(messages.empty());
    }
}

// The button sets defaultChosen and the label at once, and the flag survives Cancel. The button
// itself does not write InternetProfile. From then on, every OK writes the entry as
// InternetProfile and hooks it, even when the entry did not change. The loop runs twice to show
// that this is not a one-time action.
TEST_F(ConfigDialog, SelComoPadraoMakesEveryLaterOkSetTheDefault) {
    dialerSettings().dialUpEntry.assign("KEO Rio");
    // Creates the key with no InternetProfile value in it; the returned key is discarded.
    key(Hive::CurrentUser, "RemoteAccess");
    hook("KEO Rio", nullptr);
    {
        TfrmConfig dlg(nullptr, deps());
        activate(dlg);
        QTest::mouseClick(dlg.btnCnxPadrao, Qt::LeftButton);
        EXPECT_TRUE(defaultChosen());
        EXPECT_EQ(dlg.lblCnxPadrao->text(), u("KEO Rio"));
        dlg.reject();  // survives Cancel
    }
    EXPECT_TRUE(defaultChosen());
    EXPECT_EQ(internetProfile(), std::nullopt);
    for (int opening = 0; opening < 2; ++opening) {
        {
            Key k = key(Hive::CurrentUser, "RemoteAccess");
            ASSERT_TRUE(k.writeString("InternetProfile", "Outra").ok());
        }
        TfrmConfig dlg(nullptr, deps());
        activate(dlg);
        clickOk(dlg);  // no entry change
        EXPECT_EQ(internetProfile(), "KEO Rio") << opening;
        EXPECT_EQ(dllOf("KEO Rio"), std::string(kFolder) + "rvkdial");
    }
}

// Neither entry has a profile key. OK writes no hook and creates no profile key for either entry,
// yet the new entry still becomes InternetProfile without any message.
TEST_F(ConfigDialog, EntryWithoutProfileKeyStillBecomesTheDefault) {
    dialerSettings().dialUpEntry.assign("KEO Rio");
    key(Hive::CurrentUser, "RemoteAccess");
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    chooseEntry(dlg, u("KEO Belo Horizonte"));
    QTest::mouseClick(dlg.btnCnxPadrao, Qt::LeftButton);
    clickOk(dlg);
    EXPECT_FALSE(Key::exists(Hive::CurrentUser, "RemoteAccess\\Profile\\KEO Belo Horizonte"));
    EXPECT_FALSE(Key::exists(Hive::CurrentUser, "RemoteAccess\\Profile\\KEO Rio"));
    EXPECT_EQ(internetProfile(), "KEO Belo Horizonte");
    EXPECT_TRUE(messages.empty());
}

// The button sets the label directly; a repaint of the dialog rereads InternetProfile, which here
// was changed behind its back.
TEST_F(ConfigDialog, PaintRefreshesTheDefaultConnectionLabel) {
    dialerSettings().dialUpEntry.assign("KEO Rio");
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    // No InternetProfile value exists yet, so the label shows the fallback caption.
    EXPECT_EQ(dlg.lblCnxPadrao->text(), u("Não Definida"));
    QTest::mouseClick(dlg.btnCnxPadrao, Qt::LeftButton);
    EXPECT_EQ(dlg.lblCnxPadrao->text(), u("KEO Rio"));
    // The label's own repaint is not a repaint of the dialog.
    QApplication::processEvents();
    EXPECT_EQ(dlg.lblCnxPadrao->text(), u("KEO Rio"));
    {
        Key k = key(Hive::CurrentUser, "RemoteAccess");
        ASSERT_TRUE(k.writeString("InternetProfile", "Padr\xe3o").ok());
    }
    // repaint() paints the dialog synchronously, so the label is refreshed before the next check.
    dlg.repaint();
    EXPECT_EQ(dlg.lblCnxPadrao->text(), u("Padrão"));
}

// InternetProfile is stored as a DWORD, so reading it as text fails. The message appears once from
// the form's show and once more from painting; further repaints add no messages, and every message
// has the same text.
TEST_F(ConfigDialog, UnreadableDefaultConnectionIsReportedOnceNotOnEveryPaint) {
    {
        Key k = key(Hive::CurrentUser, "RemoteAccess");
        ASSERT_TRUE(k.writeDword("InternetProfile", 3).ok());
    }
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    ASSERT_GE(messages.size(), 1u);  // FormShow's own reading, then the paints' one
    EXPECT_TRUE(messages[0].contains(u("InternetProfile"))) << messages[0].toStdString();
    EXPECT_EQ(dlg.lblCnxPadrao->text(), u("Não Definida"));
    for (int i = 0; i < 3; ++i) {
        dlg.repaint();
        QApplication::processEvents();
    }
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back(), messages.front());
    EXPECT_EQ(dlg.lblCnxPadrao->text(), u("Não Definida"));
}

// With long distance ticked and no carrier code, OK shows a message, keeps the dialog open, moves
// focus to the carrier box and stores nothing, not even the ticked auto-dial box. Once a code is
// typed, OK is accepted with no new message.
TEST_F(ConfigDialog, LongDistanceWithoutCarrierKeepsTheDialogOpen) {
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    dlg.PageControl1->setCurrentIndex(1);
    clickBox(dlg.cbDDD);
    ASSERT_TRUE(dlg.cbDDD->isChecked());
    dlg.cbDiscarAuto->setChecked(true);
    clickOk(dlg);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], u("Voce deve definir uma operadora de longa distância."));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(test::waitUntil([&] { return dlg.edOperadora->hasFocus(); }, std::chrono::seconds(5)));
    EXPECT_EQ(dialerSettings().autoDialAtStart, '\0');  // nothing stored
    EXPECT_EQ(saved("Usuario"), std::nullopt);

    QTest::keyClicks(dlg.edOperadora, "21");
    clickOk(dlg);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dialerSettings().carrierCode.str(), "21");
}

// The cases show the rule that runs when focus leaves the box. A number from 1 to 100 stays as
// typed, even with a trailing letter ("7x") or a leading space (" 42"). Zero, anything above 100
// ("101", "9999"), a negative number, an empty box or text that is not a number becomes "99".
TEST_F(ConfigDialog, AttemptsBoxRule) {
    struct Case {
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {
        {"100", "100"}, {"101", "99"}, {"1", "1"},   {"0", "99"},   {"abc", "99"},
        {"", "99"},     {"-5", "99"},  {"7x", "7x"}, {" 42", " 42"}, {"9999", "99"},
    };
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    for (const Case& c : cases) {
        focus(dlg.edNroTent);
        // Cleared first so each case starts empty; the ASSERT below confirms the whole text was
        // accepted before focus leaves.
        dlg.edNroTent->clear();
        QTest::keyClicks(dlg.edNroTent, c.typed);
        ASSERT_EQ(dlg.edNroTent->text(), u(c.typed));
        focus(dlg.cbDiscarAuto);
        EXPECT_EQ(dlg.edNroTent->text(), u(c.kept)) << '"' << c.typed << '"';
    }
}

// Return activates the default button. The leaving rule still runs before storing, so the typed
// "0" is stored as "99".
TEST_F(ConfigDialog, EnterInABoxAppliesItsLeavingRuleBeforeStoring) {
    dialerSettings().dialUpEntry.assign("KEO Rio");
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    focus(dlg.edNroTent);
    dlg.edNroTent->selectAll();
    QTest::keyClicks(dlg.edNroTent, "0");
    QTest::keyClick(dlg.edNroTent, Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dialerSettings().attempts.str(), "99");
}

// The line box keeps 79 characters, the capacity of FixedText<80>. The carrier box drops ☃, which
// has no Windows-1252 byte, and keeps € and ç. The attempts box keeps 4 characters, the capacity
// of FixedText<5>.
TEST_F(ConfigDialog, OverlongAndForeignTextIsRefusedAtTheBoxes) {
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    dlg.PageControl1->setCurrentIndex(1);
    focus(dlg.edLinhaExterna);
    QTest::keyClicks(dlg.edLinhaExterna, QString(100, QChar('9')));
    EXPECT_EQ(dlg.edLinhaExterna->text().size(), 79);
    dlg.cbDDD->setChecked(true);
    focus(dlg.edOperadora);
    type(dlg.edOperadora, u("2€1☃ç"));
    EXPECT_EQ(dlg.edOperadora->text(), u("2€1ç"));
    dlg.PageControl1->setCurrentIndex(0);
    focus(dlg.edNroTent);
    dlg.edNroTent->selectAll();
    QTest::keyClicks(dlg.edNroTent, "123456");
    EXPECT_EQ(dlg.edNroTent->text(), u("1234"));
    clickOk(dlg);
    EXPECT_EQ(dialerSettings().outsideLinePrefix.str(), std::string(79, '9'));
    // The literal is split because a hex escape takes every following hex digit: "\x801" would be
    // read as one escape. The two halves give the bytes 2, 0x80, 1 and 0xE7.
    EXPECT_EQ(dialerSettings().carrierCode.str(), "2\x80" "1\xe7");
    EXPECT_EQ(dialerSettings().attempts.str(), "99");  // 1234 is above 100
}

// Without an active connection the list button shows a message and never calls UpdatePopDirectory.
// With a connection it calls UpdatePopDirectory(false) once, adds no message and leaves the dialog
// open.
TEST_F(ConfigDialog, ListUpdateOnlyWhileConnected) {
    TfrmConfig dlg(nullptr, deps());
    activate(dlg);
    // The list button is on this tab, and it must be visible to take mouse clicks.
    dlg.PageControl1->setCurrentIndex(2);

    EXPECT_CALL(ras, ConnectionActive()).WillOnce(Return(false));
    EXPECT_CALL(online, UpdatePopDirectory(_)).Times(0);
    QTest::mouseClick(dlg.bntLista, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], u("Voce já deve estar conectado para atualizar a lista."));
    ::testing::Mock::VerifyAndClearExpectations(&online);

    // The Times(0) expectation on online was cleared just before, so this new expectation is the
    // only one that matches.
    EXPECT_CALL(ras, ConnectionActive()).WillOnce(Return(true));
    EXPECT_CALL(online, UpdatePopDirectory(false)).WillOnce(Return(true));
    QTest::mouseClick(dlg.bntLista, Qt::LeftButton);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(dlg.isVisible());
}

}  // namespace
}  // namespace keo::dialer
