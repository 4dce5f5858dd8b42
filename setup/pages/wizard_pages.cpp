/*
 * Creates each page on first request and loads it straight away, so every accessor returns a page
 * whose window already exists. The window and show overrides go through the same accessors and so
 * can trigger that creation.
 */
#include "setup/pages/wizard_pages.h"

#include "setup/pages/frm_ie.h"
#include "setup/pages/frmini.h"

namespace keo::setup {

WizardPages::WizardPages(MDIKEOSetup& frame) : frame_(frame) {}

frmini& WizardPages::ini() {
    if (!ini_) {
        ini_ = new frmini(frame_, *this);
        ini_->load();
    }
    return *ini_;
}

frmIE& WizardPages::ie() {
    if (!ie_) {
        ie_ = new frmIE(frame_, *this);
        ie_->load();
    }
    return *ie_;
}

QMdiSubWindow* WizardPages::iniWindow() { return ini().window(); }
QMdiSubWindow* WizardPages::ieWindow() { return ie().window(); }
void WizardPages::showIni() { ini().Show(); }

}  // namespace keo::setup
