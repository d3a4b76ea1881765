#pragma once

class QWidget;
class TDWEngineContext;

// Window and view helpers that several windows share.
class TDWWindowUtilities
{
public:
    // Puts the window where it was last left, in this run or an earlier one
    // (the user default "windowplace_<name>", the name being the window's
    // object name), when that place is still on a screen; else centres it on
    // its parent window, or on its screen when it has none. From then on the
    // place it is moved to is remembered.
    static void placeWindow(const TDWEngineContext &engine, QWidget *window);

    // Hides or shows the view; with fade, over half a second of changing
    // opacity, returning when it is done (a fade-out ends with the view hidden,
    // a fade-in makes it visible at once). Events are handled meanwhile: a
    // fade of the same view begun from one of them ends this one at once and
    // decides how the view ends.
    static void setHiddenWithFade(QWidget *view, bool hidden, bool fade);
};
