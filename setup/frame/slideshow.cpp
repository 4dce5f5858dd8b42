#include "setup/frame/slideshow.h"

namespace keo::setup {

std::string slideFile(const std::string& setupFolder, int n, const std::string& type) {
    return setupFolder + "image" + std::to_string(n) + "." + type;
}

std::int16_t Slideshow::step() {
    std::int16_t shown = ImageNumber;
    // Counts at most to ImageCount + 1, which never leaves 16 bits here (ImageCount < 1000).
    ImageNumber = static_cast<std::int16_t>(ImageNumber + 1);
    if (ImageNumber > ImageCount) ImageNumber = 1;
    return shown;
}

}  // namespace keo::setup
