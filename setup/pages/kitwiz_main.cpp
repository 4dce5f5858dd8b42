// kitwiz: the setup wizard of the KEO access kit. Start it in the CD's folder.
#include <QApplication>

#include "setup/frame/mdi_keo_setup.h"
#include "setup/frame/prompter.h"
#include "setup/pages/wizard_pages.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kitwiz"));

    keo::setup::QtPrompter prompter;
    keo::setup::WizardServices services;
    services.prompter = &prompter;

    keo::setup::MDIKEOSetup frame(services);
    keo::setup::WizardPages pages(frame);
    frame.setPages(&pages);
    frame.MDIForm_Load();
    frame.showFrame();
    return app.exec();
}
