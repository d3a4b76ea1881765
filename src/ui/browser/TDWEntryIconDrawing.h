#pragma once

#include <QIcon>

class QColor;
class QPainterPath;

// The glyphs of the source tree's kinds of entry, drawn in code for a desktop
// whose icon theme has no icon for the kind: outlines on a 16 by 16 point
// square (origin top-left, y downwards), stroked in one colour.
class TDWEntryIconDrawing
{
public:
    enum class Glyph { Envelope, Person, Calendar, Document, Feed, Bookmark, Tag };

    // The glyph in the colour, with pixmaps for the sizes lists and menus ask for.
    static QIcon icon(Glyph glyph, const QColor &color);
    static QPainterPath shape(Glyph glyph);
};
