/*
 * Draws every picture the console shows with QPainter at the size the caller asks for, so nothing
 * is loaded from image files. Each public function starts from a transparent pixmap made by blank
 * and paints onto it. The shared helpers cloud and drawLogo are reused: the cloud outline appears
 * in the banner, the logo and the site picture, and the logo is drawn in the banner and is the
 * base of every program icon. Shapes are placed as fractions of the requested size, so one drawing
 * scales to any size.
 */
#include "Pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

#include "ConsoleFonts.h"

namespace nimbra::console {

namespace {

const QColor kDeepBlue(0x0B, 0x3D, 0x6E);
const QColor kSkyBlue(0x2F, 0x7F, 0xC1);
const QColor kTeal(0x12, 0x80, 0x80);

// Starts transparent, so anything left unpainted, such as the logo's rounded corners, shows
// whatever lies behind the picture.
QPixmap blank(QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A cloud of three circles over a flat base, the "nimbus" of the name.
QPainterPath cloud(const QRectF& box)
{
    // Every part is placed as a fraction of the box, so the cloud stretches to whatever aspect the
    // caller gives it.
    const double w = box.width(), h = box.height();
    QPainterPath path;
    path.addEllipse(QRectF(box.left(), box.top() + h * 0.40, w * 0.42, h * 0.50));
    path.addEllipse(QRectF(box.left() + w * 0.22, box.top() + h * 0.10, w * 0.46, h * 0.62));
    path.addEllipse(QRectF(box.left() + w * 0.50, box.top() + h * 0.32, w * 0.46, h * 0.56));
    path.addRoundedRect(QRectF(box.left() + w * 0.10, box.top() + h * 0.55, w * 0.80, h * 0.35), h * 0.15, h * 0.15);
    // The parts overlap: with the default odd-even rule their overlaps would
    // be holes, so they are merged as one winding outline.
    path.setFillRule(Qt::WindingFill);
    // simplified() turns the overlapping ellipses and rounded rectangle into one outline, so a pen
    // traces only the cloud's outer edge and not the inner circle arcs.
    return path.simplified();
}

void drawLogo(QPainter& painter, const QRectF& box)
{
    // The side comes from the width alone, so callers pass a square box.
    const double side = box.width();
    QLinearGradient face(box.topLeft(), box.bottomRight());
    face.setColorAt(0, kSkyBlue);
    face.setColorAt(1, kDeepBlue);
    painter.setPen(Qt::NoPen);
    painter.setBrush(face);
    // The corner radius is 18% of the side, for example about 11.5 px on a 64 px logo.
    painter.drawRoundedRect(box, side * 0.18, side * 0.18);
    painter.setBrush(Qt::white);
    // The cloud is inset 14% on each side, 18% from the top and 22% from the bottom, which leaves
    // room below it for the orbit arc.
    painter.drawPath(cloud(box.adjusted(side * 0.14, side * 0.18, -side * 0.14, -side * 0.22)));
    // The orbit: a request going out and an answer coming back.
    QPen orbit(QColor(0xFF, 0xC8, 0x3C), std::max(1.0, side * 0.07));
    orbit.setCapStyle(Qt::RoundCap);
    painter.setPen(orbit);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from 3 o'clock. The arc
    // starts at 200°, sweeps 140° to 340° and passes through 270°, so it curves along the bottom
    // of the lower box.
    painter.drawArc(box.adjusted(side * 0.08, side * 0.56, -side * 0.08, -side * 0.06), 200 * 16, 140 * 16);
}

}  // namespace

QPixmap titlePicture(QSize size)
{
    QPixmap pixmap = blank(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF all(QPointF(0, 0), QSizeF(size));
    // The gradient runs from left to right across the whole banner width.
    QLinearGradient sky(all.topLeft(), all.topRight());
    sky.setColorAt(0, kDeepBlue);
    sky.setColorAt(0.65, kSkyBlue);
    sky.setColorAt(1, kTeal);
    painter.fillRect(all, sky);

    // Soft clouds drifting on the right.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 40));
    const double h = size.height();
    // The clouds are placed from the right edge in units of the banner's height. With h = 60, the
    // first starts 192 px from the right edge and is 108 × 60 px.
    painter.drawPath(cloud(QRectF(all.width() - h * 3.2, h * 0.10, h * 1.8, h * 1.0)));
    painter.setBrush(QColor(255, 255, 255, 26));
    painter.drawPath(cloud(QRectF(all.width() - h * 1.9, h * 0.35, h * 1.5, h * 0.8)));

    // The logo is 68% of the height and centred vertically. With h = 60 it is 40.8 px square with
    // its top at 9.6 px.
    const double logoSide = h * 0.68;
    drawLogo(painter, QRectF(h * 0.25, (h - logoSide) / 2, logoSide, logoSide));

    QFont name("DejaVu Sans");
    name.setPixelSize(int(h * 0.40));
    name.setBold(true);
    painter.setFont(name);
    painter.setPen(Qt::white);
    // The text starts one quarter of the height after the logo. With h = 60 that is 15 + 40.8 + 15
    // = 70.8 px.
    const double textLeft = h * 0.25 + logoSide + h * 0.25;
    painter.drawText(QRectF(textLeft, h * 0.08, all.width() - textLeft, h * 0.52), Qt::AlignLeft | Qt::AlignBottom,
                     "Nimbra Services");
    // The subtitle takes consoleFont's face and only changes its pixel size.
    QFont subtitle = consoleFont();
    subtitle.setPixelSize(int(h * 0.21));
    painter.setFont(subtitle);
    painter.setPen(QColor(0xDD, 0xEB, 0xF7));
    // The subtitle sits 2 px further right than the name, and it is top-aligned in the lower band
    // while the name is bottom-aligned in the upper one.
    painter.drawText(QRectF(textLeft + 2, h * 0.60, all.width() - textLeft, h * 0.34), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("个人 Web 服务器 · 管理控制台"));
    return pixmap;
}

QPixmap logoPicture(int side)
{
    QPixmap pixmap = blank(QSize(side, side));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is inset half a pixel, so the edge of the rounded rectangle falls on pixel centres
    // and its antialiased rim stays inside the pixmap.
    drawLogo(painter, QRectF(0.5, 0.5, side - 1.0, side - 1.0));
    return pixmap;
}

QPixmap cornerPicture(int side, Corner corner)
{
    QPixmap pixmap = blank(QSize(side, side));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn for the top-left corner, then turned into place.
    painter.translate(side / 2.0, side / 2.0);
    switch (corner) {
    case Corner::TopLeft: break;
    case Corner::TopRight: painter.rotate(90); break;
    case Corner::BottomRight: painter.rotate(180); break;
    case Corner::BottomLeft: painter.rotate(270); break;
    }
    painter.translate(-side / 2.0, -side / 2.0);
    QPen pen(kSkyBlue, 1.5);
    painter.setPen(pen);
    // With a 1.5 px pen, lines at 0.75 cover 0 to 1.5 px, so the stroke touches the edge without
    // being clipped.
    painter.drawLine(QPointF(0.75, side - 0.5), QPointF(0.75, 0.75));
    painter.drawLine(QPointF(0.75, 0.75), QPointF(side - 0.5, 0.75));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDeepBlue);
    const double dot = side * 0.36;
    painter.drawEllipse(QRectF(side * 0.22, side * 0.22, dot, dot));
    return pixmap;
}

QPixmap sitePicture(QSize size, bool running)
{
    QPixmap pixmap = blank(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    const QColor ink = running ? kSkyBlue : QColor(0xB4, 0xBE, 0xC8);
    const QColor deep = running ? kDeepBlue : QColor(0x8C, 0x96, 0xA0);
    // The globe: a sphere with two meridians and three parallels.
    const double r = std::min(w, h) * 0.36;
    const QPointF centre(w * 0.5, h - r - 2);
    QRadialGradient sphere(centre - QPointF(r * 0.35, r * 0.35), r * 1.3);
    sphere.setColorAt(0, running ? QColor(0xE6, 0xF2, 0xFC) : QColor(0xF2, 0xF4, 0xF6));
    sphere.setColorAt(1, running ? QColor(0xA9, 0xCF, 0xF0) : QColor(0xD2, 0xD8, 0xDE));
    painter.setPen(QPen(deep, 1.5));
    painter.setBrush(sphere);
    painter.drawEllipse(centre, r, r);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ink, 1.2));
    // A narrower ellipse, 45% of the radius wide, stands in for a meridian seen at an angle. The
    // vertical line drawn next is the front meridian.
    painter.drawEllipse(centre, r * 0.45, r);
    painter.drawLine(QPointF(centre.x(), centre.y() - r), QPointF(centre.x(), centre.y() + r));
    for (double k : {-0.5, 0.0, 0.5}) {
        const double y = centre.y() + k * r;
        // Each parallel is a chord whose half-width is √(1 − k²)·r. At k = ±0.5 that is about
        // 0.866·r, so its ends land on the sphere's outline.
        const double half = std::sqrt(1.0 - k * k) * r;
        painter.drawLine(QPointF(centre.x() - half, y), QPointF(centre.x() + half, y));
    }
    // The cloud above it, and the light that tells the state.
    painter.setPen(QPen(deep, 1.5));
    painter.setBrush(Qt::white);
    painter.drawPath(cloud(QRectF(w * 0.52, 2, w * 0.44, h * 0.34)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(running ? QColor(0x2E, 0xB8, 0x4E) : QColor(0xA0, 0xA8, 0xB0));
    // The status light is placed inside the cloud drawn just before it, and its radius is 4.5% of
    // the height.
    painter.drawEllipse(QPointF(w * 0.74, h * 0.22), h * 0.045, h * 0.045);
    return pixmap;
}

QIcon accountIcon(bool operatorAccount)
{
    QIcon icon;
    for (int side : {16, 24, 32}) {
        QPixmap pixmap = blank(QSize(side, side));
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(operatorAccount ? kDeepBlue : kTeal);
        const double s = side;
        // The head is a circle 36% of the side across, centred horizontally near the top.
        painter.drawEllipse(QRectF(s * 0.32, s * 0.06, s * 0.36, s * 0.36));
        QPainterPath body;
        body.moveTo(s * 0.10, s * 0.96);
        // A single cubic curve bulges up from the bottom corners and is closed along the base,
        // which gives the shoulders.
        body.cubicTo(s * 0.10, s * 0.50, s * 0.90, s * 0.50, s * 0.90, s * 0.96);
        body.closeSubpath();
        painter.drawPath(body);
        if (operatorAccount) {
            painter.setBrush(QColor(0xFF, 0xC8, 0x3C));
            painter.setPen(QPen(Qt::white, std::max(1.0, s / 16.0)));
            // The badge covers the bottom-right 40% of the icon. Its white rim is at least 1 px,
            // and 2 px at 32 px.
            painter.drawEllipse(QRectF(s * 0.56, s * 0.56, s * 0.40, s * 0.40));
        }
        // The painter is ended before the pixmap is handed to the icon, so all painting is
        // finished first.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon programIcon(bool running)
{
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64}) {
        // Each size starts from the logo at that size, and the status light is painted over its
        // bottom-right corner.
        QPixmap pixmap = logoPicture(side);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const double light = side * 0.38;
        // The light is 38% of the side. It sits half a pixel in from the right and bottom edges,
        // and its gradient radius is half its width.
        const QRectF spot(side - light - 0.5, side - light - 0.5, light, light);
        QRadialGradient glow(spot.center(), light / 2);
        glow.setColorAt(0, running ? QColor(0x7C, 0xF0, 0x7C) : QColor(0xC8, 0xC8, 0xC8));
        glow.setColorAt(1, running ? QColor(0x1E, 0x9E, 0x3A) : QColor(0x70, 0x70, 0x70));
        painter.setPen(QPen(Qt::white, std::max(1.0, side / 24.0)));
        painter.setBrush(glow);
        painter.drawEllipse(spot);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace nimbra::console
