/*
 * Builds the setup frame: a main window whose central MDI area paints a slide over its background,
 * with a timer cycling the slides and the two pages centred. setPages must be called before
 * MDIForm_Load. MDIForm_Load fixes the setup folder from the current directory, reads setup.ini,
 * shows the first slide, gathers system information, and only then shows the options page. That
 * page's first maximise triggers the resize that loads the browser page. Closing goes through
 * MDIForm_QueryUnload, which asks the user only about closes that come from the window system.
 */
#include "setup/frame/mdi_keo_setup.h"

#include <QCloseEvent>
#include <QFile>
#include <QMdiSubWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <filesystem>
#include <system_error>

#include "setup/frame/sys_info.h"
#include "setup/resources/wizard_art.h"

namespace keo::setup {
namespace {

constexpr int kTwipsPerPixel = 15;

// Restored client area and position as designed (twips / 15).
constexpr int kRestoredLeft = 1755 / kTwipsPerPixel;
// At 15 twips per pixel the restored rectangle is 117, 101, 617 by 564 pixels, and eventFilter
// compares against these same values.
constexpr int kRestoredTop = 1515 / kTwipsPerPixel;
constexpr int kRestoredWidth = 9255 / kTwipsPerPixel;
constexpr int kRestoredHeight = 8460 / kTwipsPerPixel;

// Converts the difference to twips, halves it, and rounds back to pixels. For example, frame 901
// and page 440 give 6915 / 2 = 3457.5 twips, which is 230.5 pixels, rounded to 231.
int twipsQuotientToPixels(int framePixels, int pagePixels) {
    float twips = static_cast<float>(framePixels * kTwipsPerPixel - pagePixels * kTwipsPerPixel) / 2.0f;
    return qRound(twips / kTwipsPerPixel);
}

}  // namespace

QString frameCaption() { return QStringLiteral("KEO - Programa de Instalação"); }

QPoint pagePosition(QSize frame, QSize page) {
    return QPoint(twipsQuotientToPixels(frame.width(), page.width()),
                  twipsQuotientToPixels(frame.height(), page.height()));
}

SlideArea::SlideArea(QWidget* parent) : QMdiArea(parent) {}

void SlideArea::setPicture(const QImage& picture) {
    picture_ = picture;
    viewport()->update();
}

void SlideArea::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // Fills only the damaged rectangle with the background brush, then draws the slide unscaled at
    // the viewport origin.
    painter.fillRect(event->rect(), background());
    if (!picture_.isNull()) painter.drawImage(QPoint(0, 0), picture_);
}

MDIKEOSetup::MDIKEOSetup(WizardServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)), area_(new SlideArea(this)) {
    setObjectName(QStringLiteral("MDIKEOSetup"));
    setWindowTitle(frameCaption());
    setWindowIcon(wizardIcon());
    setCentralWidget(area_);
    setGeometry(kRestoredLeft, kRestoredTop, kRestoredWidth, kRestoredHeight);

    // This 500 ms default runs from construction. LoadSetupIni later replaces it with the
    // configured interval or stops the timer.
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, &MDIKEOSetup::Timer1_Timer);
    timer_.start();
}

void MDIKEOSetup::MDIForm_Load() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) ini_.SetupFolder = setupFolderFor(cwd.string());
    slideshow_.ImageNumber = 1;
    LoadSetupIni();
    showSlide(slideshow_.ImageNumber);
    // System information comes before showIni because showing the frame resizes it. That resize
    // loads the browser page, which must already see Lang and IEVer.
    StartSysInfo();
    if (pages_) pages_->showIni();
}

void MDIKEOSetup::LoadSetupIni() {
    loadSetupIni(ini_.SetupFolder + "setup.ini", ini_, settings_);
    slideshow_.ImageCount = settings_.ImageCount;
    tipoImgTela = settings_.tipoImgTela;
    // An interval of 0 means no ticks at all (a Qt timer would fire constantly).
    if (settings_.timerInterval == 0) {
        timer_.stop();
    } else if (settings_.timerInterval != timer_.interval()) {
        timer_.setInterval(settings_.timerInterval);
    }
}

void MDIKEOSetup::showSlide(int n) {
    const std::string file = slideFile(ini_.SetupFolder, n, settings_.ImageType);
    QImage image;
    // A slide that fails to load leaves the previous picture and pictureFile_ unchanged.
    if (!image.load(QFile::decodeName(QByteArray::fromStdString(file)))) return;
    area_->setPicture(image);
    pictureFile_ = file;
}

// step() advances even when that slide is missing, so a gap in the numbering costs one tick with
// no change.
void MDIKEOSetup::Timer1_Timer() { showSlide(slideshow_.step()); }

void MDIKEOSetup::MDIForm_Resize() {
    if (!pages_) return;
    const QSize outer = frameGeometry().size();
    // Asking for the browser page's size loads it, hidden.
    for (QMdiSubWindow* page : {pages_->iniWindow(), pages_->ieWindow()}) {
        if (page) page->move(pagePosition(outer, page->frameGeometry().size()));
    }
}

void MDIKEOSetup::MDIForm_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode) {
    // Only mode 0, a user's close, asks the question; any other mode lets the close go ahead.
    if (UnloadMode != 0) return;
    const bool yes = services_.prompter->askYesNo(this, QStringLiteral("KEOSetup - Cancelamento da instalação"),
                                                  QStringLiteral("Você realmente deseja encerrar a instalação?"));
    if (!yes) Cancel = 1;
}

void MDIKEOSetup::StartSysInfo() {
    const SysInfo info = setup::StartSysInfo();
    IEVer = info.IEVer;
    Lang = info.Lang;
}

void MDIKEOSetup::showFrame() {
    if (shown_) return;
    shown_ = true;
    showMaximized();
    // Showing creates the window handle, so the filter that watches for the first Expose can only
    // be installed here.
    if (windowHandle()) windowHandle()->installEventFilter(this);
}

bool MDIKEOSetup::eventFilter(QObject* watched, QEvent* event) {
    // Acts on the first Expose only, so later exposes never resize the window again.
    if (watched == windowHandle() && event->type() == QEvent::Expose && !exposed_) {
        exposed_ = true;
        // A window manager maximises the window before it first appears; with
        // none (a bare X server) it would stay at its restored size.
        if ((windowState() & Qt::WindowMaximized) && screen() &&
            geometry() == QRect(kRestoredLeft, kRestoredTop, kRestoredWidth, kRestoredHeight))
            setGeometry(screen()->availableGeometry());
    }
    return QMainWindow::eventFilter(watched, event);
}

void MDIKEOSetup::endWizard() {
    // ended_ is set before endProcess is called, since the process may end inside that call.
    ended_ = true;
    services_.endProcess();
}

void MDIKEOSetup::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    MDIForm_Resize();
}

void MDIKEOSetup::closeEvent(QCloseEvent* event) {
    // A close from the window system is the user's; the program's own closes
    // (session end, closeAllWindows) are not.
    std::int16_t Cancel = 0;
    MDIForm_QueryUnload(Cancel, event->spontaneous() ? 0 : 1);
    // Cancel set to 1 means the user answered No: the close is ignored and closing_ stays false.
    if (Cancel != 0) {
        event->ignore();
        return;
    }
    closing_ = true;
    event->accept();
}

}  // namespace keo::setup
