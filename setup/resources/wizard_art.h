#pragma once
// The wizard's own pictures, drawn in code: the window icon and the art of the
// demonstration CD (slides and page pictures).
#include <QIcon>
#include <QImage>

namespace keo::setup {

// 64 x 64 in 256 colours.
QImage wizardIconImage();
QIcon wizardIcon();

// Demo CD art. Slides are 640 x 480; page pictures 122 x 230.
inline constexpr int kDemoSlideCount = 4;
QImage demoSlide(int n);  // n = 1 .. kDemoSlideCount
enum class PagePicture { InstallOptions, Browser };
QImage demoPagePicture(PagePicture which);

}  // namespace keo::setup
