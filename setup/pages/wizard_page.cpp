/*
 * Puts each wizard page into its own fixed-size sub-window of the frame's MDI area, and sends the
 * page's close, cancel and key handling through the frame. load creates the PageWindow once and
 * runs Form_Load. Show then reveals and activates the window, and Form_Activate places it each
 * time it becomes the active sub-window. PageWindow turns a close of the window into the page's
 * Form_QueryUnload question, cmdCancel_Click asks its own question, and a yes to either calls the
 * frame's endWizard.
 */
#include "setup/pages/wizard_page.h"

#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "setup/frame/mdi_keo_setup.h"
#include "setup/resources/wizard_art.h"

namespace keo::setup {
namespace {

// Client area of both pages: 6555 x 4500 twips.
constexpr int kPageWidth = 6555 / 15;
// Twips become pixels at 15 twips per pixel, as px does: 6555 / 15 = 437 and 4500 / 15 = 300.
constexpr int kPageHeight = 4500 / 15;

}  // namespace

QString pageCaption() { return QStringLiteral("KEO - Instalação do Kit de Acesso"); }

PageWindow::PageWindow(MDIKEOSetup& frame, WizardPage& page) : frame_(frame), page_(page) {
    // Keeps the window and the page inside it alive after a close, so the pointers held by the
    // page and by WizardPages stay valid.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
}

void PageWindow::closeEvent(QCloseEvent* event) {
    // Only the user closes a page on its own; when the frame is closing, the
    // page goes without a question.
    std::int16_t Cancel = 0;
    // Passing mode 1 while the frame is closing makes Form_QueryUnload return without asking; mode
    // 0 puts the question to the user.
    page_.Form_QueryUnload(Cancel, frame_.closing() ? 1 : 0);
    // The close goes through only when no cancel was set and the frame has not ended; after a yes
    // that called endWizard, the event is ignored whenever ended() then reports true.
    if (Cancel != 0 || frame_.ended()) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

WizardPage::WizardPage(MDIKEOSetup& frame, WizardPages& pages) : frame_(frame), pages_(pages) {
    setFixedSize(kPageWidth, kPageHeight);
    // The layouts were made for a small, narrow dialog font: the long captions
    // set at load only fit in it.
    QFont f = font();
    f.setPointSizeF(8);
    f.setStretch(QFont::SemiCondensed);
    setFont(f);
}

void WizardPage::load() {
    // Repeat calls return at once, so the window, the activation hookup and Form_Load each happen
    // once per page.
    if (window_) return;
    auto* w = new PageWindow(frame_, *this);
    window_ = w;
    // Reparents the page into the new window; addSubWindow then puts that window in the frame's
    // MDI area.
    w->setWidget(this);
    w->setWindowTitle(pageCaption());
    w->setWindowIcon(wizardIcon());
    frame_.mdiArea()->addSubWindow(w);
    // Taken after the page (fixed at 437 x 300) and the caption are set, so the fixed window size
    // also covers its title bar and border.
    w->setFixedSize(w->sizeHint());
    w->hide();
    connect(frame_.mdiArea(), &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* active) {
        // Places the page again each time its window becomes the active one.
        if (active && active == window_) Form_Activate();
    });
    // Runs last so the page's own loading finds its window already in the frame.
    Form_Load();
}

void WizardPage::Show() {
    load();
    frame_.showFrame();
    window_->show();
    window_->raise();
    frame_.mdiArea()->setActiveSubWindow(window_);
    // Also called directly, because activating a window that is already active need not emit
    // subWindowActivated.
    Form_Activate();
    // Focus goes to firstFocus only on the first showing; later showings keep whichever control
    // last had focus.
    if (!shownOnce_) {
        shownOnce_ = true;
        if (QWidget* first = firstFocus()) first->setFocus(Qt::OtherFocusReason);
    }
}

void WizardPage::Hide() {
    if (window_) window_->hide();
}

void WizardPage::Form_Activate() {
    if (!window_) return;
    window_->move(pagePosition(frame_.frameGeometry().size(), window_->frameGeometry().size()));
}

void WizardPage::cmdCancel_Click() {
    if (frame_.services().prompter->askYesNo(&frame_, QStringLiteral("KEOSetup"),
                                             QStringLiteral("Você realmente deseja cancelar a instalação?")))
        frame_.endWizard();
}

void WizardPage::Form_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode) {
    // Only a close the user starts (mode 0) is questioned; any other mode lets the close go on.
    if (UnloadMode != 0) return;
    const bool yes = frame_.services().prompter->askYesNo(
        &frame_, QStringLiteral("KEOSetup - Cancelamento da instalação"),
        QStringLiteral("Você realmente deseja encerrar a instalação?"));
    if (!yes)
        Cancel = 1;
    else
        frame_.endWizard();
}

void WizardPage::loadPagePicture(QLabel* image, const char* base) {
    // No separator is added: with base imgini and a tipoImgTela of bmp, the name is SetupFolder
    // followed directly by imgini.bmp.
    const std::string file = frame_.ini().SetupFolder + base + "." + frame_.tipoImgTela;
    QPixmap picture;
    // If the picture fails to load, the label keeps whatever it showed before.
    if (picture.load(QFile::decodeName(QByteArray::fromStdString(file)))) image->setPixmap(picture);
}

QPushButton* WizardPage::makeButton(const QString& caption, int left, int top) {
    auto* b = new QPushButton(caption, this);
    // Every button is 1125 x 345 twips, which is 75 x 23 pixels.
    b->setGeometry(px(left), px(top), px(1125), px(345));
    // Enter is routed by keyPressEvent rather than by Qt's auto-default buttons.
    b->setAutoDefault(false);
    return b;
}

QLabel* WizardPage::makeLabel(const QString& caption, QWidget* parent, int left, int top, int width, int height) {
    auto* l = new QLabel(caption, parent);
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(px(left), px(top), px(width), px(height));
    return l;
}

void WizardPage::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A focused push button takes Enter itself; elsewhere it is the default button's.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        // A focused button outside this page is passed over, and the default button takes Enter.
        QPushButton* target = focused && isAncestorOf(focused) ? focused : defaultButton();
        // A disabled or hidden target swallows the key without a click.
        if (target && target->isEnabled() && target->isVisible()) target->click();
        return;
    }
    case Qt::Key_Escape:
        // Esc needs the cancel button only to be enabled, not visible.
        if (QPushButton* cancel = cancelButton(); cancel && cancel->isEnabled()) cancel->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

}  // namespace keo::setup
