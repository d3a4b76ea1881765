#pragma once

#include <QString>
#include <QUrl>

class TDWDocRev;

// Opening what the browser shows, for every view that lists revisions (the
// item list, the revision history). Links go to the desktop's handler only
// when they are web addresses (http, https, or "feed:" followed by one); a
// backed-up file is never handed out itself but as a read-only copy in the
// scratch folder. Main thread only.
class TDWViewControllerUtilities
{
public:
    // A subscription opens its feed ("feed:" and the address) or its page, a
    // bookmark its page, anything else a copy of its backed-up file with the
    // desktop's default application. False when nothing could be opened.
    static bool openDocRev(const TDWDocRev &revision);
    // Opens a copy of the revision's backed-up file with the Open With
    // entry's application (its desktop id); false when nothing was started.
    static bool openDocRevWithApplication(const TDWDocRev &revision, const QString &desktopId);
    // The read-only copy of the revision's backed-up file that opening hands
    // out; empty (logged) when there is no file or it cannot be copied.
    static QString openableCopy(const TDWDocRev &revision);
    // Whether a link may go to the desktop's handler: http and https with a
    // host, and "feed:" followed by such an address.
    static bool isOpenableUrl(const QUrl &url);
    // Hands an allowed link to the desktop's handler; refuses (logged) any other.
    static bool openUrl(const QUrl &url);
};
