/*
 * Draws an option button by hand: the round indicator at the left, centred vertically, and the
 * caption word-wrapped in the remaining width. captionHeight measures that wrapped caption so a
 * layout can size the button to fit it. hitButton makes the whole button rectangle respond to
 * clicks.
 */
#include "setup/pages/wrap_radio_button.h"

#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace keo::setup {
namespace {

QStyleOptionButton indicatorOption(const QRadioButton& b) {
    QStyleOptionButton opt;
    opt.initFrom(&b);
    opt.state |= b.isChecked() ? QStyle::State_On : QStyle::State_Off;
    if (b.isDown()) opt.state |= QStyle::State_Sunken;
    return opt;
}

}  // namespace

WrapRadioButton::WrapRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}

QRect WrapRadioButton::captionRect() const {
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this);
    const int spacing = style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, this);
    return rect().adjusted(indicator + spacing, 0, 0, 0);
}

int WrapRadioButton::captionHeight() const {
    QRect r = captionRect();
    // The 10000-pixel height leaves the measuring rectangle open downward, so the result is the
    // full wrapped height.
    return fontMetrics().boundingRect(QRect(0, 0, r.width(), 10000), Qt::TextWordWrap, text()).height();
}

void WrapRadioButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton opt = indicatorOption(*this);
    const int indicatorW = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this);
    const int indicatorH = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, this);
    // Keeps the indicator vertically centred whatever height the wrapped caption gives the button.
    opt.rect = QRect(0, (height() - indicatorH) / 2, indicatorW, indicatorH);
    p.drawPrimitive(QStyle::PE_IndicatorRadioButton, opt);

    const QRect textArea = captionRect();
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
    QRect used = fontMetrics().boundingRect(textArea, flags, text());
    p.drawItemText(textArea, flags, palette(), isEnabled(), text(), QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Hugs the drawn text, one pixel wider on each side, clipped to the button.
        focus.rect = used.adjusted(-1, 0, 1, 0).intersected(rect());
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

bool WrapRadioButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

}  // namespace keo::setup
