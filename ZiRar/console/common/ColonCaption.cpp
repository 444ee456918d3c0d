/*
 * Draws a label's text in two parts: the words before its last full-width colon at the left edge,
 * and the colon with whatever follows at the right edge. words and colon both split text() afresh
 * at each call, and sizeHint asks for exactly their two widths plus one blank.
 */
#include "ColonCaption.h"

#include <QPainter>
#include <QStyle>

namespace nimbra::console {

namespace {

const QChar kColon(0xFF1A);  // "："

// The mnemonic's "&" takes no room.
int shownWidth(const QFontMetrics& metrics, QString text)
{
    return metrics.horizontalAdvance(text.remove('&'));
}

}  // namespace

ColonCaption::ColonCaption(const QString& text, QWidget* parent) : QLabel(text, parent) {}

ColonCaption::ColonCaption(QWidget* parent) : QLabel(parent) {}

QString ColonCaption::words() const
{
    const QString all = text();
    const qsizetype at = all.lastIndexOf(kColon);
    // With no colon, the whole text is the words; "根目录    ：(&R)" gives "根目录".
    return (at < 0 ? all : all.left(at)).trimmed();
}

QString ColonCaption::colon() const
{
    const QString all = text();
    const qsizetype at = all.lastIndexOf(kColon);
    return at < 0 ? QString() : all.mid(at);
}

QSize ColonCaption::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const int gap = metrics.horizontalAdvance(' ');
    const QMargins margins = contentsMargins();
    return {shownWidth(metrics, words()) + gap + shownWidth(metrics, colon()) + margins.left() + margins.right(),
            QLabel::sizeHint().height()};
}

// A layout may not squeeze the caption below its text.
QSize ColonCaption::minimumSizeHint() const { return sizeHint(); }

void ColonCaption::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    // The underline is drawn only where the style underlines shortcuts at this moment.
    int mnemonic = Qt::TextShowMnemonic;
    if (!style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, this))
        mnemonic |= Qt::TextHideMnemonic;
    style()->drawItemText(&painter, area, int(Qt::AlignLeft | Qt::AlignVCenter), palette(), isEnabled(), words(),
                          foregroundRole());
    style()->drawItemText(&painter, area, int(Qt::AlignRight | Qt::AlignVCenter) | mnemonic, palette(), isEnabled(),
                          colon(), foregroundRole());
}

}  // namespace nimbra::console
