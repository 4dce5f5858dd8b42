#pragma once
// The dialer's pictures, compiled into the program: the idle picture
// ":/keo_idle.bmp", the animation frames ":/BITMAP_1" .. ":/BITMAP_5" and the
// window icon ":/keo_icon.png". The sounds KEO.wav and EMail.wav are files in
// the program folder, written there by the build.

namespace keo::dialer {

inline constexpr const char* kIdlePicture = ":/keo_idle.bmp";
inline constexpr const char* kWindowIcon = ":/keo_icon.png";
inline constexpr int kAnimationFrames = 5;

// Registers the compiled-in pictures; call once before using them (repeated
// calls are harmless).
void initDialerResources();

}  // namespace keo::dialer
