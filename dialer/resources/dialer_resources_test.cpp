/*
 * Checks the compiled-in pictures and the sound files the build writes. It reads each bitmap
 * header for 8 bits per pixel, and checks the panel size and a colour count of at most 256. It
 * compares neighbouring animation frames, wrapping around, to see that each differs a little but
 * not wholly. It also parses each WAV header for 16-bit PCM with consistent sizes and samples that
 * are not silent.
 */
#include "dialer/resources/dialer_resources.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <cstdint>
#include <cstring>

#include "tests/support/test_support.h"

namespace keo::dialer {
namespace {

QImage frame(int n) { return QImage(QString(":/BITMAP_%1").arg(n)); }

// Share of pixels that differ between two pictures of the same size.
double differingShare(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int diff = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) diff += x.pixel(c, r) != y.pixel(c, r);
    // Both pictures must have the same size, because only the first one's dimensions are walked
    // and used as the divisor.
    return static_cast<double>(diff) / (x.width() * x.height());
}

TEST(DialerResources, PicturesAre256ColourBitmapsOfThePanelSize) {
    initDialerResources();
    for (const QString& name : {QString(kIdlePicture), QString(":/BITMAP_1"), QString(":/BITMAP_2"),
                               QString(":/BITMAP_3"), QString(":/BITMAP_4"), QString(":/BITMAP_5")}) {
        SCOPED_TRACE(name.toStdString());
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(30);
        ASSERT_EQ(head.left(2), QByteArray("BM"));
        std::uint16_t bits = 0;
        // In a BMP header the bits-per-pixel field sits at byte offset 28 and is two bytes long. A
        // value of 8 means a 256-colour palette.
        std::memcpy(&bits, head.constData() + 28, 2);
        EXPECT_EQ(bits, 8);
        const QImage img(name);
        EXPECT_EQ(img.size(), QSize(118, 226));
        EXPECT_LE(img.colorCount(), 256);
    }
    EXPECT_FALSE(QPixmap(kWindowIcon).isNull());
}

// Each frame turns the gears a little further; the frames loop, so the change
// from frame 5 back to frame 1 is a step like the others.
TEST(DialerResources, EachFrameShowsTheGearsFurtherTurned) {
    initDialerResources();
    for (int n = 1; n <= kAnimationFrames; ++n) {
        // Wraps frame 5 to frame 1: 5 % 5 + 1 = 1, which checks that the loop's seam is an
        // ordinary step.
        const int next = n % kAnimationFrames + 1;
        SCOPED_TRACE(n);
        const double share = differingShare(frame(n), frame(next));
        EXPECT_GT(share, 0.02);  // visibly moved
        EXPECT_LT(share, 0.5);   // the same picture, not another one
    }
    EXPECT_LT(differingShare(QImage(kIdlePicture), frame(1)), 0.5);
}

TEST(DialerResources, SoundsArePcmWavFilesInTheProgramFolder) {
    for (const char* name : {"KEO.wav", "EMail.wav"}) {
        SCOPED_TRACE(name);
        const std::string bytes = test::readFile(test::binDir() / name);
        ASSERT_GT(bytes.size(), 44u);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        std::uint16_t format = 0, bits = 0;
        std::uint32_t riffSize = 0, dataSize = 0;
        std::memcpy(&riffSize, bytes.data() + 4, 4);
        std::memcpy(&format, bytes.data() + 20, 2);
        std::memcpy(&bits, bytes.data() + 34, 2);
        std::memcpy(&dataSize, bytes.data() + 40, 4);
        EXPECT_EQ(format, 1);
        EXPECT_EQ(bits, 16);
        // The RIFF size excludes the first eight bytes. The data size excludes the 44-byte header,
        // so a file with nothing after its data chunk satisfies both checks.
        EXPECT_EQ(riffSize + 8, bytes.size());
        EXPECT_EQ(dataSize + 44, bytes.size());
        // Not silence.
        bool loud = false;
        for (std::size_t i = 44; i + 1 < bytes.size() && !loud; i += 2) {
            std::int16_t s = 0;
            std::memcpy(&s, bytes.data() + i, 2);
            // Samples are read from byte 44 onwards in two-byte steps. A single sample beyond
            // ±8000 counts as audible.
            loud = s > 8000 || s < -8000;
        }
        EXPECT_TRUE(loud);
    }
}

}  // namespace
}  // namespace keo::dialer
