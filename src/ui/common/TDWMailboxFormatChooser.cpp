/*
 * Ties a save dialog's file types to the mailbox formats and keeps the last choice in the engine's
 * defaults. install preselects the remembered format and proposes a name and suffix. Each later
 * type change re-proposes both, and chosen reads the type back and stores it. Filters and formats
 * match by position, so the two lists must stay in the same order.
 */
#include "ui/common/TDWMailboxFormatChooser.h"

#include "common/TDWEngineContext.h"

#include <QCoreApplication>
#include <QFileDialog>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWMailboxFormatChooser", text);
}

// In the order of the enum.
const QList<TDWMailboxFormat> Formats = {TDWMailboxFormat::MailboxFolder, TDWMailboxFormat::Maildir, TDWMailboxFormat::Mbox};

QStringList nameFilters()
{
    // Index i names Formats[i]. The first and third share the pattern "*.mbox", so only their text
    // tells them apart.
    return {localized("Mailboxes (*.mbox)"), localized("Maildir folders (*)"), localized("mbox files (*.mbox)")};
}

TDWMailboxFormat formatOfFilter(const QString &filter)
{
    // A filter text not in the list gives index -1, and value() then falls back to MailboxFolder.
    return Formats.value(nameFilters().indexOf(filter), TDWMailboxFormat::MailboxFolder);
}

} // namespace

void TDWMailboxFormatChooser::install(const TDWEngineContext &engine, QFileDialog *dialog, const QString &title)
{
    const QStringList filters = nameFilters();
    // Sets the default suffix before the name, so a name typed without an extension gets the
    // suffix of the format.
    const auto propose = [dialog, title](TDWMailboxFormat format) {
        dialog->setDefaultSuffix(TDWMailboxFormats::suffix(format));
        dialog->selectFile(TDWMailboxFormats::mailboxName(format, title));
    };
    dialog->setNameFilters(filters);
    const TDWMailboxFormat format = remembered(engine);
    // A remembered format missing from Formats gives index -1, which selects an empty filter and
    // leaves the dialog's own choice.
    dialog->selectNameFilter(filters.value(Formats.indexOf(format)));
    propose(format);
    // The dialog is the connection's context, so the connection ends when the dialog is destroyed.
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [propose](const QString &filter) { propose(formatOfFilter(filter)); });
}

TDWMailboxFormat TDWMailboxFormatChooser::chosen(const TDWEngineContext &engine, const QFileDialog *dialog)
{
    // Chosen is also where the choice is saved, so calling it for a cancelled dialog would store
    // that dialog's type too.
    const TDWMailboxFormat format = formatOfFilter(dialog->selectedNameFilter());
    remember(engine, format);
    return format;
}

TDWMailboxFormat TDWMailboxFormatChooser::remembered(const TDWEngineContext &engine)
{
    return TDWMailboxFormats::remembered(engine.defaults());
}

void TDWMailboxFormatChooser::remember(const TDWEngineContext &engine, TDWMailboxFormat format)
{
    TDWMailboxFormats::remember(engine.defaults(), format);
}

QString TDWMailboxFormatChooser::formatName(TDWMailboxFormat format)
{
    switch (format) {
    case TDWMailboxFormat::Maildir: return localized("Maildir folder");
    case TDWMailboxFormat::Mbox: return localized("mbox file");
    case TDWMailboxFormat::MailboxFolder: break;
    }
    // The label for MailboxFolder, and for any value outside the cases above.
    return localized("Mailbox folder");
}
