#pragma once
// MDIKEOSetup: the wizard's frame window. A maximised multiple-document frame
// whose background shows the slideshow and whose children are the two pages.
#include <QImage>
#include <QMainWindow>
#include <QMdiArea>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <string>

#include "setup/frame/prompter.h"
#include "setup/frame/setup_ini.h"
#include "setup/frame/slideshow.h"

class QMdiSubWindow;

namespace keo::setup {

// The frame's view of its two pages. Asking for a page's window loads the page
// (hidden) when it is not loaded yet.
class PageProvider {
public:
    virtual ~PageProvider() = default;
    virtual QMdiSubWindow* iniWindow() = 0;
    virtual QMdiSubWindow* ieWindow() = 0;
    // Shows the install options page, modeless.
    virtual void showIni() = 0;
};

// Where a page of outer size `page` goes in a frame of outer size `frame`:
// half the difference of the outer sizes, counted from the client area's corner.
QPoint pagePosition(QSize frame, QSize page);

// The workspace: the background colour with the current slide at the top-left,
// at its natural size.
class SlideArea : public QMdiArea {
    Q_OBJECT
public:
    explicit SlideArea(QWidget* parent = nullptr);
    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

class MDIKEOSetup : public QMainWindow {
    Q_OBJECT
public:
    explicit MDIKEOSetup(WizardServices services, QWidget* parent = nullptr);

    void setPages(PageProvider* pages) { pages_ = pages; }

    // Start-up: setup folder, setup.ini, first slide, system information, first page.
    void MDIForm_Load();
    void Timer1_Timer();
    void MDIForm_Resize();
    void MDIForm_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode);

    void StartSysInfo();

    // Shows the frame maximised the first time; later calls do nothing.
    void showFrame();
    // Ends the wizard at once (see WizardServices::endProcess).
    void endWizard();
    // True once the frame has agreed to close: its pages then close without asking.
    bool closing() const { return closing_; }
    // True once the wizard has been ended (only ever seen by tests).
    bool ended() const { return ended_; }

    IniModule& ini() { return ini_; }
    const IniModule& ini() const { return ini_; }
    WizardServices& services() { return services_; }
    SlideArea* mdiArea() const { return area_; }
    QTimer& Timer1() { return timer_; }
    const Slideshow& slideshow() const { return slideshow_; }
    const FrameSettings& settings() const { return settings_; }
    // The file the current background picture came from (empty before the first).
    const std::string& pictureFile() const { return pictureFile_; }

    std::string Lang;
    std::int16_t IEVer = 0;
    std::string tipoImgTela;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadSetupIni();
    void showSlide(int n);

    WizardServices services_;
    IniModule ini_;
    FrameSettings settings_;
    Slideshow slideshow_;
    SlideArea* area_;
    QTimer timer_;
    PageProvider* pages_ = nullptr;
    std::string pictureFile_;
    bool shown_ = false;
    bool exposed_ = false;
    bool closing_ = false;
    bool ended_ = false;
};

// The wizard's caption.
QString frameCaption();

}  // namespace keo::setup
