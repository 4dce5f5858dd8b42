// Before any Qt header: Qt's "slots" macro would clash with a member name there.
#include "dialer/online/online_services.h"
#include "dialer/settings/config_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <vector>

#include "dialer/ras/remote_access.h"
#include "dialer/settings/autodial.h"
#include "dialer/settings/settings.h"
#include "keo_build_config.h"
#include "platform/text/cnumbers.h"
#include "platform/text/cp1252.h"

namespace keo::dialer {

namespace {

// Set only while ShowConfigDialog runs its modal loop; frmConfig() returns it.
TfrmConfig* g_frmConfig = nullptr;

// The entry in force when the dialog was last shown.
FixedText<80> entryAtShow;

// The settings record holds Windows-1252 bytes: a character it cannot hold is
// refused as it is typed.
class Cp1252Validator : public QValidator {
public:
    using QValidator::QValidator;
    // With no intermediate state, a keystroke that would add a character Windows-1252 cannot hold
    // is rejected outright.
    State validate(QString& input, int&) const override {
        return text::fitsCp1252(input) ? Acceptable : Invalid;
    }
};

// Text that cannot be converted becomes an empty string rather than partial bytes.
std::string bytesOf(const QString& s) { return text::toCp1252(s).value_or(std::string()); }

// The captions in this file are written as UTF-8 literals.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Places a control as on the form; a label or box whose caption needs more room
// than the form gave it (the fonts here are wider) grows to the right.
template <class W>
W* place(W* w, int x, int y, int width, int height, bool grow = false) {
    // Growing only widens: a caption shorter than the form's width keeps that width.
    if (grow) width = std::max(width, w->sizeHint().width());
    w->setGeometry(x, y, width, height);
    return w;
}

}  // namespace

TfrmConfig* frmConfig() { return g_frmConfig; }

// Builds every control at fixed pixel positions on a fixed-size dialog, then wires the focus
// filters and signals. The dependencies are moved into deps_.
TfrmConfig::TfrmConfig(QWidget* owner, ConfigDeps deps) : QDialog(owner), deps_(std::move(deps)) {
    setObjectName("frmConfig");
    // A fixed dialog frame without title-bar buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(u("Configuração do Discador KEO"));
    setFixedSize(369, 299);
    setBackgroundRole(QPalette::Button);
    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(11);
    // The usual stand-in for the form's font is wider than it: narrowed, the
    // captions fit the places the form gives them.
    if (QFontInfo(font).family() == QLatin1String("DejaVu Sans")) font.setStretch(QFont::Condensed);
    setFont(font);

    // One validator, owned by the dialog, is shared by all three edits.
    auto* cp1252 = new Cp1252Validator(this);
    const auto glyph = [this](QStyle::StandardPixmap p) { return style()->standardIcon(p, nullptr, this); };

    PageControl1 = place(new QTabWidget(this), 18, 14, 331, 223);
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    TabSheet3 = new QWidget;
    PageControl1->addTab(TabSheet1, u("Conexão"));
    PageControl1->addTab(TabSheet2, u("Discagem"));
    PageControl1->addTab(TabSheet3, u("Lista"));
    PageControl1->setCurrentIndex(0);

    // Conexão
    Bevel2 = place(new QFrame(TabSheet1), 14, 4, 299, 111);
    Bevel2->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Label2 = place(new QLabel(u("Conexão Dial-Up"), TabSheet1), 24, 20, 80, 13, true);
    btnCnxPadrao = place(new QPushButton(glyph(QStyle::SP_DialogApplyButton), u("Sel. como Padrão"), TabSheet1),
                         208, 12, 91, 23);
    cmbDialup = place(new QComboBox(TabSheet1), 24, 36, 275, 21);
    cmbDialup->setEditable(false);
    cmbDialup->setMaxVisibleItems(4);
    cbConexaoDefault = place(new QCheckBox(u("Discar Utilizando Conexão Padrão"), TabSheet1), 26, 72, 191, 17, true);
    Label8 = place(new QLabel(u("Padrão Atual:"), TabSheet1), 46, 92, 64, 13, true);
    lblCnxPadrao = place(new QLabel(TabSheet1), 132, 92, 165, 13);
    Label6 = place(new QLabel(u("Número de tentativas de discagem"), TabSheet1), 24, 128, 164, 13, true);
    edNroTent = place(new QLineEdit(TabSheet1), 196, 124, 31, 21);
    cbDiscarAuto = place(new QCheckBox(u(" discar automaticamente ao iniciar"), TabSheet1), 24, 148, 265, 17, true);
    cbAutoDial = place(new QCheckBox(u("Habilitar AutoDial"), TabSheet1), 24, 172, 107, 17, true);

    // Discagem
    Label4 = place(new QLabel(u("Para acessar linha externa, disque primeiro:"), TabSheet2), 24, 22, 204, 13, true);
    edLinhaExterna = place(new QLineEdit(TabSheet2), 232, 18, 41, 21);
    cbDDD = place(new QCheckBox(u("Utilizar DDD"), TabSheet2), 24, 50, 265, 17, true);
    Label5 = place(new QLabel(u("Código da operadora de longa distância: "), TabSheet2), 24, 84, 194, 13, true);
    edOperadora = place(new QLineEdit(TabSheet2), 232, 78, 41, 21);
    Label7 = place(new QLabel(u("Discar usando:"), TabSheet2), 24, 116, 71, 13, true);
    rbTom = place(new QRadioButton(u("Discagem de Tom"), TabSheet2), 120, 116, 113, 17, true);
    rbPulso = place(new QRadioButton(u("Discagem de Pulso"), TabSheet2), 120, 136, 113, 17, true);

    // Lista
    Label3 = place(new QLabel(u("Caso seu provedor não conste na lista de cidades\n"
                                "conecte-se a cidade mais proxima e pressione o\n"
                                "botão abaixo."),
                              TabSheet3),
                   28, 24, 236, 39, true);
    Label3->setMinimumHeight(39);
    // The label stays at least 39 pixels tall and grows if its three lines need more.
    Label3->resize(Label3->width(), std::max(39, Label3->sizeHint().height()));
    bntLista = place(new QPushButton(glyph(QStyle::SP_BrowserReload), u("Atualiza Lista de Cidades"), TabSheet3), 58,
                     86, 207, 25);

    // The form
    QFont serif;
    serif.setFamilies({"MS Serif", "DejaVu Serif"});
    serif.setPixelSize(9);
    Label1 = new QLabel(u("Discador KEO versão ") + QString::fromLatin1(KEO_VERSION), this);
    Label1->setFont(serif);
    place(Label1, 14, 246, 183, 11, true);
    Bevel1 = place(new QFrame(this), 6, 263, 341, 6);
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    btnCancela = place(new QPushButton(glyph(QStyle::SP_DialogCancelButton), u("Cancelar"), this), 42, 272, 75, 25);
    btnSalva = place(new QPushButton(glyph(QStyle::SP_DialogOkButton), u("OK"), this), 258, 272, 75, 25);
    // As the default button, OK is what Enter presses; btnSalvaClick relies on that.
    btnSalva->setDefault(true);
    for (QPushButton* b : {btnSalva, btnCancela, btnCnxPadrao, bntLista}) b->setIconSize(QSize(12, 12));
    setTabOrder(PageControl1, btnSalva);
    setTabOrder(btnSalva, btnCancela);

    for (QLineEdit* ed : {edNroTent, edLinhaExterna, edOperadora}) ed->setValidator(cp1252);
    // Every accepted character is a single Windows-1252 byte, so these character limits match the
    // byte capacities of the record fields.
    edNroTent->setMaxLength(FixedText<5>::capacity);
    edLinhaExterna->setMaxLength(FixedText<80>::capacity);
    edOperadora->setMaxLength(FixedText<80>::capacity);

    // Widgets that repaint on their own (hover, focus, a new caption) must not
    // repaint the dialog's surface beneath them: that would run FormPaint.
    for (QWidget* w : std::initializer_list<QWidget*>{PageControl1, TabSheet1, TabSheet2, TabSheet3, btnSalva,
                                                      btnCancela, Label1}) {
        w->setAutoFillBackground(true);
        w->setBackgroundRole(QPalette::Button);
    }

    // The dialog watches both boxes for focus loss, which runs their leaving rules.
    cmbDialup->installEventFilter(this);
    edNroTent->installEventFilter(this);
    // toggled also fires on a programmatic setChecked that changes state. FormShow checking the
    // box from the registry therefore writes the same switch back.
    connect(cbAutoDial, &QCheckBox::toggled, this, &TfrmConfig::cbAutoDialClick);
    connect(cbConexaoDefault, &QCheckBox::toggled, this, &TfrmConfig::cbConexaoDefaultClick);
    connect(cbDDD, &QCheckBox::toggled, this, &TfrmConfig::cbDDDClick);
    // Example: a stored mode other than 'P' checks rbTom in FormShow, and this slot then stores
    // 'T'.
    connect(rbTom, &QRadioButton::toggled, this, &TfrmConfig::rbTomClick);
    connect(rbPulso, &QRadioButton::toggled, this, &TfrmConfig::rbPulsoClick);
    connect(btnCnxPadrao, &QPushButton::clicked, this, &TfrmConfig::btnCnxPadraoClick);
    connect(bntLista, &QPushButton::clicked, this, &TfrmConfig::bntListaClick);
    connect(btnSalva, &QPushButton::clicked, this, &TfrmConfig::btnSalvaClick);
    // Cancel closes through reject, so btnSalvaClick and its save never run.
    connect(btnCancela, &QPushButton::clicked, this, &QDialog::reject);

    // Centred on the owner's screen, or on the primary screen when there is no owner.
    if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmConfig::~TfrmConfig() = default;

void TfrmConfig::showEvent(QShowEvent* e) {
    // FormShow fills the controls only on the first show; re-showing the same dialog keeps the
    // edited state.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
    QDialog::showEvent(e);
}

void TfrmConfig::paintEvent(QPaintEvent* e) {
    // Runs before the base paint, on every paint, so the default-connection label is re-read from
    // the registry each time.
    FormPaint();
    QDialog::paintEvent(e);
}

bool TfrmConfig::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::FocusOut) {
        // Leaving the box for another control of the dialog; a dropped-down
        // list or another window taking the focus is not leaving it.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
        // Opening the combo's list gives PopupFocusReason; switching to another window gives
        // ActiveWindowFocusReason. Neither of them counts as leaving the box.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            if (watched == cmbDialup) cmbDialupExit();
            if (watched == edNroTent) edNroTentExit();
        }
    }
    return QDialog::eventFilter(watched, e);
}

void TfrmConfig::showMessage(const QString& text) {
    // An injected message function replaces the message box entirely.
    if (deps_.message) {
        deps_.message(this, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, this);
    box.exec();
}

// Registry text arrives as Windows-1252 bytes and is converted for display.
void TfrmConfig::registryError(const std::string& text) { showMessage(text::fromCp1252(text)); }

QString TfrmConfig::defaultConnectionLabel() {
    const std::string name = DefaultConnectionName([this](const std::string& t) { registryError(t); });
    return name.empty() ? u("Não Definida") : text::fromCp1252(name);
}

void TfrmConfig::FormShow() {
    DialerSettings& s = dialerSettings();
    const RegistryErrorSink sink = [this](const std::string& t) { registryError(t); };

    cbAutoDial->setChecked(ReadAutoDialSwitch(sink));
    cbConexaoDefault->setChecked(s.useDefaultConnection == 'S');
    lblCnxPadrao->setText(defaultConnectionLabel());
    // Remembered so btnSalvaClick can tell whether the entry changed while the dialog was open.
    entryAtShow.assign(s.dialUpEntry.view());
    // An empty stored count is shown as 5.
    edNroTent->setText(s.attempts.empty() ? u("5") : text::fromCp1252(s.attempts.view()));
    cbDiscarAuto->setChecked(s.autoDialAtStart == 'S');
    edLinhaExterna->setText(text::fromCp1252(s.outsideLinePrefix.view()));
    cbDDD->setChecked(s.useLongDistance == 'S');
    edOperadora->setText(text::fromCp1252(s.carrierCode.view()));
    edOperadora->setEnabled(cbDDD->isChecked());
    if (s.dialMode == 'P')
        rbPulso->setChecked(true);
    else
        rbTom->setChecked(true);

    cmbDialup->clear();
    std::vector<std::string> names;
    // Without a remote-access service, the list stays empty.
    if (deps_.ras) deps_.ras->ListDialUpEntries(names);
    // A sorted list, as the Windows list box sorts: without regard to case.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // The stable sort keeps names that are equal when case is ignored in the order they were
        // listed.
        return text::upperCp1252(a) < text::upperCp1252(b);
    });
    int selected = -1;
    for (const std::string& name : names) {
        // Only the first case-insensitive match is selected. With no match the index stays -1,
        // leaving the combo empty, and cmbDialupExit then keeps the stored entry.
        if (selected < 0 && text::equalsNoCase(name, s.dialUpEntry.view())) selected = cmbDialup->count();
        cmbDialup->addItem(text::fromCp1252(name));
    }
    cmbDialup->setCurrentIndex(selected);
    cmbDialup->setEnabled(!cbConexaoDefault->isChecked());
}

void TfrmConfig::FormPaint() {
    // Painting is no place for a modal message box: a registry error met here
    // is shown once, after the paint.
    std::string error;
    // Errors are collected rather than shown, because a modal box must not open during a paint.
    const std::string name = DefaultConnectionName([&error](const std::string& t) { error = t; });
    lblCnxPadrao->setText(name.empty() ? u("Não Definida") : text::fromCp1252(name));
    // paintErrorShown_ limits this to one message per dialog, however many paints meet the error.
    if (!error.empty() && !paintErrorShown_) {
        paintErrorShown_ = true;
        // The error is captured by value, because the local string is gone by the time the
        // zero-delay timer fires after the paint.
        QTimer::singleShot(0, this, [this, error] { registryError(error); });
    }
}

void TfrmConfig::cmbDialupExit() {
    const QString entry = cmbDialup->currentText();
    // An empty selection leaves the stored entry alone; assignCut cuts longer text to the field's
    // capacity.
    if (!entry.isEmpty()) dialerSettings().dialUpEntry.assignCut(bytesOf(entry));
}

void TfrmConfig::edNroTentExit() {
    // Examples: "0", "-3" and "101" all become "99", while "100" is kept.
    const long n = text::atolC(bytesOf(edNroTent->text()));
    // A negative count is as useless to the controller as none at all.
    if (n <= 0 || n > 100) edNroTent->setText(u("99"));
}

void TfrmConfig::cbAutoDialClick(bool checked) {
    // Written to the registry as soon as it is clicked, not on OK.
    WriteAutoDialSwitch(checked, [this](const std::string& t) { registryError(t); });
}

void TfrmConfig::cbConexaoDefaultClick(bool checked) { cmbDialup->setEnabled(!checked); }

void TfrmConfig::btnCnxPadraoClick() {
    // Never cleared afterwards, so every later OK in this process re-registers the entry and
    // rewrites the default name.
    defaultChosen() = true;
    lblCnxPadrao->setText(cmbDialup->currentText());
}

void TfrmConfig::cbDDDClick(bool checked) { edOperadora->setEnabled(checked); }

void TfrmConfig::rbTomClick(bool checked) {
    // Both radio buttons emit on a switch; only the one becoming checked stores its mode.
    if (checked) dialerSettings().dialMode = 'T';
}

void TfrmConfig::rbPulsoClick(bool checked) {
    if (checked) dialerSettings().dialMode = 'P';
}

void TfrmConfig::bntListaClick() {
    // The city list is updated only over an active connection; otherwise the user is told to
    // connect first.
    if (deps_.ras && deps_.ras->ConnectionActive()) {
        if (deps_.online) deps_.online->UpdatePopDirectory(false);
    } else {
        showMessage(u("Voce já deve estar conectado para atualizar a lista."));
    }
}

bool TfrmConfig::ValidateLongDistance() {
    if (cbDDD->isChecked() && edOperadora->text().isEmpty()) {
        showMessage(u("Voce deve definir uma operadora de longa distância."));
        // Focus goes to the carrier field so the missing code can be typed straight away.
        edOperadora->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

void TfrmConfig::btnSalvaClick() {
    // Enter presses OK without the focus leaving the box being edited: its
    // leaving rule still applies to what is stored.
    if (cmbDialup->hasFocus()) cmbDialupExit();
    if (edNroTent->hasFocus()) edNroTentExit();

    // A failed check returns before anything is stored and keeps the dialog open.
    if (!ValidateLongDistance()) return;
    DialerSettings& s = dialerSettings();
    s.autoDialAtStart = cbDiscarAuto->isChecked() ? 'S' : 'N';
    s.outsideLinePrefix.assignCut(bytesOf(edLinhaExterna->text()));
    s.useLongDistance = cbDDD->isChecked() ? 'S' : 'N';
    s.carrierCode.assignCut(bytesOf(edOperadora->text()));
    s.attempts.assignCut(bytesOf(edNroTent->text()));
    s.useDefaultConnection = cbConexaoDefault->isChecked() ? 'S' : 'N';

    const RegistryErrorSink sink = [this](const std::string& t) { registryError(t); };
    // Example: entry A at show and B now removes the hook from A and installs it on B. If the
    // entry is unchanged and no default was chosen, the registry is not touched.
    if (entryAtShow.view() != s.dialUpEntry.view() || defaultChosen()) {
        RegisterAutoDial(false, entryAtShow.view(), deps_.programFolder, sink);
        RegisterAutoDial(true, s.dialUpEntry.view(), deps_.programFolder, sink);
    }
    // An empty savePasswordTicked counts as an unticked box.
    SaveSettings(s, deps_.savePasswordTicked && deps_.savePasswordTicked(), sink);
    accept();
}

void ShowConfigDialog(QWidget* owner, const ConfigDeps& deps) {
    // The dialog lives on the stack and is destroyed when exec returns.
    TfrmConfig dialog(owner, deps);
    g_frmConfig = &dialog;
    dialog.exec();
    g_frmConfig = nullptr;
}

}  // namespace keo::dialer
