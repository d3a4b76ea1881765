/*
 * Builds the outlines of seven entry glyphs as painter paths in a 16 by 16 point square and turns
 * one into an icon. `shape` picks the builder for a glyph, and `icon` strokes that one path into
 * pixmaps of several sizes, scaling the painter so the 16-unit path fills each of them.
 */
#include "ui/browser/TDWEntryIconDrawing.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <utility>

namespace {

// `icon` scales every pixmap by its size over this number: a 24 pixel pixmap draws at 1.5 times, a
// 48 pixel one at 3 times.
constexpr qreal SizeInPoints = 16;

QPainterPath envelope()
{
    QPainterPath path;
    path.addRect(1.5, 3.5, 13, 9);
    // The flap: two strokes from the top corners meet at (8, 9), in the middle of the width.
    path.moveTo(1.5, 3.5);
    path.lineTo(8, 9);
    path.lineTo(14.5, 3.5);
    return path;
}

QPainterPath person()
{
    QPainterPath path;
    // The head is a circle of radius 2.75 at (8, 5); the shoulders curve from (2.5, 14.5) over to
    // (13.5, 14.5), and closing the subpath draws the straight bottom edge.
    path.addEllipse(QPointF(8, 5), 2.75, 2.75);
    path.moveTo(2.5, 14.5);
    path.cubicTo(2.5, 9.5, 13.5, 9.5, 13.5, 14.5);
    path.closeSubpath();
    return path;
}

QPainterPath calendar()
{
    QPainterPath path;
    path.addRect(1.5, 3, 13, 11.5);
    // The header line at y 6.5, then two rings at x 5 and 11 that run from 1.5 to 4.5 and so cross
    // the top edge at y 3.
    path.moveTo(1.5, 6.5);
    path.lineTo(14.5, 6.5);
    for (const qreal x : {5.0, 11.0}) {
        path.moveTo(x, 1.5);
        path.lineTo(x, 4.5);
    }
    // A grid of two rows by three columns of small day squares, each 1.5 wide and 1.25 high.
    for (const qreal y : {9.0, 11.75})
        for (const qreal x : {4.0, 7.25, 10.5})
            path.addRect(x, y, 1.5, 1.25);
    return path;
}

QPainterPath document()
{
    QPainterPath path;
    // The page outline with its top-right corner cut from (10, 1.5) to (13, 4.5); the next three
    // strokes draw the fold behind that cut.
    path.moveTo(3, 1.5);
    path.lineTo(10, 1.5);
    path.lineTo(13, 4.5);
    path.lineTo(13, 14.5);
    path.lineTo(3, 14.5);
    path.closeSubpath();
    path.moveTo(10, 1.5);
    path.lineTo(10, 4.5);
    path.lineTo(13, 4.5);
    // Three text lines from x 5; the last ends at 9, so it is shorter than the two above it.
    for (const auto &[y, end] : {std::pair{7.5, 11.0}, std::pair{10.0, 11.0}, std::pair{12.5, 9.0}}) {
        path.moveTo(5, y);
        path.lineTo(end, y);
    }
    return path;
}

// A dot in the bottom-left corner and two quarter circles around it.
QPainterPath feed()
{
    QPainterPath path;
    path.addEllipse(QPointF(3.5, 12.5), 1.25, 1.25);
    for (const qreal radius : {5.5, 10.0}) {
        // A circle centred on (2, 14). Qt counts angles counter-clockwise from three o'clock, so
        // with radius 5.5 the arc runs clockwise from the top, (2, 8.5), to the right, (7.5, 14).
        const QRectF circle(2 - radius, 14 - radius, 2 * radius, 2 * radius);
        path.arcMoveTo(circle, 90);
        path.arcTo(circle, 90, -90);
    }
    return path;
}

QPainterPath bookmark()
{
    QPainterPath path;
    path.moveTo(4, 1.5);
    path.lineTo(12, 1.5);
    path.lineTo(12, 14.5);
    // The notch at the bottom: the two lower corners both lead up to (8, 11).
    path.lineTo(8, 11);
    path.lineTo(4, 14.5);
    path.closeSubpath();
    return path;
}

QPainterPath tag()
{
    QPainterPath path;
    path.moveTo(1.5, 1.5);
    path.lineTo(8, 1.5);
    path.lineTo(14.5, 8);
    path.lineTo(8, 14.5);
    path.lineTo(1.5, 8);
    path.closeSubpath();
    // The hole of the tag, near the square corner at the top left; the point of the tag is at the
    // bottom right.
    path.addEllipse(QPointF(5, 5), 1.25, 1.25);
    return path;
}

} // namespace

QPainterPath TDWEntryIconDrawing::shape(Glyph glyph)
{
    // Every enumerator has a case, so the empty path below is reached only for a value outside the
    // enum, and its icon has nothing drawn in it.
    switch (glyph) {
    case Glyph::Envelope: return envelope();
    case Glyph::Person: return person();
    case Glyph::Calendar: return calendar();
    case Glyph::Document: return document();
    case Glyph::Feed: return feed();
    case Glyph::Bookmark: return bookmark();
    case Glyph::Tag: return tag();
    }
    return {};
}

QIcon TDWEntryIconDrawing::icon(Glyph glyph, const QColor &color)
{
    const QPainterPath path = shape(glyph);
    QIcon icon;
    // One pixmap per size, so QIcon can take the closest one to the size a list or menu asks for.
    for (const int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        // A new QPixmap's contents are undefined, so it is cleared first to leave only the stroke.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / SizeInPoints, size / SizeInPoints);
        // The pen width is scaled along with the path: 1.25 becomes 3.75 pixels at 48.
        painter.setPen(QPen(color, 1.25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
        // Painting is ended before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
