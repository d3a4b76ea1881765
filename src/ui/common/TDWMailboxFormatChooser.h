#pragma once

#include "restore/TDWMailboxFormat.h"

#include <QString>

class QFileDialog;
class TDWEngineContext;

// The choice of mailbox format in the save dialogs of the mail restores: the
// dialog's file types are the formats, the one chosen last preselected; the
// proposed name and suffix follow the type chosen.
class TDWMailboxFormatChooser
{
public:
    TDWMailboxFormatChooser() = delete;

    // Offers the formats on `dialog`, proposing a mailbox named after `title`.
    static void install(const TDWEngineContext &engine, QFileDialog *dialog, const QString &title);
    // The format of the dialog's chosen type, remembered for the next restore or export.
    static TDWMailboxFormat chosen(const TDWEngineContext &engine, const QFileDialog *dialog);

    // The user's last choice, and remembering one.
    static TDWMailboxFormat remembered(const TDWEngineContext &engine);
    static void remember(const TDWEngineContext &engine, TDWMailboxFormat format);
    // The name each format has in a chooser ("Maildir folder").
    static QString formatName(TDWMailboxFormat format);
};
