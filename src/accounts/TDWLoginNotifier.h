#pragma once

#include <QString>
#include <QVariantMap>

// Where the "Login required" notice for an account goes: the desktop's user
// notifications, once start-up sets a notifier for them in the engine context
// (TDWEngineContext::loginNotifier). Without one, notices are dropped (the
// account's state still changes and is posted).
class TDWLoginNotifier
{
public:
    struct Notice
    {
        QString title;
        QString informativeText;
        QString actionButtonTitle;
        QVariantMap userInfo;
    };

    virtual ~TDWLoginNotifier() = default;
    // Called on the main thread.
    virtual void deliver(const Notice &notice) = 0;
};
