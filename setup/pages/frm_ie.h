#pragma once
// frmIE: the browser installation page. Describes the PC, offers the browser
// versions the CD carries for it, starts the chosen installer and ends the wizard.
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "setup/pages/wizard_page.h"
#include "setup/pages/wrap_radio_button.h"

namespace keo::setup {

class frmIE : public WizardPage {
    Q_OBJECT
public:
    frmIE(MDIKEOSetup& frame, WizardPages& pages);

    void cmdNext_Click();
    void cmdBack_Click();

    QLabel* Image1;
    QFrame* Picture2;
    QFrame* Frame2;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* lblSistema;
    QLabel* Label3;
    QLabel* lblLinguagem;
    QLabel* lblResultado;
    QFrame* IEFrame;
    WrapRadioButton* OpIE3;
    WrapRadioButton* OpIE4;
    WrapRadioButton* OpIE5;
    QFrame* Frame1;
    QPushButton* cmdBack;
    QPushButton* cmdNext;
    QPushButton* cmdCancel;

protected:
    void Form_Load() override;
    QPushButton* defaultButton() const override { return cmdNext; }
    QPushButton* cancelButton() const override { return cmdCancel; }
    QWidget* firstFocus() const override { return cmdNext; }

private:
    static void setCaption(QLabel* label, const QString& caption);
};

}  // namespace keo::setup
