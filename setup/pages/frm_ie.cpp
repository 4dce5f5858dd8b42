/*
 * Builds the browser-installation page and runs its steps. The constructor lays out the widgets
 * with all three version options hidden. Form_Load then describes the running system and asks
 * offerFor, using the frame's Lang, IEVer and ini(), which options and captions to show.
 * cmdNext_Click turns the checked option into a version and stores it in the frame's IEVer; it
 * then hides the page, starts the installer that installerFor picks, shows a notice if the start
 * fails, and ends the wizard. cmdBack_Click returns to the install options page without reloading
 * this one.
 */
#include "setup/pages/frm_ie.h"

#include "platform/system/system.h"
#include "platform/text/cp1252.h"
#include "setup/frame/mdi_keo_setup.h"
#include "setup/pages/ie_offer.h"
#include "setup/pages/frmini.h"
#include "setup/pages/wizard_pages.h"

namespace keo::setup {

frmIE::frmIE(MDIKEOSetup& frame, WizardPages& pages) : WizardPage(frame, pages) {
    setObjectName(QStringLiteral("frmIE"));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(px(120), px(60), px(1830), px(3450));
    Image1->setScaledContents(true);

    Picture2 = new QFrame(this);
    Picture2->setObjectName(QStringLiteral("Picture2"));
    Picture2->setGeometry(px(2040), px(60), px(4395), px(1935));

    Frame2 = new QFrame(Picture2);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Frame2->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Frame2->setGeometry(px(60), px(0), px(4095), px(1815));

    Label1 = makeLabel(QStringLiteral("Informações da Instalação:"), Frame2, 60, 60, 1920, 195);
    Label2 = makeLabel(QStringLiteral("Sistema: "), Frame2, 60, 300, 645, 195);
    lblSistema = makeLabel(QStringLiteral("lblSistema"), Frame2, 180, 600, 705, 195);
    Label3 = makeLabel(QStringLiteral("Idioma:"), Frame2, 60, 900, 510, 195);
    lblLinguagem = makeLabel(QStringLiteral("lblLinguagem"), Frame2, 180, 1140, 930, 195);
    lblResultado = makeLabel(QStringLiteral("lblResultado"), Frame2, 180, 1440, 870, 195);
    // Each label is first sized to its design caption; setCaption sizes it again whenever
    // Form_Load puts in a new caption, so a label's width covers its text either way.
    for (QLabel* l : {Label1, Label2, lblSistema, Label3, lblLinguagem, lblResultado}) l->adjustSize();
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2->setObjectName(QStringLiteral("Label2"));
    lblSistema->setObjectName(QStringLiteral("lblSistema"));
    Label3->setObjectName(QStringLiteral("Label3"));
    lblLinguagem->setObjectName(QStringLiteral("lblLinguagem"));
    lblResultado->setObjectName(QStringLiteral("lblResultado"));

    IEFrame = new QFrame(this);
    IEFrame->setObjectName(QStringLiteral("IEFrame"));
    IEFrame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    IEFrame->setGeometry(px(2100), px(2100), px(4275), px(1215));

    OpIE3 = new WrapRadioButton(QStringLiteral("Instalar Internet Explorer 3.02"), IEFrame);
    OpIE3->setObjectName(QStringLiteral("OpIE3"));
    OpIE3->setGeometry(px(240), px(0), px(3915), px(495));
    OpIE4 = new WrapRadioButton(QStringLiteral("Instalar Internet Explorer 4.01"), IEFrame);
    OpIE4->setObjectName(QStringLiteral("OpIE4"));
    OpIE4->setGeometry(px(240), px(360), px(3975), px(495));
    OpIE5 = new WrapRadioButton(QStringLiteral("Instalar Internet Explorer 5"), IEFrame);
    OpIE5->setObjectName(QStringLiteral("OpIE5"));
    OpIE5->setGeometry(px(240), px(720), px(3975), px(495));
    // OpIE5 stays checked even while hidden, so Next picks version 5 when Form_Load shows no
    // option at all.
    OpIE5->setChecked(true);
    // The options stay hidden until Form_Load decides which versions the CD offers; for an unknown
    // language they stay hidden.
    for (auto* option : {OpIE3, OpIE4, OpIE5}) option->hide();

    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Frame1->setGeometry(px(120), px(3600), px(6315), px(135));

    cmdBack = makeButton(QStringLiteral("<< Voltar"), 2700, 3960);
    cmdBack->setObjectName(QStringLiteral("cmdBack"));
    cmdNext = makeButton(QStringLiteral("Próximo >>"), 3900, 3960);
    cmdNext->setObjectName(QStringLiteral("cmdNext"));
    cmdNext->setDefault(true);
    cmdCancel = makeButton(QStringLiteral("Cancela"), 5220, 3960);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    // The chain runs cmdNext, cmdCancel, OpIE4, OpIE3, OpIE5, cmdBack, which is the order the page
    // test expects.
    setTabOrder(cmdNext, cmdCancel);
    setTabOrder(cmdCancel, OpIE4);
    setTabOrder(OpIE4, OpIE3);
    setTabOrder(OpIE3, OpIE5);
    setTabOrder(OpIE5, cmdBack);

    connect(cmdNext, &QPushButton::clicked, this, &frmIE::cmdNext_Click);
    connect(cmdBack, &QPushButton::clicked, this, &frmIE::cmdBack_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmIE::cmdCancel_Click);
}

void frmIE::setCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    // Re-fits the label after each caption change, keeping its laid-out position.
    label->adjustSize();
}

void frmIE::Form_Load() {
    loadPagePicture(Image1, "imgie");

    sys::OsVersionInfo info;
    // The size counts the five 32-bit fields plus the service-pack buffer; with the 128-byte
    // buffer the tests rely on, that is 20 + 128 = 148.
    info.dwOSVersionInfoSize = sizeof info.szCSDVersion + 5 * sizeof(std::uint32_t);
    sys::getVersionEx(info);
    const SystemDescription system = describeSystem(info);
    // Only the 95/98 family sets a tooltip, even an empty one; on other platforms Label1 keeps
    // none.
    if (system.hasTooltip) Label1->setToolTip(text::fromCp1252(system.tooltip));
    // When describeSystem does not know the platform, lblSistema keeps its design caption
    // "lblSistema".
    if (system.described) setCaption(lblSistema, text::fromCp1252(system.text));

    const BrowserOffer offer = offerFor(frame_.Lang, frame_.IEVer, frame_.ini());
    // The language must be exactly "PORT" or "INGL". For anything else the load ends with a notice
    // that has a null title, the options stay hidden and the language and result labels keep their
    // design captions.
    if (!offer.languageKnown) {
        frame_.services().prompter->tell(&frame_, QString(), QStringLiteral("não foi possivel determinar"));
        return;
    }
    OpIE3->setVisible(offer.showIE3);
    OpIE4->setVisible(offer.showIE4);
    OpIE5->setVisible(offer.showIE5);
    setCaption(lblResultado, offer.result);
    setCaption(lblLinguagem, offer.languageWord);
}

void frmIE::cmdNext_Click() {
    // Options are read in the order 3, then 4, with 5 as the fallback, so a hidden OpIE5 that kept
    // its initial check still yields 5.
    const std::int16_t chosen = OpIE3->isChecked() ? 3 : OpIE4->isChecked() ? 4 : 5;
    frame_.IEVer = chosen;
    // The page is hidden before the installer starts, so any error notice appears with the page
    // already gone.
    Hide();
    // For a language other than "PORT" or "INGL" no installer is known: nothing is started and no
    // notice is shown, but the wizard still ends.
    if (auto installer = installerFor(frame_.Lang, chosen, frame_.ini())) {
        // The message is built from the command line as stored, before the start; an empty command
        // yields "O arquivo  está faltando." with two spaces.
        const QString failure = missingInstallerMessage(*installer);
        // Any non-zero result from startCommandLine counts as a failure.
        if (sys::startCommandLine(*installer) != 0)
            frame_.services().prompter->tell(&frame_, QStringLiteral("Erro! "), failure);
    }
    // Runs on every path, whether or not an installer started.
    frame_.endWizard();
}

void frmIE::cmdBack_Click() {
    Hide();
    // Only shows the options page; this page keeps its checked option and labels for the next
    // visit.
    pages_.ini().Show();
}

}  // namespace keo::setup
