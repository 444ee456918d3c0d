/*
 * ClickLabel emits clicked() when a left-button release lands inside the label, so a press dragged
 * off the label before release is not a click; setTextIfChanged avoids setting an identical text.
 */
#include "ClickLabel.h"

#include <QMouseEvent>

namespace nimbra::console {

ClickLabel::ClickLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void ClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

}  // namespace nimbra::console
