#pragma once
// frmini: the install options page. Install the dialer from the CD (the page
// stays), or go on to the browser page.
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "setup/pages/wizard_page.h"
#include "setup/pages/wrap_radio_button.h"

namespace keo::setup {

class frmini : public WizardPage {
    Q_OBJECT
public:
    frmini(MDIKEOSetup& frame, WizardPages& pages);

    void cmdNext_Click();

    QLabel* Image1;
    QLabel* Label1;
    QFrame* IEFrame;
    WrapRadioButton* OptIE;
    WrapRadioButton* optDiscador;
    QFrame* Frame1;
    QPushButton* cmdNext;
    QPushButton* cmdCancel;

protected:
    void Form_Load() override;
    QPushButton* defaultButton() const override { return cmdNext; }
    QPushButton* cancelButton() const override { return cmdCancel; }
    QWidget* firstFocus() const override { return OptIE; }
};

}  // namespace keo::setup
