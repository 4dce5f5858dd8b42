/*
 * Paints the monitor's icon with QPainter instead of loading an image. paintIcon draws a globe, a
 * plug with its cable and a "KEO" band on a 64 x 64 grid, scaled to the smaller side of the target
 * rectangle. PaintedIconEngine hands that drawing to QIcon at any requested size, greys it in
 * Disabled mode, and builds pixmaps by painting onto a transparent one. monitorIcon gives QIcon a
 * new engine, which QIcon then owns.
 */
#include "monitor/monitor_icon.h"

#include <QFont>
#include <algorithm>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace keo::monitor {
namespace {

void paintIcon(QPainter& p, const QRectF& r) {
    // save() here and restore() at the end return the caller's transform, pen, brush and font
    // unchanged, which the engine needs before it lays the disabled tint on top.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(r.topLeft());
    // The smaller side keeps the icon square: a 32 x 16 rect gives s = 16 and a scale of 0.25,
    // drawn from the top-left, so the extra width stays empty on the right.
    const qreal s = std::min(r.width(), r.height());
    p.scale(s / 64.0, s / 64.0);  // drawn on a 64 x 64 grid

    // The globe.
    const QRectF globe(4, 2, 50, 50);
    QRadialGradient sea(QPointF(20, 16), 48);
    sea.setColorAt(0, QColor(0x6f, 0xb6, 0xf0));
    sea.setColorAt(1, QColor(0x12, 0x4a, 0x9c));
    p.setPen(QPen(QColor(0x0b, 0x2f, 0x66), 2));
    p.setBrush(sea);
    p.drawEllipse(globe);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.6));
    const QPointF c = globe.center();
    // The radii 11 and 25 match the globe's vertical radius of 25, so this ellipse touches the
    // globe's top and bottom.
    p.drawEllipse(c, 11, 25);  // meridians
    p.drawLine(QPointF(c.x(), globe.top()), QPointF(c.x(), globe.bottom()));
    p.drawLine(QPointF(globe.left(), c.y()), QPointF(globe.right(), c.y()));  // equator
    // At 13 units off centre the globe's half-width is sqrt(25² − 13²) ≈ 21.4, so it spans x ≈ 7.6
    // to 50.4; the 5-unit inset (9 to 49) keeps these lines inside the circle.
    p.drawLine(QPointF(globe.left() + 5, c.y() - 13), QPointF(globe.right() - 5, c.y() - 13));
    p.drawLine(QPointF(globe.left() + 5, c.y() + 13), QPointF(globe.right() - 5, c.y() + 13));

    // The plug, bottom right, with its cable running into the globe.
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 3, Qt::SolidLine, Qt::RoundCap));
    QPainterPath cable;
    cable.moveTo(44, 40);
    cable.cubicTo(50, 46, 52, 50, 50, 54);
    p.drawPath(cable);
    p.setPen(QPen(QColor(0x22, 0x22, 0x22), 1));
    p.setBrush(QColor(0xf2, 0xb1, 0x2c));
    p.drawRoundedRect(QRectF(44, 50, 16, 12), 3, 3);
    p.setBrush(QColor(0x55, 0x55, 0x55));
    p.drawRect(QRectF(60, 52, 3, 2.5));
    p.drawRect(QRectF(60, 57.5, 3, 2.5));

    // "KEO" on a band across the globe.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xff, 0xff, 225));
    p.drawRoundedRect(QRectF(1, 19, 56, 17), 4, 4);
    QFont f;
    f.setFamily(QStringLiteral("Sans Serif"));
    f.setBold(true);
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(QColor(0xc0, 0x10, 0x10));
    p.drawText(QRectF(1, 19, 56, 17), Qt::AlignCenter, QStringLiteral("KEO"));
    p.restore();
}

class PaintedIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        paintIcon(*painter, rect);
        // SourceAtop tints only pixels already painted, so the transparent corners around the
        // round globe stay transparent.
        if (mode == QIcon::Disabled) {
            painter->save();
            painter->setCompositionMode(QPainter::CompositionMode_SourceAtop);
            painter->fillRect(rect, QColor(128, 128, 128, 160));
            painter->restore();
        }
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        // The pixmap's contents start undefined; it is cleared first so the corners come out
        // transparent and the disabled tint has clean pixels under it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QIconEngine* clone() const override { return new PaintedIconEngine; }
    QString key() const override { return QStringLiteral("KeoMonitorIcon"); }
};

}  // namespace

QIcon monitorIcon() { return QIcon(new PaintedIconEngine); }

}  // namespace keo::monitor
