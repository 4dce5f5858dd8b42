#pragma once
// What the two wizard pages share: a fixed-size MDI child of the frame with
// only a close box, centred when it becomes active, Enter and Esc bound to its
// default and cancel buttons, and the same cancel and close questions.
#include <QMdiSubWindow>
#include <QWidget>
#include <cstdint>
#include <string>

class QLabel;
class QPushButton;

namespace keo::setup {

class MDIKEOSetup;
class WizardPages;
class WizardPage;

// Pixels of a twips measure in the page layouts.
constexpr int px(int twips) { return twips / 15; }

class PageWindow : public QMdiSubWindow {
    Q_OBJECT
public:
    PageWindow(MDIKEOSetup& frame, WizardPage& page);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    MDIKEOSetup& frame_;
    WizardPage& page_;
};

class WizardPage : public QWidget {
    Q_OBJECT
public:
    WizardPage(MDIKEOSetup& frame, WizardPages& pages);

    QMdiSubWindow* window() const { return window_; }
    bool isLoaded() const { return window_ != nullptr; }
    // Creates the page's window in the frame, hidden, and runs Form_Load once.
    void load();
    // Shows the page modeless (loading it first when needed) and activates it.
    void Show();
    void Hide();

    void Form_Activate();
    void cmdCancel_Click();
    void Form_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode);

protected:
    virtual void Form_Load() = 0;
    virtual QPushButton* defaultButton() const = 0;
    virtual QPushButton* cancelButton() const = 0;
    // The control that has the focus when the page first shows.
    virtual QWidget* firstFocus() const = 0;

    // Loads SetupFolder + base + "." + tipoImgTela into `image`, stretched; an
    // unreadable picture leaves it empty.
    void loadPagePicture(QLabel* image, const char* base);
    QPushButton* makeButton(const QString& caption, int left, int top);
    QLabel* makeLabel(const QString& caption, QWidget* parent, int left, int top, int width, int height);

    void keyPressEvent(QKeyEvent* event) override;

    MDIKEOSetup& frame_;
    WizardPages& pages_;

private:
    QMdiSubWindow* window_ = nullptr;
    bool shownOnce_ = false;
};

// The page's window caption.
QString pageCaption();

}  // namespace keo::setup
