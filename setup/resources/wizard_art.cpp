/*
 * Paints all of the wizard's artwork in code with QPainter: the window icon, the demonstration
 * slides and the two page pictures. drawGlobe and drawWordmark are the shared pieces. Each public
 * function makes a fresh image, fills a gradient background, then places the globe, the wordmark
 * and text at fixed pixel positions. wizardIcon wraps the icon image for the page windows, and the
 * demo tool saves the slides and page pictures as files.
 */
#include "setup/resources/wizard_art.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace keo::setup {
namespace {

const QColor kNavy(0x0b, 0x2a, 0x6b);
const QColor kOrange(0xff, 0x9a, 0x1f);

// A globe of meridians and parallels: the provider's mark.
void drawGlobe(QPainter& p, QPointF centre, qreal r, const QColor& sea, const QColor& lines) {
    // The gradient's centre is moved a third of the radius up and to the left, which lights the
    // top-left of the globe.
    QRadialGradient shade(centre - QPointF(r / 3, r / 3), r * 1.4);
    shade.setColorAt(0, sea.lighter(160));
    shade.setColorAt(1, sea);
    p.setBrush(shade);
    // The line width grows with the size as r / 16 but never drops below one pixel: r 17 gives
    // about 1.06 and r 70 gives 4.375.
    p.setPen(QPen(lines, qMax<qreal>(1.0, r / 16)));
    p.drawEllipse(centre, r, r);
    p.setBrush(Qt::NoBrush);
    // Meridians are full-height ellipses 0.35 r and 0.75 r wide.
    for (qreal k : {0.35, 0.75}) p.drawEllipse(centre, r * k, r);
    p.drawLine(QPointF(centre.x(), centre.y() - r), QPointF(centre.x(), centre.y() + r));
    for (qreal k : {-0.5, 0.0, 0.5}) {
        qreal y = centre.y() + k * r;
        // Each parallel is a chord of the circle at height k r: for r 17 and k 0.5 the half-width
        // is sqrt(289 - 72.25), about 14.7.
        qreal half = std::sqrt(r * r - (k * r) * (k * r));
        p.drawLine(QPointF(centre.x() - half, y), QPointF(centre.x() + half, y));
    }
}

void drawWordmark(QPainter& p, const QRectF& box, int pixelSize, const QColor& colour) {
    // If DejaVu Sans is not installed, Qt's font matching picks a substitute.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(pixelSize);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("KEO"));
}

struct SlideText {
    QColor top, bottom;
    const char* headline;
    const char* slogan;
};

// Holds one entry per slide, in order; demoSlide picks entry n - 1.
const SlideText kSlides[kDemoSlideCount] = {
    {QColor(0x0b, 0x2a, 0x6b), QColor(0x2f, 0x7d, 0xd1), "Bem-vindo ao KEO",
     "Sua porta de entrada para a Internet"},
    {QColor(0x0e, 0x4d, 0x3a), QColor(0x3c, 0xb3, 0x71), "Conecte-se ao mundo",
     "Acesso discado rápido, de qualquer cidade"},
    {QColor(0x5a, 0x18, 0x6b), QColor(0xc0, 0x4f, 0x9a), "E-mail, notícias e muito mais",
     "Tudo a um clique de distância"},
    {QColor(0x6b, 0x2a, 0x0b), QColor(0xe0, 0x8a, 0x2c), "Suporte de verdade",
     "Nossa equipe atende você todos os dias"},
};

}  // namespace

QImage wizardIconImage() {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // Starts transparent so the corners outside the rounded square stay clear.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 64);
    back.setColorAt(0, kNavy.lighter(140));
    back.setColorAt(1, kNavy);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(1, 1, 62, 62), 10, 10);
    drawGlobe(p, QPointF(32, 25), 17, QColor(0x1e, 0x88, 0xe5), QColor(0xe3, 0xf2, 0xfd));
    drawWordmark(p, QRectF(0, 43, 64, 20), 16, kOrange);
    p.end();
    // The icon is a 256-colour image.
    return image.convertToFormat(QImage::Format_Indexed8).convertToFormat(QImage::Format_ARGB32);
}

QIcon wizardIcon() { return QIcon(QPixmap::fromImage(wizardIconImage())); }

QImage demoSlide(int n) {
    // Clamps n first: 0 or less gives the first slide, and anything above kDemoSlideCount gives
    // the last.
    const SlideText& s = kSlides[(qBound(1, n, kDemoSlideCount)) - 1];
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 640, 480);
    back.setColorAt(0, s.top);
    back.setColorAt(1, s.bottom);
    // The gradient covers the whole image, so none of the uninitialised RGB32 buffer shows.
    p.fillRect(image.rect(), back);

    // Soft rings behind the text.
    p.setPen(QPen(QColor(255, 255, 255, 40), 18));
    // Six rings, with radii from 120 to 420 in steps of 60, centred near the bottom-right corner
    // and mostly cut off by the image edge.
    for (int r = 120; r <= 420; r += 60) p.drawEllipse(QPointF(560, 420), r, r);

    drawGlobe(p, QPointF(120, 130), 70, s.bottom, QColor(255, 255, 255, 200));
    drawWordmark(p, QRectF(210, 70, 260, 120), 96, Qt::white);

    QFont head(QStringLiteral("DejaVu Sans"));
    head.setBold(true);
    head.setPixelSize(34);
    p.setFont(head);
    p.setPen(Qt::white);
    p.drawText(QRectF(40, 250, 560, 60), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s.headline));
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPixelSize(22);
    p.setFont(body);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRectF(40, 310, 560, 40), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s.slogan));

    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(14);
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 170));
    p.drawText(QRectF(40, 430, 560, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("KEO Internet - Kit de Acesso  •  %1/%2").arg(n).arg(kDemoSlideCount));
    return image;
}

QImage demoPagePicture(PagePicture which) {
    const bool browser = which == PagePicture::Browser;
    // Both pictures share this 122 x 230 canvas; the choice only changes the colours and the motif
    // under the globe.
    QImage image(122, 230, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 230);
    back.setColorAt(0, browser ? QColor(0x0e, 0x4d, 0x3a) : kNavy);
    back.setColorAt(1, browser ? QColor(0x8f, 0xd9, 0xb0) : QColor(0x7f, 0xb6, 0xf0));
    p.fillRect(image.rect(), back);
    drawWordmark(p, QRectF(0, 14, 122, 40), 34, Qt::white);
    drawGlobe(p, QPointF(61, 110), 38, browser ? QColor(0x2e, 0x9d, 0x5f) : QColor(0x1e, 0x88, 0xe5),
              QColor(255, 255, 255, 210));
    if (!browser) {
        // A CD under the globe: the kit comes on one.
        p.setPen(QPen(QColor(90, 90, 110), 1));
        QRadialGradient disc(QPointF(61, 190), 30);
        disc.setColorAt(0, QColor(240, 240, 250));
        disc.setColorAt(0.7, QColor(190, 200, 225));
        disc.setColorAt(1, QColor(160, 170, 200));
        p.setBrush(disc);
        p.drawEllipse(QPointF(61, 190), 28, 28);
        // Refilling the centre with the background gradient makes the backdrop seem to show
        // through the disc's hole.
        p.setBrush(back);
        p.drawEllipse(QPointF(61, 190), 6, 6);
    } else {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setBold(true);
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(QColor(0x0b, 0x3a, 0x2a));
        // The caption wraps within the picture's 122-pixel width.
        p.drawText(QRectF(0, 165, 122, 50), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Navegue com o KEO"));
    }
    return image;
}

}  // namespace keo::setup
