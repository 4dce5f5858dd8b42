#pragma once
// For tests: a Prompter that records every box and answers from a script, and
// an end-of-process hook that records instead of ending.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "setup/frame/prompter.h"

namespace keo::setup::testing {

// A close from the window system (close button, Alt+F4), as the platform
// delivers it: to the native window, which hands it on as a spontaneous event.
inline void userCloses(QWidget& window) {
    QCloseEvent event;
    QCoreApplication::sendEvent(window.windowHandle(), &event);
}

struct Box {
    bool question = false;  // Yes/No, else OK only
    QString title;
    QString text;
};

class ScriptedPrompter : public Prompter {
public:
    // Answers for the coming questions, in order; an unscripted question gets No.
    std::deque<bool> answers;
    std::vector<Box> boxes;
    // Everything that happened, in order: "question", "notice", "end".
    std::vector<std::string>* journal = nullptr;
    // Runs while a box is up (to look at the windows at that moment).
    std::function<void(const Box&)> whileShown;

    bool askYesNo(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({true, title, text});
        if (journal) journal->push_back("question");
        if (whileShown) whileShown(boxes.back());
        if (answers.empty()) return false;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void tell(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({false, title, text});
        if (journal) journal->push_back("notice");
        if (whileShown) whileShown(boxes.back());
    }
};

// Services whose end of process is recorded in `journal` and counted.
struct RecordingServices {
    ScriptedPrompter prompter;
    std::vector<std::string> journal;
    int ends = 0;

    RecordingServices() { prompter.journal = &journal; }
    RecordingServices(const RecordingServices&) = delete;
    RecordingServices& operator=(const RecordingServices&) = delete;

    WizardServices services() {
        WizardServices s;
        s.prompter = &prompter;
        s.endProcess = [this] {
            ++ends;
            journal.push_back("end");
        };
        return s;
    }
};

}  // namespace keo::setup::testing
