/*
 * Holds a text and the QR matrix encoded from it. One shared routine draws that matrix both onto
 * the widget and into an image. setText encodes again only when the text changes, and paintEvent
 * fits whole pixels per module into the smaller side, then centres the square.
 */
#include "QrCodeView.h"

#include <QPainter>

namespace nimbra::console {

namespace {

void drawCode(QPainter& painter, const QrMatrix& matrix, QPoint origin, int modulePixels)
{
    // For example, a 21-module code at 4 pixels a module gives (21 + 2*4) * 4 = 116 pixels a side.
    // The whole square is painted white first, so only dark modules need drawing.
    const int side = (matrix.size + 2 * kQrQuietModules) * modulePixels;
    painter.fillRect(QRect(origin, QSize(side, side)), Qt::white);
    const QPoint first = origin + QPoint(kQrQuietModules, kQrQuietModules) * modulePixels;
    for (int y = 0; y < matrix.size; ++y) {
        for (int x = 0; x < matrix.size; ++x) {
            if (matrix.isDark(x, y))
                painter.fillRect(first.x() + x * modulePixels, first.y() + y * modulePixels, modulePixels,
                                 modulePixels, Qt::black);
        }
    }
}

}  // namespace

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) {}

void QrCodeView::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The matrix is cleared before encoding, so an empty text or a failed encode leaves no code,
    // and paintEvent then draws nothing.
    m_matrix.reset();
    if (!text.isEmpty())
        m_matrix = encodeQr(text.toStdString());
    setToolTip(text);
    update();
}

QImage QrCodeView::image(int modulePixels) const
{
    if (!m_matrix)
        return {};
    const int side = (m_matrix->size + 2 * kQrQuietModules) * modulePixels;
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    drawCode(painter, *m_matrix, {0, 0}, modulePixels);
    return image;
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    if (!m_matrix)
        return;
    const int modules = m_matrix->size + 2 * kQrQuietModules;
    // Integer division keeps each module a whole number of pixels: 29 modules in a 100-pixel
    // widget give 3 pixels, an 87-pixel square centred 6 pixels in. The size never drops below 1
    // pixel, even in a tiny widget.
    const int modulePixels = std::max(1, std::min(width(), height()) / modules);
    const int side = modules * modulePixels;
    QPainter painter(this);
    drawCode(painter, *m_matrix, {(width() - side) / 2, (height() - side) / 2}, modulePixels);
}

}  // namespace nimbra::console
