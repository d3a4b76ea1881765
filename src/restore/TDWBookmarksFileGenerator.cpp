/*
 * Produces a browser bookmarks HTML file from one account's saved Reader articles. It splits a
 * bundled template at its marker and fills the gap with DT/A entries. The complete export writes
 * one headed section each for starred, shared and liked articles, then one section per article
 * tag, all as of the snapshot date, or from the current revisions when that date is invalid. The
 * predicate form writes the matching articles flat, with no headings. Each fetch runs in its own
 * managed-object context and is sorted by sort title, and every text placed in the HTML is
 * flattened to one line and escaped.
 */
#include "restore/TDWBookmarksFileGenerator.h"

#include "browser/TDWNodePredicates.h"
#include "common/TDWEngineContext.h"
#include "common/TDWHTMLEscaping.h"
#include "common/TDWServiceIds.h"
#include "common/TDWXmlCharacters.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWResources.h"
#include "platform/foundation/TDWSafeFile.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// Must occur exactly once in the template; see templateParts.
const QString Marker = QStringLiteral("[INSERT_BOOKMARKS_HERE]");
const QString Bookmark = QStringLiteral("bookmark");
const QString ArticleTag = QStringLiteral("articletag");

TDWPredicate validIn(const QDateTime &s)
{
    // With no snapshot date the present is used: the latest revision of each document that is not
    // deleted.
    if (!s.isValid())
        return TDWNodePredicates::predicate(QStringLiteral("doc.deleted = 0 and latest = 1"));
    // A revision belongs to the snapshot at date s when it was first seen by s and not yet
    // obsoleted at s; one obsoleted exactly at s is left out.
    return TDWNodePredicates::predicate(QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@)"),
                                        {TDWNodePredicates::dateArgument(s), TDWNodePredicates::dateArgument(s)});
}

} // namespace

TDWBookmarksFileGenerator::TDWBookmarksFileGenerator(const TDWEngineContext &engine, bool completeExport, const QString &username,
                                                     const QDateTime &snapshotDate, const QString &label, const TDWPredicate &predicate)
    : m_engine(engine)
    , m_completeExport(completeExport)
    , m_username(username)
    , m_snapshotDate(snapshotDate)
    , m_label(label)
    , m_predicate(predicate)
{
}

TDWBookmarksFileGenerator TDWBookmarksFileGenerator::withPredicate(const TDWEngineContext &engine, const QString &label, const TDWPredicate &predicate,
                                                                   const QString &username)
{
    // No snapshot date and not a complete export, so writeToFile uses only the predicate.
    return TDWBookmarksFileGenerator(engine, false, username, {}, label, predicate);
}

TDWBookmarksFileGenerator TDWBookmarksFileGenerator::forAllSavedArticles(const TDWEngineContext &engine, const QString &username,
                                                                         const QDateTime &snapshotDate)
{
    // A complete export needs no predicate, because its sections build their own.
    return TDWBookmarksFileGenerator(engine, true, username, snapshotDate, {}, {});
}

bool TDWBookmarksFileGenerator::writeToFile(const QString &path) const
{
    QString before;
    QString after;
    // The template is read first, so a missing or malformed template fails before any store is
    // looked up.
    if (!templateParts(before, after))
        return false;
    const std::shared_ptr<TDWStoreMgr> storeMgr = m_engine.masterStore().storeMgr();
    // A missing store manager is treated the same as a missing Reader store for the account.
    const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(m_username, TDWServiceIds::Reader) : nullptr;
    if (!store) {
        tdwLog(QStringLiteral("ERROR: Unable to find bookmarks: no Reader store for %1").arg(m_username));
        return false;
    }
    QString out = before;
    // Nothing is written to the path unless the whole body was built; one failed section fails the
    // file.
    if (!(m_completeExport ? writeContentsForCompleteExport(store, out) : appendBookmarksMatchingPredicate(store, m_predicate, out)))
        return false;
    out += after;
    TDWError error;
    // The whole file goes out in one call, as the UTF-8 bytes of the joined text.
    if (!TDWSafeFile::write(path, out.toUtf8(), &error)) {
        tdwLog(QStringLiteral("ERROR: Unable to write to %1: %2").arg(path, error.description()));
        return false;
    }
    return true;
}

bool TDWBookmarksFileGenerator::templateParts(QString &before, QString &after)
{
    const QString path = TDWResources::path(QStringLiteral("bookmarksfiletemplate"), QStringLiteral("html"));
    QFile file(path);
    // An empty path means the resource was not found; both that and an open failure are logged and
    // fail.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        tdwLog(QStringLiteral("ERROR: Unable to read the bookmarks template: %1").arg(path.isEmpty() ? QStringLiteral("not found") : file.errorString()));
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype at = text.indexOf(Marker);
    // The second search starts one past the first hit, so a template holding the marker twice, or
    // not at all, is rejected.
    if (at < 0 || text.indexOf(Marker, at + 1) >= 0) {
        tdwLog(QStringLiteral("ERROR: The bookmarks template %1 must hold %2 once").arg(path, Marker));
        return false;
    }
    before = text.left(at);
    // For the template "<A>[INSERT_BOOKMARKS_HERE]<B>", before is "<A>" and after is "<B>".
    after = text.mid(at + Marker.size());
    return true;
}

bool TDWBookmarksFileGenerator::writeContentsForCompleteExport(const TDWPersistentStorePtr &store, QString &out) const
{
    const TDWPredicate valid = validIn(m_snapshotDate);
    const TDWPredicate base = TDWPredicate::andPredicate(
        {TDWNodePredicates::predicate(QStringLiteral("doc.docType = %@ and doc.accountUsername = %@"), {Bookmark, m_username}), valid});
    const struct
    {
        const char *title;
        const char *flag;
    } sections[] = {{QT_TRANSLATE_NOOP("TDWBookmarksFileGenerator", "Starred Articles"), "starred = 1"},
                    {QT_TRANSLATE_NOOP("TDWBookmarksFileGenerator", "Shared Articles"), "shared = 1"},
                    {QT_TRANSLATE_NOOP("TDWBookmarksFileGenerator", "Liked Articles"), "liked = 1"}};
    for (const auto &section : sections) {
        // Each section is the account's bookmarks, valid at the snapshot, with one flag set; an
        // article both starred and liked appears in both sections.
        const TDWPredicate predicate = TDWPredicate::andPredicate({base, TDWNodePredicates::predicate(QString::fromLatin1(section.flag))});
        if (!writeSection(store, QCoreApplication::translate("TDWBookmarksFileGenerator", section.title), predicate, out))
            return false;
    }

    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    const TDWPredicate tagPredicate = TDWPredicate::andPredicate(
        {TDWNodePredicates::predicate(QStringLiteral("doc.accountUsername = %@ and doc.docType = %@"), {m_username, ArticleTag}), valid});
    TDWError error;
    // Tags are sorted by title, case-insensitively, and their sections follow the starred, shared
    // and liked ones in that order.
    const std::optional<QList<TDWDocRev::Ptr>> tags = TDWDocRev::withPredicate(
        tagPredicate, {TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive)}, {store}, TDWDocRev::NoLimit, 0, *moc,
        &error);
    if (!tags) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve tags: %1").arg(error.description()));
        return false;
    }
    const TDWPredicate ofAccount =
        TDWNodePredicates::predicate(QStringLiteral("doc.service = %@ and doc.accountUsername = %@"), {TDWServiceIds::Reader, m_username});
    for (const TDWDocRev::Ptr &tag : *tags) {
        const TDWDoc::Ptr doc = tag->doc();
        // A tag revision without its document has nothing to select children by, so it is skipped.
        if (!doc)
            continue;
        const TDWPredicate predicate =
            TDWPredicate::andPredicate({ofAccount, TDWNodePredicates::currentChildOfParentPredicate(doc->objectID(), m_snapshotDate)});
        if (!writeSection(store, tag->title(), predicate, out))
            return false;
    }
    return true;
}

bool TDWBookmarksFileGenerator::writeSection(const TDWPersistentStorePtr &store, const QString &title, const TDWPredicate &predicate,
                                             QString &out) const
{
    TDWError error;
    const std::optional<QList<TDWDocRev::Ptr>> found = articles(store, predicate, &error);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve article list: %1").arg(error.description()));
        return false;
    }
    // An empty section adds nothing, not even its heading.
    if (found->isEmpty())
        return true;
    // The section title is escaped like every other text put into the file.
    out += QStringLiteral("    <DT><H3>%1</H3>\n    <DL><p>\n").arg(sortOfEscapeString(title));
    appendBookmarksForDocRevs(*found, out);
    out += QStringLiteral("    </DL><p>\n");
    return true;
}

bool TDWBookmarksFileGenerator::appendBookmarksMatchingPredicate(const TDWPersistentStorePtr &store, const TDWPredicate &predicate,
                                                                 QString &out) const
{
    TDWError error;
    const std::optional<QList<TDWDocRev::Ptr>> found = articles(store, predicate, &error);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Unable to find bookmarks: %1").arg(error.description()));
        return false;
    }
    // In the predicate form, matches go straight into the list with no heading, and no match still
    // gives a complete file from the template.
    appendBookmarksForDocRevs(*found, out);
    return true;
}

std::optional<QList<TDWDocRev::Ptr>> TDWBookmarksFileGenerator::articles(const TDWPersistentStorePtr &store, const TDWPredicate &predicate,
                                                                         TDWError *error) const
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    // Sorted by sortTitle with a localized case-insensitive comparison, with no limit and from
    // offset 0.
    return TDWDocRev::withPredicate(predicate, {TDWSortDescriptor(QStringLiteral("sortTitle"), true, TDWSortDescriptor::LocalizedCaseInsensitive)},
                                    {store}, TDWDocRev::NoLimit, 0, *moc, error);
}

void TDWBookmarksFileGenerator::appendBookmarksForDocRevs(const QList<TDWDocRev::Ptr> &revisions, QString &out)
{
    for (const TDWDocRev::Ptr &revision : revisions) {
        // The title "News" with the source "Example Site" gives the link text "News - Example
        // Site"; an empty source adds nothing.
        QString text = sortOfEscapeString(revision->title());
        // The article's source, as the browser lists it.
        if (const QString source = revision->photoEtag(); !source.isEmpty())
            text += QStringLiteral(" - %1").arg(sortOfEscapeString(source));
        // The URL passes through the same escaping, so an ampersand in it is written as an HTML
        // entity inside the attribute.
        out += QStringLiteral("        <DT><A HREF=\"%1\">%2</A>\n").arg(sortOfEscapeString(revision->contentUrl()), text);
    }
}

QString TDWBookmarksFileGenerator::sortOfEscapeString(const QString &text)
{
    QString oneLine = text;
    // Line breaks are removed, not replaced: "A\r\nB" becomes "AB", so each entry stays on one
    // line.
    oneLine.remove(QLatin1Char('\n'));
    oneLine.remove(QLatin1Char('\r'));
    // Characters not allowed in XML are dropped before the HTML escaping.
    return TDWHTMLEscaping::gtm_stringByEscapingForHTML(TDWXmlCharacters::withoutInvalid(oneLine));
}
