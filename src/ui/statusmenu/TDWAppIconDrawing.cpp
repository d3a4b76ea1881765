/*
 * Draws the application icon from the status icon's cloud and arrow shapes, either by painting
 * into a square image of any pixel size or by writing an SVG document. Both outputs read the same
 * constants: the tile's rectangle, radius and colour, the shape colour, and ShapePlacement, which
 * flips the status icon's y-up point space into this icon's y-down 24-unit square. image() scales
 * a painter from units to pixels and fills the shapes. svg() writes the same numbers as attributes
 * and turns each path into SVG path data, so the bitmap and scalable icons match.
 */
#include "ui/statusmenu/TDWAppIconDrawing.h"

#include "ui/statusmenu/TDWStatusIconDrawing.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QTransform>

namespace {

// The icon's own units: a 24 by 24 square, origin top-left, y downwards.
constexpr qreal Side = 24;
// Inset by one unit on every side of the 24-unit square, which leaves a 22-unit tile and a clear
// one-unit margin.
const QRectF Tile(1, 1, 22, 22);
constexpr qreal TileRadius = 5;
const QColor TileColor(0x2f, 0x6f, 0xb3);
const QColor ShapeColor(Qt::white);
// The status icon's point space (origin bottom-left, y upwards) placed with
// the cloud in the middle of the tile.
const QTransform ShapePlacement(1, 0, 0, -1, 3, 20.3);

// Both image() and svg() read this list, so they always draw the same shapes in the same order:
// the cloud first, then the arrow over it.
QList<QPainterPath> shapes()
{
    return {TDWStatusIconDrawing::cloudShape(), TDWStatusIconDrawing::inProgressShape()};
}

// The 'g' format keeps up to six significant digits and drops trailing zeros, so 20.3 prints as
// "20.3" and 24 as "24".
QString number(qreal value)
{
    return QString::number(value, 'g', 6);
}

// The path as SVG path data; a fill closes each subpath by itself.
QString pathData(const QPainterPath &path)
{
    QStringList parts;
    // A cubic is stored as one CurveToElement holding the first control point, followed by two
    // CurveToDataElement entries holding the second control point and the end point.
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        switch (element.type) {
        case QPainterPath::MoveToElement:
            parts << QStringLiteral("M%1 %2").arg(number(element.x), number(element.y));
            break;
        case QPainterPath::LineToElement:
            parts << QStringLiteral("L%1 %2").arg(number(element.x), number(element.y));
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element second = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            parts << QStringLiteral("C%1 %2 %3 %4 %5 %6")
                         .arg(number(element.x), number(element.y), number(second.x), number(second.y), number(end.x), number(end.y));
            // Skips the two data elements just read so they are not visited again.
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement: // consumed with its curve
            break;
        }
    }
    // Gives text such as "M9.31 13.78 C10.52 13.78 11.06 13.19 11.72 11.14 ...", one command per
    // element.
    return parts.join(u' ');
}

} // namespace

QImage TDWAppIconDrawing::image(int pixels)
{
    // Premultiplied ARGB filled with transparency, so the pixels outside the rounded tile stay
    // clear.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps units to pixels: for 48 pixels the factor is 2, so the 5-unit corner radius becomes 10
    // pixels.
    painter.scale(pixels / Side, pixels / Side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(TileColor);
    painter.drawRoundedRect(Tile, TileRadius, TileRadius);
    // Combined with the scale above, a status-icon point (x, y) lands at (x + 3, 20.3 − y) in icon
    // units; for example, the cloud's top at y 14.78 lands at 5.52 and its bottom at 1.77 lands at
    // 18.53.
    painter.setTransform(ShapePlacement, true);
    for (const QPainterPath &shape : shapes())
        painter.fillPath(shape, ShapeColor);
    return image;
}

QByteArray TDWAppIconDrawing::svg()
{
    // Width, height and viewBox are all 24, so one SVG unit is one icon unit, just as in image().
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"0 0 %1 %1\">\n")
                       .arg(number(Side));
    text += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"%6\"/>\n")
                .arg(number(Tile.x()), number(Tile.y()), number(Tile.width()), number(Tile.height()), number(TileRadius), TileColor.name());
    const QTransform &m = ShapePlacement;
    // SVG's matrix(a b c d e f) takes the same order as m11 m12 m21 m22 dx dy, so this writes
    // "matrix(1 0 0 -1 3 20.3)".
    text += QStringLiteral("  <g transform=\"matrix(%1 %2 %3 %4 %5 %6)\" fill=\"%7\">\n")
                .arg(number(m.m11()), number(m.m12()), number(m.m21()), number(m.m22()), number(m.dx()), number(m.dy()), ShapeColor.name());
    for (const QPainterPath &shape : shapes()) {
        // Both shapes set the winding rule, which SVG calls "nonzero".
        const QString rule = shape.fillRule() == Qt::WindingFill ? QStringLiteral("nonzero") : QStringLiteral("evenodd");
        text += QStringLiteral("    <path fill-rule=\"%1\" d=\"%2\"/>\n").arg(rule, pathData(shape));
    }
    text += QStringLiteral("  </g>\n</svg>\n");
    return text.toUtf8();
}
