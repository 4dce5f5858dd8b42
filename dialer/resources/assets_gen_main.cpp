// Build-time generator of the dialer's pictures and sounds:
//   keo_assets_gen <image-folder> <sound-folder>
// writes keo_idle.bmp, BITMAP_1.bmp .. BITMAP_5.bmp and keo_icon.png into the
// image folder, KEO.wav and EMail.wav into the sound folder.
//
// Everything is drawn with paths (no fonts), so the output is the same on any
// build machine.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = 118;
constexpr int kHeight = 226;
constexpr int kFrames = 5;

// A gear outline: `teeth` trapezoid teeth between the root and tip radius,
// turned by `angleDeg`, with a hub hole and round windows so that its turning
// is easy to see.
QPainterPath gearPath(double rTip, double rRoot, int teeth, double angleDeg, double rHole, double rWindow,
                      int windows) {
    QPainterPath p;
    const double pitch = 2 * kPi / teeth;
    const double a0 = angleDeg * kPi / 180.0;
    QPolygonF poly;
    for (int i = 0; i < teeth; ++i) {
        const double c = a0 + i * pitch;
        const double rootHalf = pitch * 0.30;
        const double tipHalf = pitch * 0.17;
        poly << QPointF(rRoot * std::cos(c - pitch / 2 + 0.02), rRoot * std::sin(c - pitch / 2 + 0.02));
        poly << QPointF(rRoot * std::cos(c - rootHalf), rRoot * std::sin(c - rootHalf));
        poly << QPointF(rTip * std::cos(c - tipHalf), rTip * std::sin(c - tipHalf));
        poly << QPointF(rTip * std::cos(c + tipHalf), rTip * std::sin(c + tipHalf));
        poly << QPointF(rRoot * std::cos(c + rootHalf), rRoot * std::sin(c + rootHalf));
    }
    poly << poly.first();
    p.addPolygon(poly);
    p.addEllipse(QPointF(0, 0), rHole, rHole);
    const double mid = (rHole + rRoot) / 2.0;
    for (int w = 0; w < windows; ++w) {
        const double a = a0 + w * 2 * kPi / windows + pitch / 2;
        p.addEllipse(QPointF(mid * std::cos(a), mid * std::sin(a)), rWindow, rWindow);
    }
    p.setFillRule(Qt::OddEvenFill);
    return p;
}

void drawGear(QPainter& g, QPointF centre, double rTip, double rRoot, int teeth, double angleDeg, QColor light,
              QColor dark) {
    const double rHole = rRoot * 0.22;
    const double rWindow = rRoot * 0.17;
    QPainterPath path = gearPath(rTip, rRoot, teeth, angleDeg, rHole, rWindow, 4);
    path.translate(centre);
    QRadialGradient shade(centre - QPointF(rTip * 0.35, rTip * 0.35), rTip * 1.6);
    shade.setColorAt(0.0, light);
    shade.setColorAt(1.0, dark);
    // Shadow first, then the gear.
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0, 0, 0, 90));
    g.drawPath(path.translated(2, 2));
    g.setBrush(shade);
    g.setPen(QPen(dark.darker(160), 1.0));
    g.drawPath(path);
    // Axle.
    g.setBrush(QColor(60, 60, 70));
    g.setPen(Qt::NoPen);
    g.drawEllipse(centre, rHole * 0.45, rHole * 0.45);
}

// The provider's logo "KEO" in block letters inside a rounded badge.
void drawLogo(QPainter& g, QRectF badge) {
    QLinearGradient bg(badge.topLeft(), badge.bottomLeft());
    bg.setColorAt(0.0, QColor(255, 214, 64));
    bg.setColorAt(1.0, QColor(236, 140, 16));
    g.setPen(QPen(QColor(120, 60, 0), 1.5));
    g.setBrush(bg);
    g.drawRoundedRect(badge, 7, 7);

    const double h = badge.height() * 0.62;
    const double stroke = h * 0.24;
    const double letterW = h * 0.72;
    const double gap = h * 0.16;
    const double total = 3 * letterW + 2 * gap;
    double x = badge.left() + (badge.width() - total) / 2.0;
    const double y = badge.top() + (badge.height() - h) / 2.0;

    QPainterPath letters;
    // K
    letters.addRect(QRectF(x, y, stroke, h));
    QPolygonF upper;
    upper << QPointF(x + stroke, y + h * 0.50) << QPointF(x + letterW - stroke * 1.05, y)
          << QPointF(x + letterW, y) << QPointF(x + stroke * 1.55, y + h * 0.58) << QPointF(x + stroke, y + h * 0.64);
    letters.addPolygon(upper);
    QPolygonF lower;
    lower << QPointF(x + stroke * 1.45, y + h * 0.43) << QPointF(x + letterW, y + h)
          << QPointF(x + letterW - stroke * 1.1, y + h) << QPointF(x + stroke * 0.95, y + h * 0.55);
    letters.addPolygon(lower);
    x += letterW + gap;
    // E
    letters.addRect(QRectF(x, y, stroke, h));
    letters.addRect(QRectF(x, y, letterW, stroke));
    letters.addRect(QRectF(x, y + (h - stroke) / 2.0, letterW * 0.82, stroke));
    letters.addRect(QRectF(x, y + h - stroke, letterW, stroke));
    x += letterW + gap;
    // O
    QPainterPath ring;
    ring.addEllipse(QRectF(x, y, letterW, h));
    ring.addEllipse(QRectF(x + stroke, y + stroke, letterW - 2 * stroke, h - 2 * stroke));
    ring.setFillRule(Qt::OddEvenFill);

    letters.setFillRule(Qt::WindingFill);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0, 0, 0, 80));
    g.drawPath(letters.translated(1.5, 1.5));
    g.drawPath(ring.translated(1.5, 1.5));
    g.setBrush(QColor(18, 40, 120));
    g.drawPath(letters);
    g.drawPath(ring);
}

// One picture of the panel; `step` turns the gears by a fifth of a tooth of
// the big gear, so five steps make a seamless loop.
QImage panel(int step) {
    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing, true);

    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0.0, QColor(24, 62, 150));
    sky.setColorAt(0.55, QColor(40, 110, 200));
    sky.setColorAt(1.0, QColor(12, 34, 92));
    g.fillRect(img.rect(), sky);

    // A faint grid of "lines" behind the gears: the phone network.
    g.setPen(QPen(QColor(255, 255, 255, 28), 1));
    for (int y = 70; y < kHeight; y += 12) g.drawLine(0, y, kWidth, y);

    drawLogo(g, QRectF(9, 10, 100, 44));

    // Big gear 16 teeth; the small ones mesh with it, so they turn the other way
    // at the ratio of the tooth counts.
    const int bigTeeth = 16;
    const double bigPitchDeg = 360.0 / bigTeeth;
    const double bigAngle = step * bigPitchDeg / kFrames;
    const QPointF bigC(56, 142);
    const double bigTip = 31, bigRoot = 26;

    const int smallTeeth = 10;
    const double smallPitchDeg = 360.0 / smallTeeth;
    const double smallTip = 19.5, smallRoot = 15.5;
    const double centreDist = bigRoot + smallTip + 0.5;
    // Upper-right small gear.
    const double aUp = -55.0 * kPi / 180.0;
    const QPointF upC = bigC + QPointF(centreDist * std::cos(aUp), centreDist * std::sin(aUp));
    // Lower-left small gear.
    const double aDown = 122.0 * kPi / 180.0;
    const QPointF downC = bigC + QPointF(centreDist * std::cos(aDown), centreDist * std::sin(aDown));

    // Teeth of the big gear meet gaps of the small one along the line of
    // centres; the small gear turns the other way at the ratio of the tooth counts.
    const double ratio = static_cast<double>(bigTeeth) / smallTeeth;
    auto meshAngle = [&](double placeDeg) {
        return placeDeg + 180.0 - smallPitchDeg * (0.5 - placeDeg / bigPitchDeg) - bigAngle * ratio;
    };
    const double upAngle = meshAngle(-55.0);
    const double downAngle = meshAngle(122.0);

    drawGear(g, upC, smallTip, smallRoot, smallTeeth, upAngle, QColor(250, 230, 160), QColor(170, 110, 20));
    drawGear(g, downC, smallTip, smallRoot, smallTeeth, downAngle, QColor(230, 235, 245), QColor(100, 110, 130));
    drawGear(g, bigC, bigTip, bigRoot, bigTeeth, bigAngle, QColor(245, 245, 250), QColor(110, 118, 140));

    // A small spark of signal above the top gear.
    g.setPen(QPen(QColor(255, 230, 90, 200), 1.6));
    g.setBrush(Qt::NoBrush);
    for (int r = 0; r < 3; ++r) {
        const double radius = 6 + 5 * r;
        g.drawArc(QRectF(100 - radius, 84 - radius, 2 * radius, 2 * radius), 30 * 16, 60 * 16);
    }

    g.end();
    return img;
}

// 256-colour bitmaps, as the window's picture panel was designed for.
bool saveIndexedBmp(const QImage& img, const QString& file) {
    QImage indexed = img.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8,
                                                                                 Qt::DiffuseDither);
    return indexed.save(file, "BMP");
}

QImage icon() {
    const int size = 64;
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing, true);
    drawGear(g, QPointF(32, 32), 30, 25, 12, 0, QColor(255, 220, 90), QColor(200, 110, 10));
    // "K" over the gear.
    QPainterPath k;
    k.addRect(QRectF(20, 18, 6, 28));
    QPolygonF up;
    up << QPointF(26, 31) << QPointF(38, 18) << QPointF(45, 18) << QPointF(29, 36);
    k.addPolygon(up);
    QPolygonF down;
    down << QPointF(29, 30) << QPointF(45, 46) << QPointF(38, 46) << QPointF(26, 34);
    k.addPolygon(down);
    k.setFillRule(Qt::WindingFill);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(18, 40, 120));
    g.drawPath(k);
    g.end();
    return img;
}

// ---- sounds --------------------------------------------------------------

constexpr int kRate = 22050;

struct Note {
    double freq;
    double start;     // seconds
    double duration;  // seconds
    double gain;
};

std::vector<std::int16_t> render(const std::vector<Note>& notes, double seconds) {
    std::vector<double> mix(static_cast<std::size_t>(seconds * kRate), 0.0);
    for (const Note& n : notes) {
        const auto first = static_cast<std::size_t>(n.start * kRate);
        const auto count = static_cast<std::size_t>(n.duration * kRate);
        for (std::size_t i = 0; i < count && first + i < mix.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double attack = std::min(1.0, t / 0.006);
            const double decay = std::exp(-t * 5.5);
            // A bell-like tone: the fundamental with two soft partials.
            const double v = std::sin(2 * kPi * n.freq * t) + 0.35 * std::sin(2 * kPi * 2 * n.freq * t) +
                             0.12 * std::sin(2 * kPi * 3.01 * n.freq * t);
            mix[first + i] += n.gain * attack * decay * v;
        }
    }
    // Fade the last 20 ms so the sound never ends with a click.
    const std::size_t fade = kRate / 50;
    for (std::size_t i = 0; i < fade && i < mix.size(); ++i) mix[mix.size() - 1 - i] *= static_cast<double>(i) / fade;
    std::vector<std::int16_t> pcm(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i) {
        const double v = std::clamp(mix[i], -1.0, 1.0);
        pcm[i] = static_cast<std::int16_t>(std::lround(v * 26000.0));
    }
    return pcm;
}

void put32(std::ofstream& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    out.write(b, 4);
}

void put16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    out.write(b, 2);
}

// 16-bit mono PCM WAV.
bool writeWav(const std::string& file, const std::vector<std::int16_t>& pcm) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const auto dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + dataBytes);
    out.write("WAVE", 4);
    out.write("fmt ", 4);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, dataBytes);
    for (std::int16_t s : pcm) put16(out, static_cast<std::uint16_t>(s));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <image-folder> <sound-folder>\n", argv[0]);
        return 2;
    }
    const QString images = QString::fromLocal8Bit(argv[1]);
    const std::string sounds = argv[2];
    bool ok = saveIndexedBmp(panel(0), images + "/keo_idle.bmp");
    for (int f = 0; f < kFrames; ++f)
        ok = saveIndexedBmp(panel(f), images + QString("/BITMAP_%1.bmp").arg(f + 1)) && ok;
    ok = icon().save(images + "/keo_icon.png", "PNG") && ok;

    // Connected: a rising major arpeggio.
    ok = writeWav(sounds + "/KEO.wav", render({{523.25, 0.00, 0.9, 0.30},
                                               {659.25, 0.12, 0.9, 0.28},
                                               {783.99, 0.24, 0.9, 0.26},
                                               {1046.50, 0.36, 0.9, 0.22}},
                                              1.2)) &&
         ok;
    // New mail: a two-note "ding-dong", played twice softly.
    ok = writeWav(sounds + "/EMail.wav", render({{987.77, 0.00, 0.6, 0.34},
                                                 {783.99, 0.22, 0.7, 0.34},
                                                 {987.77, 0.60, 0.5, 0.18},
                                                 {783.99, 0.82, 0.6, 0.18}},
                                                1.4)) &&
         ok;
    if (!ok) {
        std::fprintf(stderr, "keo_assets_gen: could not write every file\n");
        return 1;
    }
    return 0;
}
