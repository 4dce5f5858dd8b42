#pragma once
// The two pages of the wizard, each loaded on first use and kept until the end.
#include "setup/frame/mdi_keo_setup.h"

namespace keo::setup {

class frmini;
class frmIE;

class WizardPages : public PageProvider {
public:
    explicit WizardPages(MDIKEOSetup& frame);

    frmini& ini();
    frmIE& ie();
    bool ieLoaded() const { return ie_ != nullptr; }

    QMdiSubWindow* iniWindow() override;
    QMdiSubWindow* ieWindow() override;
    void showIni() override;

private:
    MDIKEOSetup& frame_;
    // Owned by their windows inside the frame.
    frmini* ini_ = nullptr;
    frmIE* ie_ = nullptr;
};

}  // namespace keo::setup
