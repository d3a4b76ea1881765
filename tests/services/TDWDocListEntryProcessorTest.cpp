/*
 * Drives TDWDocListEntryProcessor through the EntriesTest fixture. run(h) begins a listing run
 * stamped at(h), kept in start, and process(page) feeds it one page; doc, latest, revisions and
 * parentLinks then read back what was stored. The tests pin down when an entry reuses its item's
 * latest revision or gets a successor, how deletions, placeholder parents and links are dated, and
 * how item and revision folders get unique names on disk. Later tests cover TDWUnchangedDocEntries
 * (sighting-only writes), TDWDocListPage, TDWNewRevisionArchives, and processPage/storePage, which
 * process one page while the page before is still being saved.
 */
#include "EntriesFixture.h"

#include "TestSupport.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/foundation/TDWClock.h"
#include "services/TDWDocListPage.h"
#include "services/TDWDocsServiceDelegate.h"
#include "services/TDWNewRevisionArchives.h"
#include "services/TDWUnchangedDocEntries.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

using namespace entrytest;
using dotest::at;

namespace {

} // namespace

TEST_F(EntriesTest, NewEntryGetsItemFolderNumberedRevisionFolderAndFile)
{
    run(1);
    // A document-type entry and a plain file on one page, so both naming rules are checked in one
    // run.
    TDWDocEntry document = entry(QStringLiteral("d1"), QStringLiteral("Plan.pdf"), QStringLiteral("document"));
    document.setStarred(true);
    ASSERT_TRUE(process({document, entry(QStringLiteral("f1"), QStringLiteral("Budget.xlsx"))}));

    const TDWDoc::Ptr item = doc(QStringLiteral("d1"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->docTypeLabel(), QStringLiteral("Google Docs"));
    EXPECT_FALSE(item->deleted());
    const TDWDocRev::Ptr revision = latest(QStringLiteral("d1"));
    ASSERT_TRUE(revision);
    EXPECT_EQ(item->dirPath().section(QLatin1Char('/'), -1), QStringLiteral("Plan"));
    EXPECT_EQ(revision->dirPath(), item->dirPath() + QStringLiteral("/1"));
    // A document is exported in the word format, so its file name gains .docx after the whole
    // title: Plan.pdf becomes Plan.pdf.docx. The item folder drops the extension (Plan), and a
    // plain file keeps its title as its name (Budget.xlsx).
    EXPECT_EQ(revision->filePath(), revision->dirPath() + QStringLiteral("/Plan.pdf.docx"));
    EXPECT_EQ(revision->exportType(), QStringLiteral("word"));
    EXPECT_EQ(revision->exportStatus(), TDWDocRev::DownloadPending);
    EXPECT_TRUE(revision->starred());
    // A new revision is first and last seen at the run's start and has no obsoleted date.
    EXPECT_EQ(revision->firstSeenDate(), start);
    EXPECT_EQ(revision->lastSeenDate(), start);
    EXPECT_FALSE(revision->obsoletedDate().isValid());
    // The marker property the processing sets on every new revision. A later test removes it to
    // show that a revision lacking it is replaced.
    EXPECT_TRUE(revision->extensiblePropertyForKey(QStringLiteral("has216fix")).toBool());
    // The item's folder claims its name; the revision's is left to the download.
    EXPECT_TRUE(QFileInfo(itemsPath() + QLatin1Char('/') + item->dirPath()).isDir());
    EXPECT_FALSE(QFileInfo::exists(itemsPath() + QLatin1Char('/') + revision->dirPath()));
    EXPECT_EQ(latest(QStringLiteral("f1"))->filePath().section(QLatin1Char('/'), -1), QStringLiteral("Budget.xlsx"));
}

TEST_F(EntriesTest, UnchangedEntryReusesTheRevisionAndChangesMakeSuccessors)
{
    struct Case
    {
        const char *name;
        std::function<void(TDWDocEntry &)> change;
        bool newRevision;
    };
    // Each case changes a copy of the first listing and says whether the second listing must make
    // a successor. A new title, a later or earlier date, or a new flag does. A new etag alone does
    // not; a new etag on an entry carrying a JSON object does.
    const QList<Case> cases = {
        {"unchanged", [](TDWDocEntry &) {}, false},
        {"title", [](TDWDocEntry &e) { e.setTitle(QStringLiteral("Renamed")); }, true},
        {"later date", [](TDWDocEntry &e) { e.setLastModifiedDate(at(5)); }, true},
        {"earlier date", [](TDWDocEntry &e) { e.setLastModifiedDate(at(-5)); }, true},
        {"flag", [](TDWDocEntry &e) { e.setViewedByMe(true); }, true},
        {"etag without json", [](TDWDocEntry &e) { e.setEtag(QStringLiteral("e2")); }, false},
        {"etag with json",
         [](TDWDocEntry &e) {
             e.setEtag(QStringLiteral("e2"));
             e.setJsonText(R"({"id":"x","etag":"e2"})");
         },
         true},
    };
    // Hours keep rising across cases, so every run starts later than the one before; each case
    // uses its own docId (the case name), so cases do not share items.
    int hour = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        TDWDocEntry first = entry(id, QStringLiteral("Report"));
        // Only this case carries JSON in its first listing, so its changed etag meets a stored
        // object.
        if (QLatin1String(c.name) == QLatin1String("etag with json"))
            first.setJsonText(R"({"id":"x","etag":"e1"})");
        run(hour++);
        ASSERT_TRUE(process({first}));
        // Kept before the second run moves start on.
        const QDateTime firstStart = start;
        TDWDocEntry second = first;
        c.change(second);
        run(hour++);
        ASSERT_TRUE(process({second}));
        const QList<TDWDocRev::Ptr> all = revisions(id);
        ASSERT_EQ(all.size(), c.newRevision ? 2 : 1);
        EXPECT_EQ(all.last()->lastSeenDate(), start);
        EXPECT_TRUE(all.last()->latest());
        // A successor marks its predecessor not latest and obsoleted at the second run's start,
        // leaves the predecessor's last sighting at the first run, and takes revision folder 2
        // beside folder 1.
        if (c.newRevision) {
            EXPECT_FALSE(all.first()->latest());
            EXPECT_EQ(all.first()->obsoletedDate(), start);
            EXPECT_EQ(all.first()->lastSeenDate(), firstStart);
            EXPECT_EQ(all.last()->dirPath().section(QLatin1Char('/'), -1), QStringLiteral("2"));
        }
    }
}

// A kept revision (same etag) takes the entry's JSON object whenever it differs
// from the stored one in any field, however deep, and keeps it otherwise.
TEST_F(EntriesTest, KeptRevisionTakesTheChangedJsonObject)
{
    // The JSON stored by the first listing. Each case lists the entry again with the same etag e1
    // and another text.
    const QByteArray stored = R"({"id":"x","etag":"e1","parents":[{"id":"p1"}],"labels":{"starred":false},"size":"10"})";
    const struct
    {
        const char *name;
        QByteArray json;
    } cases[] = {
        {"unchanged", stored},
        {"unchanged, keys reordered", R"({"size":"10","labels":{"starred":false},"parents":[{"id":"p1"}],"etag":"e1","id":"x"})"},
        {"top-level value", R"({"id":"x","etag":"e1","parents":[{"id":"p1"}],"labels":{"starred":false},"size":"11"})"},
        {"nested value", R"({"id":"x","etag":"e1","parents":[{"id":"p1"}],"labels":{"starred":true},"size":"10"})"},
        {"array element", R"({"id":"x","etag":"e1","parents":[{"id":"p2"}],"labels":{"starred":false},"size":"10"})"},
        {"key added", R"({"id":"x","etag":"e1","parents":[{"id":"p1"}],"labels":{"starred":false},"size":"10","k":1})"},
        {"emptied", "{}"},
        {"gone", ""},
    };
    int hour = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        TDWDocEntry first = entry(id, QStringLiteral("Report"));
        first.setEtag(QStringLiteral("e1"));
        first.setJsonText(stored);
        run(hour++);
        ASSERT_TRUE(process({first}));
        TDWDocEntry second = first;
        second.setJsonText(c.json);
        run(hour++);
        ASSERT_TRUE(process({second}));
        const QList<TDWDocRev::Ptr> all = revisions(id);
        // JSON changes alone never make a successor here, because the etag stays e1.
        ASSERT_EQ(all.size(), 1);
        const QVariant json = all.first()->extensiblePropertyForKey(QStringLiteral("jsonDictionary"));
        // Emptied or missing JSON removes the property (an invalid QVariant) rather than storing
        // an empty object. Otherwise the revision holds exactly the new dictionary, so a reordered
        // but equal object leaves the stored value equal.
        if (second.jsonDictionary().isEmpty()) {
            EXPECT_FALSE(json.isValid());
        } else {
            EXPECT_EQ(json, QVariant(second.jsonDictionary()));
        }
    }
}

TEST_F(EntriesTest, CalendarReusesOnEarlierDateButNotOnChangedAccessRole)
{
    TDWDocEntry calendar = entry(QStringLiteral("cal"), QStringLiteral("Work"), QStringLiteral("calendarmeta"));
    calendar.setAccessRole(QStringLiteral("owner"));
    run(1, QStringLiteral("calendar"));
    ASSERT_TRUE(process({calendar}));
    EXPECT_EQ(latest(QStringLiteral("cal"), QStringLiteral("calendar"))->ownerEmail(), Alice) << "an owner without e-mail is the account";
    // An earlier modification date reuses a calendar's revision, although for the plain file in
    // the date cases above it makes a successor.
    calendar.setLastModifiedDate(at(-3));
    run(2, QStringLiteral("calendar"));
    ASSERT_TRUE(process({calendar}));
    EXPECT_EQ(revisions(QStringLiteral("cal"), QStringLiteral("calendar")).size(), 1);
    // A changed access role does make a calendar successor.
    calendar.setAccessRole(QStringLiteral("reader"));
    run(3, QStringLiteral("calendar"));
    ASSERT_TRUE(process({calendar}));
    EXPECT_EQ(revisions(QStringLiteral("cal"), QStringLiteral("calendar")).size(), 2);
}

// Reader tags and subscriptions carry no modification date: a date invented
// for them made a new revision, folder and file on every run.
TEST_F(EntriesTest, EntryWithoutModificationDateGetsNoInventedDateAndIsReusedNextRun)
{
    // No modification date: a null QDateTime is passed as the entry's date.
    TDWDocEntry subscription = entry(QStringLiteral("feed/http://example.org/rss"), QStringLiteral("Example"),
                                     QStringLiteral("subscription"), QString(), QDateTime());
    run(1, QStringLiteral("reader"));
    ASSERT_TRUE(process({subscription}));
    // The stored revision keeps the date invalid rather than filling one in.
    EXPECT_FALSE(latest(subscription.docId(), QStringLiteral("reader"))->lastModifiedDate().isValid());
    run(2, QStringLiteral("reader"));
    ASSERT_TRUE(process({subscription}));
    ASSERT_EQ(revisions(subscription.docId(), QStringLiteral("reader")).size(), 1);
    EXPECT_EQ(latest(subscription.docId(), QStringLiteral("reader"))->lastSeenDate(), start);

    // A revision stored with a date by an earlier version is reused too, and keeps its date.
    TDWDocEntry dated = subscription;
    dated.setDocId(QStringLiteral("feed/dated"));
    dated.setLastModifiedDate(at(0));
    run(3, QStringLiteral("reader"));
    ASSERT_TRUE(process({dated}));
    // Listed again without a date, the entry still matches the revision stored with at(0), and
    // that date is kept, not cleared.
    dated.setLastModifiedDate(QDateTime());
    run(4, QStringLiteral("reader"));
    ASSERT_TRUE(process({dated}));
    ASSERT_EQ(revisions(dated.docId(), QStringLiteral("reader")).size(), 1);
    EXPECT_EQ(latest(dated.docId(), QStringLiteral("reader"))->lastModifiedDate(), at(0));
}

// An entry failing half-way once left its item without a latest revision.
TEST_F(EntriesTest, FailedEntryChangesNothingAndTheRestOfThePageIsSaved)
{
    run(1);
    ASSERT_TRUE(process({entry(QStringLiteral("a"), QStringLiteral("Old"))}));
    // The delegate throws for every revision except ok's, so a (renamed) and b (new) each fail
    // after their revision is found.
    ScriptedDelegate delegate(*stack.engine);
    delegate.onDocRevFound = [](const TDWDocRev::Ptr &revision) {
        if (revision->doc()->docId() != QLatin1String("ok"))
            throw std::runtime_error("disk on fire");
    };
    // Run 3 with the throwing delegate; run 1 stored a under its old title.
    TDWDocListEntryProcessor &processor = run(3, QStringLiteral("docs"), &delegate);
    tdwtest::LogCapture log;
    ASSERT_TRUE(process({entry(QStringLiteral("a"), QStringLiteral("New")), entry(QStringLiteral("b"), QStringLiteral("Fresh")),
                         entry(QStringLiteral("ok"), QStringLiteral("Fine"))}));
    // The failure is logged with the entry's type, id and exception text, and processing goes on
    // to the next entry of the page.
    EXPECT_TRUE(log.contains(QStringLiteral("Exception processing entry -- type: file, id: a, exception: disk on fire")));
    // a's old revision is untouched: still latest and not obsoleted, so the failed rename leaves
    // the item with a latest revision.
    const QList<TDWDocRev::Ptr> all = revisions(QStringLiteral("a"));
    ASSERT_EQ(all.size(), 1);
    EXPECT_TRUE(all.first()->latest());
    EXPECT_FALSE(all.first()->obsoletedDate().isValid());
    // b leaves no item, and the run's set of taken folder names, kept in lower case, no longer
    // holds its name.
    EXPECT_FALSE(doc(QStringLiteral("b")));
    EXPECT_FALSE(processor.currentDocDirNames().contains(QStringLiteral("fresh")));
    // The page as a whole still succeeds, and ok is saved with it.
    EXPECT_TRUE(latest(QStringLiteral("ok")));
}

// A failed entry's item, revision and links are taken out of the page's
// table as well as out of the context: an entry after it on the same page
// that names the failed item as its parent gets a placeholder for it.
TEST_F(EntriesTest, AFailedEntryLeavesNoItemForLaterEntriesOfItsPage)
{
    ScriptedDelegate delegate(*stack.engine);
    delegate.onDocRevFound = [](const TDWDocRev::Ptr &revision) {
        if (revision->doc()->docId() == QLatin1String("box"))
            throw std::runtime_error("disk on fire");
    };
    run(1, QStringLiteral("docs"), &delegate);
    TDWDocEntry inside = entry(QStringLiteral("one"), QStringLiteral("One"));
    inside.setParentFolderIds({QStringLiteral("box")});
    tdwtest::LogCapture log;
    // box fails first; one then names box as its parent on the same page.
    ASSERT_TRUE(process({entry(QStringLiteral("box"), QStringLiteral("Box")), inside}));
    EXPECT_TRUE(log.contains(QStringLiteral("Exception processing entry -- type: file, id: box, exception: disk on fire")));
    // The child is still stored and linked to a box item.
    ASSERT_TRUE(latest(QStringLiteral("one")));
    const QList<TDWDocParent::Ptr> links = parentLinks(QStringLiteral("one"));
    ASSERT_EQ(links.size(), 1);
    ASSERT_TRUE(links.first()->parentDoc());
    EXPECT_EQ(links.first()->parentDoc()->docId(), QStringLiteral("box"));
    EXPECT_TRUE(revisions(QStringLiteral("box")).isEmpty()) << "a placeholder, not the failed entry's item";
}

// The rule was evaluated before the flags were copied in, so a starred item
// excluded by "starred == 1" was downloaded in the same run.
TEST_F(EntriesTest, ExclusionRuleSeesTheCompleteRevision)
{
    // The exclusion predicate is read from the defaults under dontbackuppredicate. s matches only
    // through its starred flag, and t only through its title.
    stack.engine->defaults().setString(QStringLiteral("starred == 1 OR title == 'Secret'"), QStringLiteral("dontbackuppredicate"));
    TDWDocEntry starred = entry(QStringLiteral("s"), QStringLiteral("Starred"));
    starred.setStarred(true);
    run(1);
    ASSERT_TRUE(process({starred, entry(QStringLiteral("t"), QStringLiteral("Secret")), entry(QStringLiteral("p"), QStringLiteral("Plain")),
                         entry(QStringLiteral("g"), QStringLiteral("Folder"), QStringLiteral("folder"))}));
    EXPECT_EQ(latest(QStringLiteral("s"))->exportStatus(), TDWDocRev::ExcludedByRule);
    EXPECT_EQ(latest(QStringLiteral("t"))->exportStatus(), TDWDocRev::ExcludedByRule);
    EXPECT_EQ(latest(QStringLiteral("p"))->exportStatus(), TDWDocRev::DownloadPending);
    EXPECT_EQ(latest(QStringLiteral("g"))->exportStatus(), TDWDocRev::NothingToDownload) << "a grouping is never queued";
    // A folder gets no revision folder at all.
    EXPECT_TRUE(latest(QStringLiteral("g"))->dirPath().isEmpty());

    // A predicate that cannot be parsed makes the entry fail with a logged exception and leaves no
    // item, rather than being ignored.
    stack.engine->defaults().setString(QStringLiteral("title ==="), QStringLiteral("dontbackuppredicate"));
    run(2);
    tdwtest::LogCapture log;
    ASSERT_TRUE(process({entry(QStringLiteral("bad"), QStringLiteral("Any"))}));
    EXPECT_TRUE(log.contains(QStringLiteral("Exception processing entry -- type: file, id: bad")));
    EXPECT_FALSE(doc(QStringLiteral("bad")));
}

TEST_F(EntriesTest, DeletedEntriesMarkItemsDeletedAndReappearanceMakesANewRevision)
{
    TDWDocEntry child = entry(QStringLiteral("c"), QStringLiteral("Child"));
    child.setParentFolderIds({QStringLiteral("folder")});
    run(1);
    ASSERT_TRUE(process({entry(QStringLiteral("folder"), QStringLiteral("Box"), QStringLiteral("folder")), child}));
    const QDateTime firstStart = start;

    // In the second run c comes back deleted, and an id never stored comes back deleted too.
    TDWDocEntry gone = child;
    gone.setDeleted(true);
    TDWDocEntry unknown = entry(QStringLiteral("never"), QStringLiteral("Never"));
    unknown.setDeleted(true);
    run(2);
    ASSERT_TRUE(process({gone, unknown}));
    EXPECT_TRUE(doc(QStringLiteral("c"))->deleted());
    // Deleting an unknown item stores nothing for it.
    EXPECT_FALSE(doc(QStringLiteral("never")));
    // The deleted item's revision stays latest but is obsoleted at this run's start, and its link
    // to folder is ended at the same moment.
    EXPECT_TRUE(latest(QStringLiteral("c"))->latest());
    EXPECT_EQ(latest(QStringLiteral("c"))->obsoletedDate(), start);
    const QList<TDWDocParent::Ptr> links = parentLinks(QStringLiteral("c"));
    ASSERT_EQ(links.size(), 1);
    EXPECT_FALSE(links.first()->assocCurrent());
    EXPECT_EQ(links.first()->obsoletedDate(), start);
    const QDateTime deletedAt = start;

    // Listed as deleted again in run 3.
    run(3);
    ASSERT_TRUE(process({gone}));
    EXPECT_EQ(latest(QStringLiteral("c"))->obsoletedDate(), deletedAt) << "dates already set stay";

    run(4);
    // Listed undeleted in run 4, the item is no longer deleted and gets a second revision first
    // seen now, while the old one keeps the deletion date.
    ASSERT_TRUE(process({child}));
    EXPECT_FALSE(doc(QStringLiteral("c"))->deleted());
    const QList<TDWDocRev::Ptr> all = revisions(QStringLiteral("c"));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.first()->obsoletedDate(), deletedAt);
    EXPECT_EQ(all.last()->firstSeenDate(), start);
    EXPECT_NE(firstStart, start);
}

TEST_F(EntriesTest, ParentLinksPlaceholdersAndMoves)
{
    TDWDocEntry one = entry(QStringLiteral("one"), QStringLiteral("One"));
    one.setParentFolderIds({QStringLiteral("box")});
    TDWDocEntry two = entry(QStringLiteral("two"), QStringLiteral("Two"));
    two.setParentFolderIds({QStringLiteral("box")});
    run(1);
    // one and two name box before box's own entry arrives. The placeholder made for them is the
    // row box's entry then fills, so the Doc table holds a single box row.
    ASSERT_TRUE(process({one, two, entry(QStringLiteral("box"), QStringLiteral("Box"), QStringLiteral("folder"))}));
    EXPECT_EQ(dotest::sqlite(stack.store(Alice, QStringLiteral("docs"))->path(), QStringLiteral("SELECT count(*) FROM Doc WHERE docId = 'box'")),
              QStringLiteral("1"));
    EXPECT_EQ(doc(QStringLiteral("box"))->docType(), QStringLiteral("folder"));
    EXPECT_EQ(revisions(QStringLiteral("box")).size(), 1) << "the folder's own entry gave the placeholder its revision";
    ASSERT_EQ(parentLinks(QStringLiteral("one")).size(), 1);
    EXPECT_EQ(parentLinks(QStringLiteral("one")).first()->parentDoc()->docId(), QStringLiteral("box"));

    // one moves to crate while two stays in box.
    one.setParentFolderIds({QStringLiteral("crate")});
    run(2);
    ASSERT_TRUE(process({one, two}));
    QList<TDWDocParent::Ptr> links = parentLinks(QStringLiteral("one"));
    ASSERT_EQ(links.size(), 2);
    // The box link is ended (not current, obsoleted, last seen at run 1), and a new current link
    // to crate is seen at this run.
    for (const TDWDocParent::Ptr &link : links) {
        const bool toBox = link->parentDoc()->docId() == QLatin1String("box");
        EXPECT_EQ(link->assocCurrent(), !toBox);
        EXPECT_EQ(link->obsoletedDate().isValid(), toBox);
        EXPECT_EQ(link->lastSeenDate(), toBox ? at(1) : start);
    }
    // An unchanged link has its last sighting moved to this run.
    EXPECT_EQ(parentLinks(QStringLiteral("two")).first()->lastSeenDate(), start);
    EXPECT_TRUE(revisions(QStringLiteral("crate")).isEmpty()) << "a folder placeholder has no revision";
}

TEST_F(EntriesTest, TagAndPhotoPlaceholdersAndServicesWithoutFolderType)
{
    TDWDocEntry photo = entry(QStringLiteral("album1/photoid/p1"), QStringLiteral("Beach.jpg"), QStringLiteral("photo"));
    // A tag: parent id gets a placeholder titled with the text after the prefix and nothing to
    // download.
    photo.setParentFolderIds({QStringLiteral("tag:summer")});
    TDWDocEntry comment = entry(QStringLiteral("c1"), QStringLiteral("Nice"), QStringLiteral("comment"));
    // A comment's parent that is not listed gets a placeholder of the photo type.
    comment.setParentFolderIds({QStringLiteral("album1/photoid/p9")});
    run(1, QStringLiteral("picasaweb"));
    ASSERT_TRUE(process({photo, comment}));
    const TDWDocRev::Ptr tag = latest(QStringLiteral("tag:summer"), QStringLiteral("picasaweb"));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->title(), QStringLiteral("summer"));
    EXPECT_EQ(tag->exportStatus(), TDWDocRev::NothingToDownload);
    EXPECT_EQ(doc(QStringLiteral("album1/photoid/p9"), QStringLiteral("picasaweb"))->docType(), QStringLiteral("photo"));
    // Listed again, the photo's tag placeholder is sighted at this run too.
    run(2, QStringLiteral("picasaweb"));
    ASSERT_TRUE(process({photo}));
    EXPECT_EQ(latest(QStringLiteral("tag:summer"), QStringLiteral("picasaweb"))->lastSeenDate(), start);

    // Calendar has no folder type: an unknown parent id is logged and ignored, no placeholder is
    // made, and the entry itself is still stored.
    TDWDocEntry event = entry(QStringLiteral("cal2"), QStringLiteral("Home"), QStringLiteral("calendarmeta"));
    event.setParentFolderIds({QStringLiteral("nowhere")});
    event.setAccessRole(QStringLiteral("owner"));
    run(3, QStringLiteral("calendar"));
    tdwtest::LogCapture log;
    ASSERT_TRUE(process({event}));
    EXPECT_TRUE(log.contains(
        QStringLiteral("ERROR: Ignoring folder reference for ID “nowhere” because service “calendar” does not have a folder type.")));
    EXPECT_FALSE(doc(QStringLiteral("nowhere"), QStringLiteral("calendar")));
    EXPECT_TRUE(latest(QStringLiteral("cal2"), QStringLiteral("calendar")));
}

TEST_F(EntriesTest, FolderNamesAreUniqueWithoutRegardToCaseAndRevisionNumbersSkipTakenFolders)
{
    TDWDocListEntryProcessor &processor = run(1);
    // A name already in the run's set counts as taken, compared in lower case, so Memo.txt's
    // folder (the title without its extension) becomes Memo-1.
    processor.currentDocDirNames().insert(QStringLiteral("memo"));
    ASSERT_TRUE(process({entry(QStringLiteral("r1"), QStringLiteral("Report")), entry(QStringLiteral("r2"), QStringLiteral("report")),
                         entry(QStringLiteral("m"), QStringLiteral("Memo.txt"))}));
    // Report and report collide without regard to case, so the second takes report-1.
    EXPECT_EQ(doc(QStringLiteral("r1"))->dirPath().section(QLatin1Char('/'), -1), QStringLiteral("Report"));
    EXPECT_EQ(doc(QStringLiteral("r2"))->dirPath().section(QLatin1Char('/'), -1), QStringLiteral("report-1"));
    EXPECT_EQ(doc(QStringLiteral("m"))->dirPath().section(QLatin1Char('/'), -1), QStringLiteral("Memo-1"));

    const QString itemFolder = itemsPath() + QLatin1Char('/') + doc(QStringLiteral("r1"))->dirPath();
    // A revision folder 2 made on disk beforehand is passed over: the changed entry's new revision
    // takes 3.
    ASSERT_TRUE(QDir().mkpath(itemFolder + QStringLiteral("/2")));
    run(2);
    ASSERT_TRUE(process({entry(QStringLiteral("r1"), QStringLiteral("Report"), QStringLiteral("file"), QStringLiteral("e2"), at(3))}));
    EXPECT_EQ(latest(QStringLiteral("r1"))->dirPath().section(QLatin1Char('/'), -1), QStringLiteral("3"));
}

// A Picasa title's extension came from remote data and was appended unfiltered.
TEST_F(EntriesTest, FileExtensionsFromEntriesPassTheNameFilter)
{
    struct Case
    {
        const char *title;
        QString extension;
        const char *fileName;
    };
    // Null and empty extensions add nothing. One with path separators is appended after a dot and
    // then filtered: Beach plus ../../x/jpg gives Beach.../../x/jpg, and dropping the slashes
    // leaves Beach.....xjpg inside its folder.
    const QList<Case> cases = {
        {"Budget.xlsx", QString(), "Budget.xlsx"},
        {"Budget.xlsx", QStringLiteral(""), "Budget.xlsx"},
        {"Notes", QString(), "Notes"},
        {"Beach", QStringLiteral("../../x/jpg"), "Beach.....xjpg"},
    };
    run(1, QStringLiteral("picasaweb"));
    QList<TDWDocEntry> page;
    for (int i = 0; i < cases.size(); ++i) {
        TDWDocEntry photo = entry(QStringLiteral("p%1").arg(i), QString::fromUtf8(cases[i].title), QStringLiteral("photo"));
        photo.setFilenameExtension(cases[i].extension);
        page.append(photo);
    }
    ASSERT_TRUE(process(page));
    for (int i = 0; i < cases.size(); ++i) {
        const QString fileName = latest(QStringLiteral("p%1").arg(i), QStringLiteral("picasaweb"))->filePath().section(QLatin1Char('/'), -1);
        EXPECT_EQ(fileName, QString::fromUtf8(cases[i].fileName)) << cases[i].title;
        EXPECT_FALSE(fileName.contains(QLatin1Char('/')));
    }
}

TEST_F(EntriesTest, RevisionsFromBeforeTheFixFlagsAreReplaced)
{
    run(1);
    ASSERT_TRUE(process({entry(QStringLiteral("w"), QStringLiteral("Letter"), QStringLiteral("document"))}));
    {
        // Removing the marker property and saving makes the stored revision lack it. Listing the
        // same entry again then gives the item a successor.
        auto revision = latest(QStringLiteral("w"));
        revision->removeExtensiblePropertyForKey(QStringLiteral("has216fix"));
        ASSERT_TRUE(revision->managedObjectContext()->save(nullptr));
    }
    run(2);
    ASSERT_TRUE(process({entry(QStringLiteral("w"), QStringLiteral("Letter"), QStringLiteral("document"))}));
    EXPECT_EQ(revisions(QStringLiteral("w")).size(), 2);

    const QString withAddress = QStringLiteral("<entry><gd:structuredPostalAddress><gd:city>Oslo</gd:city></gd:structuredPostalAddress></entry>");
    const QString withoutAddress = QStringLiteral("<entry><title>x</title></entry>");
    run(3, QStringLiteral("contacts"));
    TDWDocEntry plain = entry(QStringLiteral("k1"), QStringLiteral("Kim"), QStringLiteral("contact"));
    plain.setXmlString(withoutAddress);
    TDWDocEntry addressed = entry(QStringLiteral("k2"), QStringLiteral("Lee"), QStringLiteral("contact"));
    addressed.setXmlString(withAddress);
    // Both contacts are stored with contactHasStructuredAddress true, whether or not their XML
    // holds a structured postal address.
    ASSERT_TRUE(process({plain, addressed}));
    for (const QString &id : {QStringLiteral("k1"), QStringLiteral("k2")}) {
        auto revision = latest(id, QStringLiteral("contacts"));
        EXPECT_TRUE(revision->extensiblePropertyForKey(QStringLiteral("contactHasStructuredAddress")).toBool());
        revision->removeExtensiblePropertyForKey(QStringLiteral("contactHasStructuredAddress"));
        ASSERT_TRUE(revision->managedObjectContext()->save(nullptr));
    }
    // With the property removed, the contact without an address keeps its revision and has the
    // property set again, while the one with an address gets a successor.
    run(4, QStringLiteral("contacts"));
    ASSERT_TRUE(process({plain, addressed}));
    EXPECT_EQ(revisions(QStringLiteral("k1"), QStringLiteral("contacts")).size(), 1);
    EXPECT_TRUE(latest(QStringLiteral("k1"), QStringLiteral("contacts"))->extensiblePropertyForKey(QStringLiteral("contactHasStructuredAddress")).toBool());
    EXPECT_EQ(revisions(QStringLiteral("k2"), QStringLiteral("contacts")).size(), 2);
}

TEST_F(EntriesTest, DelegateFiltersAndFinishesRevisionsAndPagesFailWhole)
{
    ScriptedDelegate delegate(*stack.engine);
    // Entries the delegate refuses are skipped entirely; no item is made for them.
    delegate.onUseEntry = [](const TDWDocEntry &e) { return !e.docId().startsWith(QLatin1String("skip")); };
    // The delegate may finish a found revision itself, here by marking it backed up.
    delegate.onDocRevFound = [](const TDWDocRev::Ptr &revision) { revision->setExportStatus(TDWDocRev::BackedUp); };
    run(1, QStringLiteral("docs"), &delegate);
    const QStringList ids{QStringLiteral("skip"), QStringLiteral("done"), QStringLiteral("skip too"), QStringLiteral("also")};
    QList<TDWDocEntry> page;
    for (const QString &id : ids)
        page.append(entry(id, id.toUpper()));
    ASSERT_TRUE(process(page));
    EXPECT_FALSE(doc(QStringLiteral("skip")));
    EXPECT_FALSE(doc(QStringLiteral("skip too")));
    EXPECT_EQ(latest(QStringLiteral("done"))->exportStatus(), TDWDocRev::BackedUp);
    EXPECT_EQ(latest(QStringLiteral("also"))->exportStatus(), TDWDocRev::BackedUp);
    EXPECT_TRUE(process({})) << "an empty page changes nothing and succeeds";

    // A processor whose account is not the store's makes processEntries return false for its page.
    TDWDocListEntryProcessor stranger(*stack.engine, QStringLiteral("nobody@example.com"), QStringLiteral("docs"), TDWManagedObjectID(),
                                      stack.store(Alice, QStringLiteral("docs")), QString(), nullptr);
    EXPECT_FALSE(stranger.processEntries({entry(QStringLiteral("x"), QStringLiteral("X"))}));
}

// The delegate finds the revision's folder in place: a new revision's folder
// as just made, a reused one's made again when it went missing in between.
TEST_F(EntriesTest, DelegateFindsTheRevisionFolderOfNewAndReusedRevisions)
{
    ScriptedDelegate delegate(*stack.engine);
    QStringList foldersSeen;
    // Records each revision whose folder already exists when the delegate is called.
    delegate.onDocRevFound = [&](const TDWDocRev::Ptr &revision) {
        if (QFileInfo(itemsPath() + QLatin1Char('/') + revision->dirPath()).isDir())
            foldersSeen.append(revision->dirPath());
    };
    run(1, QStringLiteral("docs"), &delegate);
    ASSERT_TRUE(process({entry(QStringLiteral("r"), QStringLiteral("Report"))}));
    const QString folder = latest(QStringLiteral("r"))->dirPath();
    EXPECT_EQ(foldersSeen, QStringList{folder});

    // The revision folder is removed between runs; the reused revision's folder is made again
    // before the delegate sees it.
    ASSERT_TRUE(QDir(itemsPath() + QLatin1Char('/') + folder).removeRecursively());
    run(2, QStringLiteral("docs"), &delegate);
    ASSERT_TRUE(process({entry(QStringLiteral("r"), QStringLiteral("Report"))}));
    EXPECT_EQ(latest(QStringLiteral("r"))->dirPath(), folder) << "the revision was reused";
    EXPECT_EQ(foldersSeen, (QStringList{folder, folder}));
}

TEST_F(EntriesTest, RevisionFinishedByTheDelegateHasItsFolderRenamedAfterTheSave)
{
    run(1);
    ASSERT_TRUE(process({entry(QStringLiteral("r"), QStringLiteral("Report"))}));
    ScriptedDelegate delegate(*stack.engine);
    // The rename in run 2 makes revision 2, which the delegate finishes. The item folder then
    // takes the new title after the save, with folder 2 inside it.
    delegate.onDocRevFound = [](const TDWDocRev::Ptr &revision) { revision->setExportStatus(TDWDocRev::BackedUp); };
    run(2, QStringLiteral("docs"), &delegate);
    ASSERT_TRUE(process({entry(QStringLiteral("r"), QStringLiteral("Summary"))}));
    const TDWDoc::Ptr item = doc(QStringLiteral("r"));
    EXPECT_EQ(item->dirPath().section(QLatin1Char('/'), -1), QStringLiteral("Summary"));
    EXPECT_TRUE(QFileInfo(itemsPath() + QLatin1Char('/') + item->dirPath() + QStringLiteral("/2")).isDir());
    EXPECT_TRUE(latest(QStringLiteral("r"))->dirPath().startsWith(item->dirPath() + QLatin1Char('/')));
}

// The page table's up-front fetches answer what the lookups one item at a time
// answer: the latest revision of each item on the page and its current links
// as a child, for renamed, moved, deleted and reappearing items alike.
TEST_F(EntriesTest, PageTableAnswersAsTheLookupsOfOneItemAtATime)
{
    // Builds an entry with a single parent.
    const auto inFolder = [](const QString &docId, const QString &title, const QString &folder) {
        TDWDocEntry item = entry(docId, title);
        item.setParentFolderIds({folder});
        return item;
    };
    const TDWDocEntry boxes[] = {entry(QStringLiteral("f"), QStringLiteral("F"), QStringLiteral("folder")),
                                 entry(QStringLiteral("g"), QStringLiteral("G"), QStringLiteral("folder"))};
    // Three runs leave a mix: moved goes from f to g, renamed is retitled in place, back is
    // deleted and then relisted under f, and off is listed only in the first run.
    run(1);
    ASSERT_TRUE(process({boxes[0], boxes[1], inFolder(QStringLiteral("moved"), QStringLiteral("Moved"), QStringLiteral("f")),
                         inFolder(QStringLiteral("renamed"), QStringLiteral("Renamed"), QStringLiteral("f")),
                         inFolder(QStringLiteral("back"), QStringLiteral("Back"), QStringLiteral("g")),
                         inFolder(QStringLiteral("off"), QStringLiteral("Off"), QStringLiteral("g"))}));
    TDWDocEntry gone = inFolder(QStringLiteral("back"), QStringLiteral("Back"), QStringLiteral("g"));
    gone.setDeleted(true);
    run(2);
    ASSERT_TRUE(process({inFolder(QStringLiteral("moved"), QStringLiteral("Moved"), QStringLiteral("g")),
                         inFolder(QStringLiteral("renamed"), QStringLiteral("Renamed 2"), QStringLiteral("f")), gone}));
    run(3);
    ASSERT_TRUE(process({inFolder(QStringLiteral("back"), QStringLiteral("Back"), QStringLiteral("f"))}));

    // "off" stays off the page: what it holds must not leak into it.
    const QList<TDWDocEntry> page = {inFolder(QStringLiteral("moved"), QStringLiteral("Moved"), QStringLiteral("g")),
                                     inFolder(QStringLiteral("renamed"), QStringLiteral("Renamed 2"), QStringLiteral("f")),
                                     inFolder(QStringLiteral("back"), QStringLiteral("Back"), QStringLiteral("f")),
                                     inFolder(QStringLiteral("new"), QStringLiteral("New"), QStringLiteral("f"))};
    // Loads the table for a fourth page without processing it.
    const TDWPersistentStorePtr store = stack.store(Alice, QStringLiteral("docs"));
    std::unique_ptr<TDWManagedObjectContext> moc = stack.engine->masterStore().newMoc();
    TDWDocListPage table(*moc, store);
    ASSERT_TRUE(table.load(page, nullptr));
    // new has no stored item, so the table has none for it; off is not on the page, so the table
    // holds nothing for it either.
    EXPECT_FALSE(table.item(QStringLiteral("new")));
    EXPECT_FALSE(table.item(QStringLiteral("off")));

    const QDateTime later = at(10);
    // f and g are not entries of the page, only parents named by them, yet the table holds their
    // items too.
    for (const QString &docId : {QStringLiteral("moved"), QStringLiteral("renamed"), QStringLiteral("back"), QStringLiteral("f"), QStringLiteral("g")}) {
        SCOPED_TRACE(docId.toStdString());
        const TDWDoc::Ptr item = table.item(docId);
        ASSERT_TRUE(item);
        TDWError error;
        // latestForDoc with a null date is the one-item lookup that the table's answer must equal.
        const TDWDocRev::Ptr one = TDWDocRev::latestForDoc(item, QDateTime(), *moc, &error);
        ASSERT_TRUE(error.isNull());
        EXPECT_EQ(table.latestRevision(item, &error), one);
        ASSERT_TRUE(one);
        EXPECT_EQ(one->title(), latest(docId)->title());

        // Compared as sets, so the order of the links is not part of the check.
        const std::optional<QList<TDWDocParent::Ptr>> links = TDWDocParent::forDoc(item, later, *moc);
        const std::optional<QList<TDWDocParent::Ptr>> fromTable = table.currentLinksNotSeenAt(item, later);
        ASSERT_TRUE(links && fromTable);
        EXPECT_EQ(QSet<TDWDocParent::Ptr>(fromTable->cbegin(), fromTable->cend()), QSet<TDWDocParent::Ptr>(links->cbegin(), links->cend()));
        for (const QString &folder : {QStringLiteral("f"), QStringLiteral("g")}) {
            const TDWDoc::Ptr parent = TDWDoc::byDocId(folder, store, *moc, nullptr);
            // For each folder, the table's current link (or its absence) must be the same object
            // the one-item lookup returns.
            EXPECT_EQ(table.currentLink(item, parent), TDWDocParent::currentForDoc(item, parent, *moc)) << folder.toStdString();
        }
    }
    // Spot checks of the history: moved now links only to g, renamed's latest title is the second
    // one, and back links to f.
    const TDWDoc::Ptr moved = table.item(QStringLiteral("moved"));
    ASSERT_EQ(table.currentLinksNotSeenAt(moved, later)->size(), 1);
    EXPECT_EQ(table.currentLinksNotSeenAt(moved, later)->first()->parentDoc()->docId(), QStringLiteral("g"));
    EXPECT_EQ(table.latestRevision(table.item(QStringLiteral("renamed")), nullptr)->title(), QStringLiteral("Renamed 2"));
    EXPECT_EQ(table.currentLinksNotSeenAt(table.item(QStringLiteral("back")), later)->first()->parentDoc()->docId(), QStringLiteral("f"));
}

// An entry its item's latest revision already describes is handled on rows:
// only its sighting dates are written. Every other entry (changed in any value
// the processing sets, moved, named twice on the page, awaiting a download a
// delegate is offered) takes the object path, which stores what it always did.
TEST_F(EntriesTest, UnchangedEntriesOnRowsHaveOnlyTheirSightingsWritten)
{
    // Every case entry sits in box with an owner name, access role, content URL and JSON object,
    // so each field can be changed on its own.
    const auto inBox = [](const QString &docId) {
        TDWDocEntry item = entry(docId, QStringLiteral("Report ") + docId);
        item.setParentFolderIds({QStringLiteral("box")});
        item.setOwnerName(QStringLiteral("Alice"));
        item.setAccessRole(QStringLiteral("owner"));
        item.setContentUrl(QStringLiteral("http://example.com/") + docId);
        item.setJsonText(QStringLiteral(R"({"id":"%1","etag":"e1","size":"10"})").arg(docId).toUtf8());
        return item;
    };
    // onRows says whether TDWUnchangedDocEntries must find the changed entry described by its
    // stored rows, and revisions gives the count expected after the second run. Owner email,
    // content URL, JSON, summary and parents are stored on the object path without a successor;
    // title and flags make one.
    const struct
    {
        const char *name;
        std::function<void(TDWDocEntry &)> change;
        bool onRows;
        int revisions;
    } cases[] = {
        {"unchanged", [](TDWDocEntry &) {}, true, 1},
        {"owner email given", [](TDWDocEntry &e) { e.setOwnerEmail(QStringLiteral("bob@example.com")); }, false, 1},
        {"content url", [](TDWDocEntry &e) { e.setContentUrl(QStringLiteral("https://example.com/other")); }, false, 1},
        {"json", [](TDWDocEntry &e) { e.setJsonText(R"({"id":"json","etag":"e1","size":"11"})"); }, false, 1},
        {"summary", [](TDWDocEntry &e) { e.setSummary(QStringLiteral("new")); }, false, 1},
        {"moved", [](TDWDocEntry &e) { e.setParentFolderIds({QStringLiteral("crate")}); }, false, 1},
        {"second parent", [](TDWDocEntry &e) { e.setParentFolderIds({QStringLiteral("box"), QStringLiteral("crate")}); }, false, 1},
        {"title", [](TDWDocEntry &e) { e.setTitle(QStringLiteral("Renamed")); }, false, 2},
        {"flag", [](TDWDocEntry &e) { e.setStarred(true); }, false, 2},
        // Stored texts are compared as UTF-8 with the entry's: beyond ASCII, and empty against none.
        {"grüße 😀", [](TDWDocEntry &) {}, true, 1},
        {"grüße 😀 renamed", [](TDWDocEntry &e) { e.setTitle(QStringLiteral("Report grüße 😁 renamed")); }, false, 2},
        {"grüße 😀 owner", [](TDWDocEntry &e) { e.setOwnerName(QStringLiteral("Alicé")); }, false, 1},
        {"summary emptied", [](TDWDocEntry &e) { e.setSummary(QLatin1String("")); }, false, 1},
    };
    // The first page lists box and each case's entry. The second lists only each case's changed
    // copy, so box is not on it.
    QList<TDWDocEntry> first{entry(QStringLiteral("box"), QStringLiteral("Box"), QStringLiteral("folder"))};
    QList<TDWDocEntry> second;
    for (const auto &c : cases) {
        first.append(inBox(QString::fromUtf8(c.name)));
        second.append(first.last());
        c.change(second.last());
    }
    // A duplicate entry is named twice on the page; an entry whose parent is
    // an unchanged entry of the page stays on rows with it.
    TDWDocEntry twice = inBox(QStringLiteral("twice"));
    TDWDocEntry parentOfPage = inBox(QStringLiteral("parent of page"));
    TDWDocEntry childOfPage = inBox(QStringLiteral("child of page"));
    childOfPage.setParentFolderIds({QStringLiteral("box"), QStringLiteral("parent of page")});
    first.append({twice, parentOfPage, childOfPage});
    // twice appears twice on the second page, and that alone takes it off rows.
    second.append({twice, twice, parentOfPage, childOfPage});
    run(1);
    ASSERT_TRUE(process(first));
    const TDWPersistentStorePtr store = stack.store(Alice, QStringLiteral("docs"));
    // The stored content URL reads https although the entry gave http. The unchanged case still
    // stays on rows, so the comparison matches what storing made of the value.
    EXPECT_EQ(latest(QStringLiteral("unchanged"))->contentUrl(), QStringLiteral("https://example.com/unchanged"));
    EXPECT_EQ(latest(QStringLiteral("unchanged"))->ownerEmail(), Alice) << "an owner's entry without one stands for the account";

    run(2);
    {
        // false means no delegate finishes found revisions. With true (below), an entry whose
        // revision awaits its download is left to the object path.
        TDWUnchangedDocEntries unchanged(QStringLiteral("docs"), Alice, false);
        TDWError error;
        ASSERT_TRUE(unchanged.read(*stack.moc, store, second, &error)) << error.description().toStdString();
        for (const auto &c : cases)
            EXPECT_EQ(unchanged.contains(inBox(QString::fromUtf8(c.name))), c.onRows) << c.name;
        EXPECT_FALSE(unchanged.contains(twice));
        EXPECT_TRUE(unchanged.contains(parentOfPage));
        EXPECT_TRUE(unchanged.contains(childOfPage));
        TDWUnchangedDocEntries waiting(QStringLiteral("docs"), Alice, true);
        ASSERT_TRUE(waiting.read(*stack.moc, store, second, &error));
        EXPECT_FALSE(waiting.contains(second.first())) << "a delegate is offered a revision awaiting its download";
    }
    // Taken before the save. Rows written by it must be stamped no earlier, with a millisecond
    // allowed.
    const QDateTime beforeSave = TDWClock::now();
    ASSERT_TRUE(process(second));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromUtf8(c.name);
        const QList<TDWDocRev::Ptr> all = revisions(id);
        ASSERT_EQ(all.size(), c.revisions);
        const TDWDocRev::Ptr revision = all.last();
        EXPECT_TRUE(revision->latest());
        EXPECT_EQ(revision->lastSeenDate(), start);
        // Cases that made a successor have it first seen at this run; the others keep run 1.
        EXPECT_EQ(revision->firstSeenDate(), c.revisions == 1 ? at(1) : start);
        EXPECT_FALSE(revision->obsoletedDate().isValid());
        // Both the rows path and the object path rewrite the content URL date and the modified
        // date.
        EXPECT_GE(revision->contentUrlDate(), beforeSave.addMSecs(-1));
        EXPECT_GE(revision->modifiedDate(), beforeSave.addMSecs(-1));
        // The case's changed entry, found through the case's index in the table.
        const TDWDocEntry &given = second[&c - cases];
        // An empty owner email stands for the account.
        EXPECT_EQ(revision->ownerEmail(), given.ownerEmail().isEmpty() ? Alice : given.ownerEmail());
        EXPECT_EQ(revision->summary(), given.summary());
        EXPECT_EQ(revision->extensiblePropertyForKey(QStringLiteral("jsonDictionary")), QVariant(given.jsonDictionary()));
        QSet<QString> current;
        for (const TDWDocParent::Ptr &link : parentLinks(id)) {
            if (!link->assocCurrent()) {
                EXPECT_EQ(link->obsoletedDate(), start);
                continue;
            }
            EXPECT_EQ(link->lastSeenDate(), start);
            EXPECT_GE(link->modifiedDate(), beforeSave.addMSecs(-1));
            // The box link dates from run 1; a link new in run 2, such as crate, is first seen
            // now.
            EXPECT_EQ(link->firstSeenDate(), link->parentDoc()->docId() == QLatin1String("box") ? at(1) : start);
            current.insert(link->parentDoc()->docId());
        }
        EXPECT_EQ(current, QSet<QString>(given.parentFolderIds().cbegin(), given.parentFolderIds().cend()));
    }
    for (const QString &id : {QStringLiteral("twice"), QStringLiteral("parent of page"), QStringLiteral("child of page")}) {
        EXPECT_EQ(revisions(id).size(), 1) << id.toStdString();
        EXPECT_EQ(latest(id)->lastSeenDate(), start) << id.toStdString();
    }
}

// A folder and the items in it are often listed on one page. An item whose
// folder is an unchanged entry of the page stays on rows; one whose folder the
// page changes, deletes or leaves to the object path for any other reason
// takes the object path too, and so do the items below it, since what the
// object path does to a folder (a deleted one ends the links of the items in
// it) comes before them in page order. Either way the rows hold what the
// object path stores.
TEST_F(EntriesTest, ItemsOfAFolderOnTheirOwnPageStayOnRowsOnlyWithIt)
{
    const auto in = [](const QString &docId, const QString &parent, const QString &docType = QStringLiteral("file")) {
        TDWDocEntry item = entry(docId, QStringLiteral("Title ") + docId, docType);
        if (!parent.isEmpty())
            item.setParentFolderIds({parent});
        item.setJsonText(QStringLiteral(R"({"id":"%1","etag":"e1"})").arg(docId).toUtf8());
        return item;
    };
    // Each folder is kept, renamed or deleted, with an item directly in it, a folder inside it and
    // an item in that folder, so the object path can be seen spreading down the chain.
    const QString folder = QStringLiteral("folder");
    const struct
    {
        TDWDocEntry listed;
        std::function<void(TDWDocEntry &)> change;
        bool onRows;
    } cases[] = {
        {in(QStringLiteral("kept"), {}, folder), [](TDWDocEntry &) {}, true},
        {in(QStringLiteral("in kept"), QStringLiteral("kept")), [](TDWDocEntry &) {}, true},
        {in(QStringLiteral("kept below kept"), QStringLiteral("kept"), folder), [](TDWDocEntry &) {}, true},
        {in(QStringLiteral("deep in kept"), QStringLiteral("kept below kept")), [](TDWDocEntry &) {}, true},
        {in(QStringLiteral("renamed"), {}, folder), [](TDWDocEntry &e) { e.setTitle(QStringLiteral("Renamed")); }, false},
        {in(QStringLiteral("in renamed"), QStringLiteral("renamed")), [](TDWDocEntry &) {}, false},
        {in(QStringLiteral("kept in renamed"), QStringLiteral("renamed"), folder), [](TDWDocEntry &) {}, false},
        {in(QStringLiteral("deep in renamed"), QStringLiteral("kept in renamed")), [](TDWDocEntry &) {}, false},
        {in(QStringLiteral("deleted"), {}, folder), [](TDWDocEntry &e) { e.setDeleted(true); }, false},
        {in(QStringLiteral("in deleted"), QStringLiteral("deleted")), [](TDWDocEntry &) {}, false},
        {in(QStringLiteral("kept in deleted"), QStringLiteral("deleted"), folder), [](TDWDocEntry &) {}, false},
        {in(QStringLiteral("deep in deleted"), QStringLiteral("kept in deleted")), [](TDWDocEntry &) {}, false},
        {in(QStringLiteral("moved"), QStringLiteral("kept"), folder), [](TDWDocEntry &e) { e.setParentFolderIds({QStringLiteral("renamed")}); }, false},
        {in(QStringLiteral("in moved"), QStringLiteral("moved")), [](TDWDocEntry &) {}, false},
    };
    QList<TDWDocEntry> first;
    QList<TDWDocEntry> second;
    for (const auto &c : cases) {
        first.append(c.listed);
        second.append(c.listed);
        c.change(second.last());
    }
    run(1);
    ASSERT_TRUE(process(first));
    // Every row the second run writes is stamped after the first run's last.
    QDateTime firstStamped;
    // The latest stamp across every revision and link written by run 1.
    for (const TDWDocEntry &listed : std::as_const(first)) {
        firstStamped = std::max(firstStamped, latest(listed.docId())->modifiedDate());
        for (const TDWDocParent::Ptr &link : parentLinks(listed.docId()))
            firstStamped = std::max(firstStamped, link->modifiedDate());
    }

    run(2);
    TDWUnchangedDocEntries unchanged(QStringLiteral("docs"), Alice, false);
    TDWError error;
    ASSERT_TRUE(unchanged.read(*stack.moc, stack.store(Alice, QStringLiteral("docs")), second, &error)) << error.description().toStdString();
    for (const auto &c : cases)
        EXPECT_EQ(unchanged.contains(c.listed), c.onRows) << c.listed.docId().toStdString();

    ASSERT_TRUE(process(second));
    for (const TDWDocEntry &given : std::as_const(second)) {
        const QString id = given.docId();
        SCOPED_TRACE(id.toStdString());
        // A deleted entry is only checked for its deleted mark.
        if (given.deleted()) {
            EXPECT_TRUE(doc(id)->deleted());
            continue;
        }
        const QList<TDWDocRev::Ptr> all = revisions(id);
        // Only renamed makes a successor; its children take the object path yet keep their
        // revisions.
        ASSERT_EQ(all.size(), id == QLatin1String("renamed") ? 2 : 1);
        EXPECT_TRUE(all.last()->latest());
        EXPECT_EQ(all.last()->lastSeenDate(), start);
        // Strictly later than run 1's stamps: each entry, on rows or not, has these dates
        // rewritten.
        EXPECT_GT(all.last()->contentUrlDate(), firstStamped);
        EXPECT_GT(all.last()->modifiedDate(), firstStamped);
        QStringList current;
        for (const TDWDocParent::Ptr &link : parentLinks(id)) {
            if (!link->assocCurrent())
                continue;
            current.append(link->parentDoc()->docId());
            EXPECT_EQ(link->lastSeenDate(), start);
            EXPECT_GT(link->modifiedDate(), firstStamped);
        }
        // Current links match the parents of the second listing, in order.
        EXPECT_EQ(current, given.parentFolderIds());
    }
}

// With a delegate that leaves found revisions to the download (Drive's), a
// revision's folder is the download's to make: a listing makes none for a
// revision still waiting for its download, new, unchanged or kept with a new
// etag, and a changed entry's new revision takes the number after the
// latest's although that folder is not there yet.
TEST_F(EntriesTest, RevisionFoldersAwaitingTheirDownloadAreLeftToIt)
{
    TDWDocsServiceDelegate delegate(*stack.engine);
    TDWDocEntry report = entry(QStringLiteral("r"), QStringLiteral("Report"));
    report.setJsonText(R"({"id":"r","etag":"e1"})");
    run(1, QStringLiteral("docs"), &delegate);
    ASSERT_TRUE(process({report}));
    const TDWDocRev::Ptr revision = latest(QStringLiteral("r"));
    // The revision already has its path (folder 1), but only the item folder exists.
    ASSERT_EQ(revision->exportStatus(), TDWDocRev::DownloadPending);
    EXPECT_EQ(revision->dirPath(), doc(QStringLiteral("r"))->dirPath() + QStringLiteral("/1"));
    const QString folder = itemsPath() + QLatin1Char('/') + revision->dirPath();
    EXPECT_TRUE(QFileInfo(itemsPath() + QLatin1Char('/') + doc(QStringLiteral("r"))->dirPath()).isDir());
    EXPECT_FALSE(QFileInfo::exists(folder));

    run(2, QStringLiteral("docs"), &delegate);
    // The reader is told whether found revisions are finished by the delegate. Here report is
    // still taken as unchanged and stays on rows.
    TDWUnchangedDocEntries unchanged(QStringLiteral("docs"), Alice, delegate.finishesFoundRevisions());
    ASSERT_TRUE(unchanged.read(*stack.moc, stack.store(Alice, QStringLiteral("docs")), {report}, nullptr));
    ASSERT_TRUE(unchanged.contains(report));
    ASSERT_TRUE(process({report}));
    // A sighting on rows makes no revision folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(revisions(QStringLiteral("r")).size(), 1);
    EXPECT_EQ(latest(QStringLiteral("r"))->lastSeenDate(), start);
    EXPECT_EQ(latest(QStringLiteral("r"))->exportStatus(), TDWDocRev::DownloadPending);

    // An item listed without its file object keeps its revision for a new
    // etag, on the object path, which offers the revision to the delegate again.
    const TDWDocEntry kept = entry(QStringLiteral("k"), QStringLiteral("Kept"));
    run(3, QStringLiteral("docs"), &delegate);
    ASSERT_TRUE(process({kept}));
    TDWDocEntry retagged = kept;
    retagged.setEtag(QStringLiteral("e2"));
    run(4, QStringLiteral("docs"), &delegate);
    ASSERT_TRUE(process({retagged}));
    ASSERT_EQ(revisions(QStringLiteral("k")).size(), 1);
    EXPECT_EQ(latest(QStringLiteral("k"))->etag(), QStringLiteral("e2"));
    EXPECT_FALSE(QFileInfo::exists(itemsPath() + QLatin1Char('/') + latest(QStringLiteral("k"))->dirPath()));

    // The rename makes revision 2 at folder 2 although folder 1 was never made, and neither folder
    // is created.
    TDWDocEntry renamed = report;
    renamed.setTitle(QStringLiteral("Renamed"));
    run(5, QStringLiteral("docs"), &delegate);
    ASSERT_TRUE(process({renamed}));
    const QList<TDWDocRev::Ptr> all = revisions(QStringLiteral("r"));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.first()->dirPath(), revision->dirPath());
    EXPECT_EQ(all.last()->dirPath(), doc(QStringLiteral("r"))->dirPath() + QStringLiteral("/2"));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A page's unchanged entries are read ahead while the page before may still
// be stored. An item that page names (as an entry, a parent or a child) or
// whose parent it deletes may change under the read, so it takes the object
// path: here the page before renames an item the next page lists as it was
// stored, which must make a new revision, not write the sighting of the one
// the rename replaced; and it deletes a folder, which ends the links of the
// items in it. A parent it only lists leaves its children on rows.
TEST_F(EntriesTest, UnchangedEntriesReadAheadLeaveWhatThePageBeforeMayChange)
{
    // Builds an entry with one parent and a JSON object, so unchanged listings can match their
    // stored rows.
    const auto in = [](const QString &docId, const QString &parent) {
        TDWDocEntry item = entry(docId, QStringLiteral("Report ") + docId);
        item.setParentFolderIds({parent});
        item.setJsonText(QStringLiteral(R"({"id":"%1","etag":"e1"})").arg(docId).toUtf8());
        return item;
    };
    const TDWDocEntry box = entry(QStringLiteral("box"), QStringLiteral("Box"), QStringLiteral("folder"));
    const TDWDocEntry crate = entry(QStringLiteral("crate"), QStringLiteral("Crate"), QStringLiteral("folder"));
    const TDWDocEntry renamed = in(QStringLiteral("renamed"), QStringLiteral("box"));
    const TDWDocEntry parent = in(QStringLiteral("parent"), QStringLiteral("box"));
    const TDWDocEntry inParent = in(QStringLiteral("in parent"), QStringLiteral("parent"));
    const TDWDocEntry inCrate = in(QStringLiteral("in crate"), QStringLiteral("crate"));
    const TDWDocEntry kept = in(QStringLiteral("kept"), QStringLiteral("box"));
    run(1);
    ASSERT_TRUE(process({box, crate, renamed, parent, inParent, inCrate, kept}));

    TDWDocListEntryProcessor &processor = run(2);
    TDWDocEntry renaming = renamed;
    renaming.setTitle(QStringLiteral("Renamed"));
    TDWDocEntry crateDeleted = crate;
    crateDeleted.setDeleted(true);
    // before is the page stored between the read and the processing of page: it lists box, deletes
    // crate, renames renamed and lists in parent.
    const QList<TDWDocEntry> before{box, crateDeleted, renaming, inParent};
    const QList<TDWDocEntry> page{renamed, parent, inCrate, kept};
    // Read with no page before it, every entry of page is taken as unchanged.
    const std::shared_ptr<TDWUnchangedDocEntries> alone = processor.readUnchanged(page, {});
    ASSERT_TRUE(alone);
    for (const TDWDocEntry &e : page)
        EXPECT_TRUE(alone->contains(e)) << "read with no page before: " << e.docId().toStdString();
    // Read ahead of before, only kept stays on rows. renamed is named by before, parent has a
    // child (in parent) named by before, and in crate's parent is deleted by before. box is only
    // listed there, so kept is unaffected.
    const std::shared_ptr<TDWUnchangedDocEntries> ahead = processor.readUnchanged(page, {before});
    ASSERT_TRUE(ahead);
    EXPECT_TRUE(ahead->contains(kept));
    for (const TDWDocEntry &e : {renamed, parent, inCrate})
        EXPECT_FALSE(ahead->contains(e)) << e.docId().toStdString();

    ASSERT_TRUE(process(before));
    ASSERT_TRUE(processor.processEntries(page, ahead));
    const QList<TDWDocRev::Ptr> renamings = revisions(QStringLiteral("renamed"));
    // Three revisions: the original, the rename's, and a third made when page lists the old title
    // again. A sighting on rows would have marked the rename's revision instead.
    ASSERT_EQ(renamings.size(), 3);
    EXPECT_EQ(renamings.last()->title(), renamed.title());
    EXPECT_TRUE(renamings.last()->latest());
    EXPECT_FALSE(renamings.at(1)->latest());
    for (const TDWDocEntry &e : page) {
        EXPECT_EQ(revisions(e.docId()).size(), e.docId() == QLatin1String("renamed") ? 3 : 1) << e.docId().toStdString();
        EXPECT_EQ(latest(e.docId())->lastSeenDate(), start) << e.docId().toStdString();
        QStringList current;
        for (const TDWDocParent::Ptr &link : parentLinks(e.docId()))
            if (link->assocCurrent()) {
                current.append(link->parentDoc()->docId());
                EXPECT_EQ(link->lastSeenDate(), start) << e.docId().toStdString();
            }
        EXPECT_EQ(current, e.parentFolderIds()) << e.docId().toStdString();
    }

    // Read from the whole page, only what the processing uses is written.
    ahead->keepOnly({renamed, parent});
    EXPECT_FALSE(ahead->contains(kept));
}

// The archives of a page's new revisions are made ahead from the entries the
// stored rows do not describe, each for its own entry only; the revisions
// processed with them hold what they would hold without.
TEST_F(EntriesTest, NewRevisionsTakeTheArchivesMadeAheadForTheirEntries)
{
    const auto withJson = [](const QString &docId, const QString &title, const QByteArray &json) {
        TDWDocEntry item = entry(docId, title);
        item.setJsonText(json);
        return item;
    };
    const TDWDocEntry kept = withJson(QStringLiteral("kept"), QStringLiteral("Kept"), R"({"id":"kept","n":1})");
    const TDWDocEntry renamed = withJson(QStringLiteral("renamed"), QStringLiteral("Old"), R"({"id":"renamed","title":"Old"})");
    run(1);
    ASSERT_TRUE(process({kept, renamed}));

    TDWDocEntry renaming = withJson(QStringLiteral("renamed"), QStringLiteral("New"), R"({"id":"renamed","title":"New"})");
    const TDWDocEntry added = withJson(QStringLiteral("added"), QStringLiteral("Added"), R"({"id":"added","b":[1,"\u00e9"],"a":{"z":true}})");
    const TDWDocEntry twice = withJson(QStringLiteral("twice"), QStringLiteral("Twice"), R"({"id":"twice","n":1})");
    const TDWDocEntry twiceAgain = withJson(QStringLiteral("twice"), QStringLiteral("Twice"), R"({"id":"twice","n":2})");
    const TDWDocEntry noJson = entry(QStringLiteral("plain"), QStringLiteral("Plain"));
    const QList<TDWDocEntry> page{kept, renaming, added, twice, twiceAgain, noJson};
    TDWDocListEntryProcessor &processor = run(2);
    const std::shared_ptr<TDWUnchangedDocEntries> unchanged = processor.readUnchanged(page, {});
    ASSERT_TRUE(unchanged);
    ASSERT_TRUE(unchanged->contains(kept));
    // Archives are built from the page and the unchanged read before any processing.
    const auto archives = std::make_shared<const TDWNewRevisionArchives>(page, *unchanged);

    // An archive is made only for an entry that has JSON, is not described by the rows and appears
    // once on the page. A lookup with a different text under an id that has an archive gets none,
    // so each archive belongs to its exact entry.
    const struct
    {
        const char *name;
        TDWDocEntry entry;
        bool made;
    } cases[] = {
        {"described by the stored rows", kept, false},
        {"changed", renaming, true},
        {"new", added, true},
        {"named twice, first", twice, false},
        {"named twice, second", twiceAgain, false},
        {"no JSON object", noJson, false},
        {"another text under a made id", withJson(QStringLiteral("added"), QStringLiteral("Added"), R"({"id":"added"})"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!archives->archiveFor(c.entry).isNull(), c.made) << c.name;

    ASSERT_TRUE(processor.processEntries(page, unchanged, archives));
    for (const TDWDocEntry &e : {renaming, added}) {
        const TDWDocRev::Ptr revision = latest(e.docId());
        ASSERT_TRUE(revision) << e.docId().toStdString();
        EXPECT_EQ(revision->title(), e.title());
        // The revision's stored extensible-properties data is, byte for byte, the archive made
        // ahead.
        EXPECT_EQ(revision->value(QStringLiteral("extensiblePropertiesData")).toByteArray(), archives->archiveFor(e));
        EXPECT_EQ(revision->extensiblePropertyForKey(QStringLiteral("jsonDictionary")), QVariant(e.jsonDictionary())) << e.docId().toStdString();
        EXPECT_TRUE(revision->extensiblePropertyForKey(QStringLiteral("has216fix")).toBool());
    }
    EXPECT_EQ(revisions(QStringLiteral("renamed")).size(), 2);
    // twice appears twice without archives, and the later listing's JSON wins.
    EXPECT_EQ(latest(QStringLiteral("twice"))->extensiblePropertyForKey(QStringLiteral("jsonDictionary")), QVariant(twiceAgain.jsonDictionary()));
}

// Names already taken on disk by nothing a row names (folders a stopped
// listing left, a dangling link) are passed over on a page of many new items,
// whether their folders are made as each entry is processed (a delegate that
// may finish what it is offered) or together before the save (no delegate,
// Drive's): the item takes the next free name, made on disk, and the
// revision's paths follow it (its folder made with it where the delegate may
// finish the revision, left to the download otherwise).
TEST_F(EntriesTest, NewItemsPassOverNamesTakenOnDisk)
{
    ScriptedDelegate finishing(*stack.engine);
    TDWDocsServiceDelegate drive(*stack.engine);
    // No delegate, a delegate that may finish what it is offered, and the docs service delegate.
    const QList<std::pair<QString, TDWServiceDelegate *>> delegates{{"none", nullptr}, {"finishing", &finishing}, {"drive", &drive}};
    int hour = 0;
    for (const auto &[name, delegate] : delegates) {
        SCOPED_TRACE(name.toStdString());
        run(++hour, QStringLiteral("docs"), delegate);
        // The seed item shows which account folder the item folders sit in.
        ASSERT_TRUE(process({entry(name + QStringLiteral("-seed"), name + QStringLiteral(" seed"))}));
        const QString accountFolder = itemsPath() + QLatin1Char('/') + doc(name + QStringLiteral("-seed"))->dirPath().section(QLatin1Char('/'), 0, -2);
        const auto title = [&name](int i) { return QStringLiteral("%1 doc %2").arg(name).arg(i); };
        // Names taken on disk: a bare folder for doc 0, a folder holding revision folder 1 for doc
        // 300, and a link to nothing for doc 599.
        ASSERT_TRUE(QDir().mkpath(accountFolder + QLatin1Char('/') + title(0)));
        ASSERT_TRUE(QDir().mkpath(accountFolder + QLatin1Char('/') + title(300) + QStringLiteral("/1")));
        ASSERT_TRUE(QFile::link(accountFolder + QStringLiteral("/nowhere"), accountFolder + QLatin1Char('/') + title(599)));

        run(++hour, QStringLiteral("docs"), delegate);
        QList<TDWDocEntry> page;
        for (int i = 0; i < 600; ++i)
            page.append(entry(QStringLiteral("%1-%2").arg(name).arg(i), title(i)));
        ASSERT_TRUE(process(page));
        for (int i = 0; i < 600; ++i) {
            const QString docId = QStringLiteral("%1-%2").arg(name).arg(i);
            const bool taken = i == 0 || i == 300 || i == 599;
            const TDWDoc::Ptr item = doc(docId);
            ASSERT_TRUE(item) << docId.toStdString();
            // Taken names get -1 appended, for example none doc 300 becomes none doc 300-1; the
            // other 597 keep their titles.
            EXPECT_EQ(item->dirPath().section(QLatin1Char('/'), -1), taken ? title(i) + QStringLiteral("-1") : title(i)) << i;
            const TDWDocRev::Ptr revision = latest(docId);
            EXPECT_EQ(revision->dirPath(), item->dirPath() + QStringLiteral("/1")) << i;
            EXPECT_EQ(revision->filePath(), revision->dirPath() + QLatin1Char('/') + title(i)) << i;
            EXPECT_TRUE(QFileInfo(itemsPath() + QLatin1Char('/') + item->dirPath()).isDir()) << i;
            // The revision folder exists only with the finishing delegate.
            EXPECT_EQ(QFileInfo(itemsPath() + QLatin1Char('/') + revision->dirPath()).isDir(), delegate == &finishing) << i;
        }
        EXPECT_FALSE(QFileInfo(accountFolder + QLatin1Char('/') + title(300) + QStringLiteral("/2")).exists())
            << "the folder left on disk is not taken over";
    }
}

// A page's item folders are waited for at its save, while the next page is
// processed: a name the first page finds taken on disk gives way there, beside
// the second page taking its own names. Every item keeps a folder of its own.
TEST_F(EntriesTest, ANameTakenOnDiskGivesWayAtTheSaveBesideTheNextPage)
{
    TDWDocListEntryProcessor &seeding = run(1);
    ASSERT_TRUE(seeding.processEntries({entry(QStringLiteral("seed"), QStringLiteral("Seed"))}));
    const QString accountFolder = itemsPath() + QLatin1Char('/') + doc(QStringLiteral("seed"))->dirPath().section(QLatin1Char('/'), 0, -2);
    ASSERT_TRUE(QDir().mkpath(accountFolder + QStringLiteral("/Report")));

    TDWDocListEntryProcessor &processor = run(2);
    // Two pages processed before either is stored. The callback is what processPage calls when it
    // must wait for the page before's save; here it does nothing. The first page's title is taken
    // on disk, and the second page's title is Report-1.
    const std::shared_ptr<TDWDocListEntryProcessor::Page> first =
        processor.processPage({entry(QStringLiteral("taken"), QStringLiteral("Report"))}, nullptr, [] {});
    const std::shared_ptr<TDWDocListEntryProcessor::Page> second =
        processor.processPage({entry(QStringLiteral("next"), QStringLiteral("Report-1"))}, nullptr, [] {});
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(processor.storePage(*first));
    ASSERT_TRUE(processor.storePage(*second));

    QSet<QString> folders;
    for (const QString &docId : {QStringLiteral("taken"), QStringLiteral("next")}) {
        const TDWDoc::Ptr item = doc(docId);
        ASSERT_TRUE(item) << docId.toStdString();
        folders.insert(item->dirPath().toLower());
        const TDWDocRev::Ptr revision = latest(docId);
        EXPECT_EQ(revision->dirPath(), item->dirPath() + QStringLiteral("/1")) << docId.toStdString();
        EXPECT_TRUE(QFileInfo(itemsPath() + QLatin1Char('/') + item->dirPath()).isDir()) << docId.toStdString();
    }
    // Two distinct folders, compared in lower case: each item has one of its own.
    EXPECT_EQ(folders.size(), 2);
    EXPECT_FALSE(folders.contains(doc(QStringLiteral("seed"))->dirPath().section(QLatin1Char('/'), 0, -2).toLower() + QStringLiteral("/report")))
        << "the folder left on disk is not taken over";
    EXPECT_FALSE(QFileInfo(accountFolder + QStringLiteral("/Report/1")).exists());
}

// A page processed while the page before is still unsaved, as the list
// retrieval does: it waits for that save before reading the store when it
// names an item the page before created or listed (a folder new on the first
// page that is a parent on the second, a placeholder parent named again, an
// item listed on both, a placeholder the second page lists) or when it deletes
// an item, whose children's links the page before may have changed; pages
// that meet nowhere, or only in a stored parent, go ahead. Either way every
// item is stored once, with its latest revision and links.
TEST_F(EntriesTest, APageProcessedBesideThePageBeforesSaveWaitsForItWhereTheyMeet)
{
    const auto in = [](const QString &docId, const QString &parent) {
        TDWDocEntry item = entry(docId, QStringLiteral("Item ") + docId);
        item.setParentFolderIds({parent});
        return item;
    };
    const auto folder = [](const QString &docId) { return entry(docId, QStringLiteral("Folder ") + docId, QStringLiteral("folder")); };
    // Run 1 stores gone inside old box, and the shelf folder.
    TDWDocEntry gone = entry(QStringLiteral("gone"), QStringLiteral("Gone"));
    gone.setParentFolderIds({QStringLiteral("old box")});
    const QList<TDWDocEntry> listedBefore{gone, folder("shelf")};
    run(1);
    ASSERT_TRUE(process(listedBefore));
    TDWDocEntry deleted = gone;
    deleted.setDeleted(true);
    // both listed again with a new title, etag e2 and date at(1).
    const TDWDocEntry renamed = entry(QStringLiteral("both"), QStringLiteral("Second"), QStringLiteral("file"), QStringLiteral("e2"), at(1));

    struct Row
    {
        const char *what;
        QList<TDWDocEntry> first;
        QList<TDWDocEntry> second;
        bool waits;
    };
    // Each row gives the first page, the second page, and whether processing the second must wait
    // for the first page's save.
    const Row rows[] = {
        {"a folder new on the first page", {folder("box"), in("one", "box")}, {in("two", "box")}, true},
        {"a placeholder parent named again", {in("three", "crate")}, {in("four", "crate")}, true},
        {"an item listed on both pages", {entry(QStringLiteral("both"), QStringLiteral("First"))}, {renamed}, true},
        {"a placeholder listed by the second page", {in("inner", "outer")}, {folder("outer")}, true},
        {"an item deleted whose links the first page may end", {in("apart", "elsewhere")}, {deleted}, true},
        {"pages that meet nowhere", {in("five", "bin")}, {in("six", "tray")}, false},
        {"pages that meet only in a stored parent", {in("seven", "shelf")}, {in("eight", "shelf")}, false},
    };
    int hour = 2;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TDWDocListEntryProcessor &processor = run(hour++);
        const std::shared_ptr<TDWDocListEntryProcessor::Page> first = processor.processPage(row.first, nullptr, [] {});
        ASSERT_TRUE(first);
        bool waited = false;
        // The wait callback stores the first page, as the list retrieval would, and records that
        // the second page needed it.
        const std::shared_ptr<TDWDocListEntryProcessor::Page> second = processor.processPage(row.second, nullptr, [&] {
            waited = true;
            EXPECT_TRUE(processor.storePage(*first));
        });
        ASSERT_TRUE(second);
        EXPECT_EQ(waited, row.waits);
        // Without a wait, the first page is stored only now, after the second was processed from
        // the store as it stood.
        if (!waited) {
            ASSERT_TRUE(processor.storePage(*first));
        }
        ASSERT_TRUE(processor.storePage(*second));

        // Expected state: every id named as an entry or a parent has one Doc row; ids listed in
        // run 1 or on either page have one latest revision, and placeholders have none.
        QHash<QString, TDWDocEntry> last;
        QSet<QString> named;
        QSet<QString> withRevision;
        for (const TDWDocEntry &e : listedBefore)
            withRevision.insert(e.docId());
        for (const TDWDocEntry &e : row.first + row.second) {
            last.insert(e.docId(), e);
            withRevision.insert(e.docId());
            named.insert(e.docId());
            for (const QString &parent : e.parentFolderIds())
                named.insert(parent);
        }
        const QString storePath = stack.store(Alice, QStringLiteral("docs"))->path();
        for (const QString &id : named) {
            EXPECT_EQ(dotest::sqlite(storePath, QStringLiteral("SELECT count(*) FROM Doc WHERE docId = '%1'").arg(id)), QStringLiteral("1"))
                << id.toStdString();
            EXPECT_EQ(dotest::sqlite(storePath, QStringLiteral("SELECT count(*) FROM DocRev r JOIN Doc d ON r.doc = d.pk "
                                                               "WHERE d.docId = '%1' AND r.latest = 1")
                                                    .arg(id)),
                      withRevision.contains(id) ? QStringLiteral("1") : QStringLiteral("0"))
                << id.toStdString();
        }
        // For each id's last listing: the deleted state matches, a deleted item has no current
        // links, and the others have the title and parents of that listing.
        for (const TDWDocEntry &e : std::as_const(last)) {
            ASSERT_TRUE(doc(e.docId())) << e.docId().toStdString();
            EXPECT_EQ(doc(e.docId())->deleted(), e.deleted()) << e.docId().toStdString();
            if (e.deleted()) {
                for (const TDWDocParent::Ptr &link : parentLinks(e.docId()))
                    EXPECT_FALSE(link->assocCurrent()) << e.docId().toStdString();
                continue;
            }
            EXPECT_EQ(latest(e.docId())->title(), e.title()) << e.docId().toStdString();
            QStringList current;
            for (const TDWDocParent::Ptr &link : parentLinks(e.docId()))
                if (link->assocCurrent())
                    current.append(link->parentDoc()->docId());
            EXPECT_EQ(current, e.parentFolderIds()) << e.docId().toStdString();
        }
    }
}
