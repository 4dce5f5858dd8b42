/*
 * Builds the install options page, the wizard's first page. The constructor lays out a caption,
 * two options with the browser option checked, and the Next and Cancel buttons. cmdNext_Click
 * either hides this page and shows the browser page from the shared WizardPages, or starts the
 * dialer's command line from the frame's ini. In the dialer case this page stays up, so the dialer
 * can be started again and again.
 */
#include "setup/pages/frmini.h"

#include "platform/system/system.h"
#include "setup/frame/mdi_keo_setup.h"
#include "setup/pages/frm_ie.h"
#include "setup/pages/wizard_pages.h"

namespace keo::setup {

frmini::frmini(MDIKEOSetup& frame, WizardPages& pages) : WizardPage(frame, pages) {
    setObjectName(QStringLiteral("frmini"));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(px(120), px(60), px(1830), px(3450));
    Image1->setScaledContents(true);

    Label1 = makeLabel(QStringLiteral("Escolha uma das opções abaixo:"), this, 2100, 240, 4155, 495);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets a long caption wrap inside its fixed box instead of being cut off.
    Label1->setWordWrap(true);

    IEFrame = new QFrame(this);
    IEFrame->setObjectName(QStringLiteral("IEFrame"));
    IEFrame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    IEFrame->setGeometry(px(2160), px(840), px(4275), px(1935));

    OptIE = new WrapRadioButton(QStringLiteral("Instalar o Internet Explorer 5 (com Cadastramento On-Line)"), IEFrame);
    OptIE->setObjectName(QStringLiteral("OptIE"));
    OptIE->setGeometry(px(240), px(0), px(3915), px(435));
    // Checked from the start, so pressing Enter on a fresh page goes straight to the browser page.
    OptIE->setChecked(true);

    optDiscador = new WrapRadioButton(QStringLiteral("Instalar o Discador do KEO"), IEFrame);
    optDiscador->setObjectName(QStringLiteral("optDiscador"));
    optDiscador->setGeometry(px(240), px(1200), px(3915), px(195));

    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Frame1->setGeometry(px(120), px(3600), px(6315), px(135));

    cmdNext = makeButton(QStringLiteral("Próximo >>"), 3900, 3960);
    cmdNext->setObjectName(QStringLiteral("cmdNext"));
    cmdNext->setDefault(true);
    cmdCancel = makeButton(QStringLiteral("Cancela"), 5220, 3960);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    // Tab runs OptIE, optDiscador, cmdNext, cmdCancel; the first focus is OptIE.
    setTabOrder(OptIE, optDiscador);
    setTabOrder(optDiscador, cmdNext);
    setTabOrder(cmdNext, cmdCancel);

    connect(cmdNext, &QPushButton::clicked, this, &frmini::cmdNext_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmini::cmdCancel_Click);
}

// Only the picture is loaded here; everything else on this page is fixed at construction.
void frmini::Form_Load() { loadPagePicture(Image1, "imgini"); }

void frmini::cmdNext_Click() {
    // Showing the browser page does not reload it; its contents come from its earlier load.
    if (OptIE->isChecked()) {
        Hide();
        pages_.ie().Show();
    } else if (optDiscador->isChecked()) {
        // Started as written, not waited for; a failure is not reported here.
        sys::startCommandLine(frame_.ini().FileDialer);
    }
}

}  // namespace keo::setup
