/*
 * Checks that every playback request reaches the observer in call order: an existing WAV is
 * reported as found, a missing one falls back to the default sound, and beep() arrives with an
 * empty path. The observer is cleared at the end so later calls are not recorded into a vector
 * that has gone out of scope.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/sound/sound.h"
#include "test_support.h"

namespace {

// A valid 8-bit mono PCM WAV of a few samples.
std::string tinyWav() {
    std::string data(800, '\x80');
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    auto le16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    // The RIFF size counts everything after its own field: 4 bytes of "WAVE", 8 for the fmt chunk
    // header, 16 for its body and 8 for the data chunk header, which makes 36 plus the samples.
    return "RIFF" + le32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
           le32(8000) + le32(8000) + le16(1) + le16(8) + "data" + le32(static_cast<std::uint32_t>(data.size())) + data;
}

struct Played {
    std::string path;
    bool found;
};

}  // namespace

TEST(Sound, PlaysAnExistingFileAndFallsBackToTheDefaultSound) {
    keo::test::TempDir dir;
    auto wav = dir / "KEO.wav";
    keo::test::writeFile(wav, tinyWav());
    std::vector<Played> played;
    keo::sound::setObserver([&](const std::string& p, bool f) { played.push_back({p, f}); });

    keo::sound::playFile(wav.string());
    keo::sound::playFile((dir / "EMail.wav").string());
    keo::sound::beep();
    // Several plays in a row never block or pile up without bound.
    for (int i = 0; i < 10; ++i) keo::sound::playFile(wav.string());
    keo::sound::setObserver(nullptr);

    // 13 is one call each for the first three requests plus the 10 repeated plays.
    ASSERT_EQ(played.size(), 13u);
    EXPECT_EQ(played[0].path, wav.string());
    EXPECT_TRUE(played[0].found);
    EXPECT_EQ(played[1].path, (dir / "EMail.wav").string());
    EXPECT_FALSE(played[1].found);
    EXPECT_EQ(played[2].path, "");
    EXPECT_FALSE(played[2].found);
}
