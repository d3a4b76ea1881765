// GIO before Qt: its headers use the name Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "ui/common/TDWOpenFileUtils.h"

#include "platform/foundation/TDWLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QMimeDatabase>
#include <QSet>

#include <algorithm>
#include <memory>

namespace {

// Deleter for the GIO references that AppInfoPtr owns. Each reference is released once, when its
// pointer goes away.
struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, GObjectUnref>;

QString contentTypeFor(const QString &path)
{
    return QMimeDatabase().mimeTypeForFile(path).name();
}

// The registered applications for the type, default first, each id once.
std::vector<AppInfoPtr> appInfosFor(const QString &path)
{
    // The MIME name from QMimeDatabase serves as GIO's content type for the lookups below.
    const QByteArray type = contentTypeFor(path).toUtf8();
    std::vector<AppInfoPtr> apps;
    QSet<QString> seen;
    // Takes over the reference passed in. A second entry with the same key is released at once, so
    // each application appears once, in the order first seen.
    const auto add = [&](GAppInfo *info) {
        const char *id = g_app_info_get_id(info);
        // An application without an id is keyed by its name, so two id-less applications with the
        // same name count as one.
        const QString key = id ? QString::fromUtf8(id) : QString::fromUtf8(g_app_info_get_name(info));
        if (seen.contains(key)) {
            g_object_unref(info);
            return;
        }
        seen.insert(key);
        apps.emplace_back(info);
    };
    // Added first, so the default leads the list. FALSE does not require support for URIs.
    if (GAppInfo *fallback = g_app_info_get_default_for_type(type.constData(), FALSE))
        add(fallback);
    GList *all = g_app_info_get_all_for_type(type.constData());
    for (GList *item = all; item; item = item->next)
        add(G_APP_INFO(item->data));
    // Frees only the list cells; the references they held now belong to apps or were released by
    // add.
    g_list_free(all);
    return apps;
}

QIcon iconOf(GAppInfo *info)
{
    GIcon *icon = g_app_info_get_icon(info);
    if (!icon)
        return {};
    // Theme names are tried in order, and the first one the current icon theme knows wins.
    if (G_IS_THEMED_ICON(icon)) {
        const gchar *const *names = g_themed_icon_get_names(G_THEMED_ICON(icon));
        for (; names && *names; ++names) {
            const QIcon themed = QIcon::fromTheme(QString::fromUtf8(*names));
            if (!themed.isNull())
                return themed;
        }
        return {};
    }
    if (G_IS_FILE_ICON(icon)) {
        gchar *file = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
        const QIcon fromFile(QString::fromUtf8(file));
        g_free(file);
        return fromFile;
    }
    return {};
}

} // namespace

QList<TDWOpenFileUtils::Application> TDWOpenFileUtils::applicationsForPath(const QString &path)
{
    const std::vector<AppInfoPtr> infos = appInfosFor(path);
    // A separate reference to the default, used only to mark it, and released after the loop.
    GAppInfo *fallback = g_app_info_get_default_for_type(contentTypeFor(path).toUtf8().constData(), FALSE);
    QList<Application> apps;
    for (const AppInfoPtr &info : infos) {
        Application app;
        const char *id = g_app_info_get_id(info.get());
        app.desktopId = id ? QString::fromUtf8(id) : QString();
        app.name = QString::fromUtf8(g_app_info_get_name(info.get()));
        app.icon = iconOf(info.get());
        // Compares by GIO's equality rather than by pointer, since this lookup returns a different
        // object.
        app.isDefault = fallback && g_app_info_equal(fallback, info.get());
        apps << app;
    }
    if (fallback)
        g_object_unref(fallback);
    // The default stays first; the others by name, exactly as written.
    std::stable_sort(apps.begin(), apps.end(), [](const Application &a, const Application &b) {
        if (a.isDefault != b.isDefault)
            return a.isDefault;
        // Case-sensitive code-point order, so "Zeta" sorts before "alpha".
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    return apps;
}

QMenu *TDWOpenFileUtils::appMenuForPath(const QString &path, QWidget *parent)
{
    const QList<Application> apps = applicationsForPath(path);
    if (apps.isEmpty())
        return nullptr;
    auto *menu = new QMenu(QCoreApplication::translate("TDWOpenFileUtils", "Open With"), parent);
    for (const Application &app : apps) {
        QString title = app.name;
        // The "(default)" label and the separator below only appear when there is a choice.
        if (app.isDefault && apps.size() > 1)
            title = QCoreApplication::translate("TDWOpenFileUtils", "%1 (default)").arg(app.name);
        QAction *action = menu->addAction(app.icon, title);
        // The desktop id that openWithApplication matches later; an application without an id
        // stores an empty one that never matches.
        action->setProperty(AppNameProperty, app.desktopId);
        if (app.isDefault && apps.size() > 1)
            menu->addSeparator();
    }
    return menu;
}

bool TDWOpenFileUtils::openWithApplication(const QString &path, const QString &desktopId)
{
    // Lists the applications again and launches the first whose id matches exactly.
    for (const AppInfoPtr &info : appInfosFor(path)) {
        const char *id = g_app_info_get_id(info.get());
        if (!id || desktopId != QString::fromUtf8(id))
            continue;
        GFile *file = g_file_new_for_path(QFile::encodeName(path).constData());
        // A one-cell list on the stack that holds the file, because g_app_info_launch takes a
        // GList.
        GList files = {file, nullptr, nullptr};
        GError *error = nullptr;
        const bool launched = g_app_info_launch(info.get(), &files, nullptr, &error);
        g_object_unref(file);
        if (!launched) {
            // An empty text stands in when the launch failed without setting an error.
            tdwLog(QStringLiteral("ERROR: Unable to open %1 with %2: %3").arg(path, desktopId, QString::fromUtf8(error ? error->message : "")));
            g_clear_error(&error);
        }
        return launched;
    }
    tdwLog(QStringLiteral("ERROR: Unable to open %1 with %2: not registered for its type").arg(path, desktopId));
    return false;
}
