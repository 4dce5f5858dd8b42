#pragma once
// The wizard's message boxes and its way of ending, behind an interface so
// that tests can answer the questions and watch the end.
#include <QString>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace keo::setup {

class Prompter {
public:
    virtual ~Prompter() = default;
    // Yes/No question, No the default button, no icon. True for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
    // Notice with an OK button only and no icon. A null title leaves the
    // application's own title.
    virtual void tell(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The boxes as the program shows them.
std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const QString& title, const QString& text);
std::unique_ptr<QMessageBox> makeNoticeBox(QWidget* parent, const QString& title, const QString& text);

class QtPrompter : public Prompter {
public:
    bool askYesNo(QWidget* parent, const QString& title, const QString& text) override;
    void tell(QWidget* parent, const QString& title, const QString& text) override;
};

// Ends the whole process at once: output flushed, no handler, destructor or
// close question runs; started installers keep running.
[[noreturn]] void endProcessNow();

struct WizardServices {
    Prompter* prompter = nullptr;
    // Must not return in the program. Tests put a recorder here; a handler
    // that calls it does nothing more afterwards.
    std::function<void()> endProcess = endProcessNow;
};

}  // namespace keo::setup
