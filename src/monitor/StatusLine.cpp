#include "monitor/StatusLine.h"

#include <QFont>
#include <QPalette>

namespace kerrova {

namespace {
// A bold face 18 pixels high, so that the reading line stands out above the log.
constexpr int kFontPixelHeight = 18;
constexpr int kMargin = 3;
}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    QFont bold = font();
    bold.setPixelSize(kFontPixelHeight);
    bold.setBold(true);
    setFont(bold);
    setAutoFillBackground(true);
    setMargin(kMargin);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setTextFormat(Qt::PlainText);
    // A long reading line is cut at the window's edge rather than widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(1);
}

void StatusLine::setStatus(const QString& text, int red, int green, int blue) {
    QColor colour(red, green, blue);
    if (colour != background_) {
        background_ = colour;
        QPalette shades = palette();
        shades.setColor(QPalette::Window, colour);
        setPalette(shades);
    }
    if (this->text() != text) setText(text);
}

void StatusLine::showPrompt(const QString& text) {
    if (this->text() != text) setText(text);
}

}  // namespace kerrova
