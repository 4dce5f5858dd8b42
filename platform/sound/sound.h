#pragma once
// Asynchronous WAV playback (sndPlaySound with SND_ASYNC | SND_FILENAME): returns
// at once; a missing or unreadable file plays the system's default sound.
#include <functional>
#include <string>

namespace keo::sound {

void playFile(const std::string& path);
// The system's default sound / beep.
void beep();

// Tests watch what was asked to play: (path, played) where played is false when
// the default sound was used instead; path is empty for a plain beep().
using Observer = std::function<void(const std::string& path, bool fileFound)>;
void setObserver(Observer observer);

}  // namespace keo::sound
