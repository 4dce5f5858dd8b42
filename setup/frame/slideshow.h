#pragma once
// The frame's background slideshow: numbered picture files in the setup folder.
#include <cstdint>
#include <string>

namespace keo::setup {

// File of slide n: folder + "image" + n + "." + type.
std::string slideFile(const std::string& setupFolder, int n, const std::string& type);

struct Slideshow {
    std::int16_t ImageNumber = 1;
    std::int16_t ImageCount = 0;

    // One timer step: returns the slide to show now and moves the counter on,
    // back to 1 after the last slide.
    std::int16_t step();
};

}  // namespace keo::setup
