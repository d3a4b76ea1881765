#pragma once

#include <QIcon>
#include <QList>
#include <QString>

class QMenu;
class QWidget;

// "Open With": the applications the desktop associates with a file's type
// (the XDG MIME associations, through GIO), and opening a file with one of
// them. Nothing goes through a shell or a command line of ours: the chosen
// application's own desktop entry starts it. Main thread only.
class TDWOpenFileUtils
{
public:
    // The property of an Open With action that names its application (the desktop id).
    static constexpr const char *AppNameProperty = "appName";

    struct Application
    {
        QString desktopId;
        QString name;
        QIcon icon;
        bool isDefault = false;
    };

    // The applications for the file's type, each desktop id once: the
    // default first, then the others by name.
    static QList<Application> applicationsForPath(const QString &path);
    // The Open With menu, or null when no application is registered: the
    // default first ("%1 (default)" and a separator when others follow),
    // then the others by name. Each action carries its desktop id under
    // AppNameProperty. The caller owns the menu.
    static QMenu *appMenuForPath(const QString &path, QWidget *parent = nullptr);
    // Starts the application `desktopId` on the file, when it is registered
    // for the file's type; false (logged) otherwise.
    static bool openWithApplication(const QString &path, const QString &desktopId);
};
