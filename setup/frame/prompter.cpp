/*
 * Builds the wizard's Qt message boxes, shows them modally for QtPrompter, and ends the process at
 * once. Each box is owned by a unique_ptr and is destroyed as soon as exec returns the pressed
 * button.
 */
#include "setup/frame/prompter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace keo::setup {

std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const QString& title, const QString& text) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No,
                                             parent);
    // No is both the default and the escape button, so Enter or Esc without a choice counts as No.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

std::unique_ptr<QMessageBox> makeNoticeBox(QWidget* parent, const QString& title, const QString& text) {
    // Only a null title falls back to the display name; an empty but non-null title stays empty.
    QString shown = title.isNull() ? QGuiApplication::applicationDisplayName() : title;
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, shown, text, QMessageBox::Ok, parent);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Ok);
    return box;
}

bool QtPrompter::askYesNo(QWidget* parent, const QString& title, const QString& text) {
    return makeQuestionBox(parent, title, text)->exec() == QMessageBox::Yes;
}

void QtPrompter::tell(QWidget* parent, const QString& title, const QString& text) {
    makeNoticeBox(parent, title, text)->exec();
}

void endProcessNow() {
    std::cout.flush();
    std::cerr.flush();
    // fflush(nullptr) flushes every C output stream; _Exit then skips atexit handlers and static
    // destructors.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace keo::setup
