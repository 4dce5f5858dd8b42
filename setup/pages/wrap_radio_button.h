#pragma once
// An option button whose caption wraps within the button's width, as the
// pages' long option captions need.
#include <QRadioButton>

namespace keo::setup {

class WrapRadioButton : public QRadioButton {
    Q_OBJECT
public:
    WrapRadioButton(const QString& text, QWidget* parent);

    // The rectangle the caption is drawn in.
    QRect captionRect() const;
    // The height the wrapped caption needs at the current width.
    int captionHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

}  // namespace keo::setup
