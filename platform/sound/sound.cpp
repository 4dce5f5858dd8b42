#include "platform/sound/sound.h"

#include <QApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>
#include <deque>
#include <mutex>

namespace keo::sound {
namespace {

std::mutex observerMutex;
Observer observer;

void notify(const std::string& path, bool found) {
    Observer o;
    {
        std::lock_guard<std::mutex> lock(observerMutex);
        o = observer;
    }
    if (o) o(path, found);
}

// Effects kept alive while they may still play. Without an audio device an
// effect never reports the end of playback, so the list is bounded.
std::deque<QSoundEffect*>& effects() {
    static std::deque<QSoundEffect*> list;
    return list;
}

void systemBeep() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

}  // namespace

void playFile(const std::string& path) {
    QFileInfo info(QString::fromStdString(path));
    if (!info.isFile() || !info.isReadable()) {
        notify(path, false);
        systemBeep();
        return;
    }
    notify(path, true);
    if (!QCoreApplication::instance()) return;
    auto* effect = new QSoundEffect(QCoreApplication::instance());
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
        if (effect->status() == QSoundEffect::Error) systemBeep();  // not a sound we can play
    });
    effect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    effect->play();
    auto& list = effects();
    list.push_back(effect);
    while (list.size() > 4) {
        list.front()->deleteLater();
        list.pop_front();
    }
}

void beep() {
    notify(std::string(), false);
    systemBeep();
}

void setObserver(Observer o) {
    std::lock_guard<std::mutex> lock(observerMutex);
    observer = std::move(o);
}

}  // namespace keo::sound
