/*
 * Checks the records that listing hands to the entry processing. A default TDWDocEntry and a
 * default TDWTask have every flag false, every text null rather than empty, and empty collections.
 * Parent folder ids lose repeats but keep the order in which each id first appears. description()
 * prints docId, etag, title and docType in that order.
 */
#include "services/TDWDocEntry.h"
#include "services/TDWTask.h"

#include <gtest/gtest.h>

TEST(TDWDocEntry, ANewRecordHasNothingSet)
{
    const TDWDocEntry entry;
    for (bool flag : {entry.starred(), entry.hidden(), entry.shared(), entry.liked(), entry.viewedByMe(), entry.deleted()})
        EXPECT_FALSE(flag);
    // isNull, not isEmpty: an unset text must stay distinguishable from an empty one, which the
    // row comparisons in the processor tests treat as a change.
    for (const QString &text : {entry.docId(), entry.etag(), entry.title(), entry.docType(), entry.mimeType(),
                                entry.ownerName(), entry.ownerEmail(), entry.lastModifiedName(), entry.lastModifiedEmail(),
                                entry.contentUrl(), entry.xmlString(), entry.photoEtag(), entry.sourceName(),
                                entry.accessRole(), entry.content(), entry.filenameExtension(), entry.childDocId(),
                                entry.summary(), entry.location()})
        EXPECT_TRUE(text.isNull());
    EXPECT_TRUE(entry.lastModifiedDate().isNull());
    EXPECT_TRUE(entry.publishDate().isNull());
    EXPECT_TRUE(entry.parentFolderIds().isEmpty());
    EXPECT_TRUE(entry.jsonDictionary().isEmpty());

    const TDWTask task;
    EXPECT_FALSE(task.completed());
    EXPECT_TRUE(task.taskId().isNull() && task.title().isNull() && task.due().isNull() && task.completedDate().isNull());
    EXPECT_TRUE(task.childTasks().isEmpty());
}

TEST(TDWDocEntry, ParentsAreKeptOnceInTheOrderGiven)
{
    // Each case gives the list passed in and the list expected back. For example, a, tag:x, a,
    // tag:x keeps a, tag:x: each repeat is dropped at its later place.
    const struct
    {
        QStringList given, kept;
    } cases[] = {
        {{}, {}},
        {{QStringLiteral("b"), QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("a")}},
        {{QStringLiteral("a"), QStringLiteral("tag:x"), QStringLiteral("a"), QStringLiteral("tag:x")}, {QStringLiteral("a"), QStringLiteral("tag:x")}},
    };
    for (const auto &c : cases) {
        TDWDocEntry entry;
        entry.setParentFolderIds(c.given);
        EXPECT_EQ(entry.parentFolderIds(), c.kept) << c.given.join(QLatin1Char(',')).toStdString();
    }
}

TEST(TDWDocEntry, DescriptionNamesTheFourKeyFieldsInOrder)
{
    TDWDocEntry entry;
    entry.setDocId(QStringLiteral("1doc"));
    entry.setTitle(QStringLiteral("Plan"));
    entry.setDocType(QStringLiteral("document"));
    // An unset etag prints as (null); a set one prints as given, quotes included.
    EXPECT_EQ(entry.description(), QStringLiteral("DocEntry:  docId: 1doc, etag: (null), title: Plan, docType: document"));
    entry.setEtag(QStringLiteral("\"e2\""));
    EXPECT_EQ(entry.description(), QStringLiteral("DocEntry:  docId: 1doc, etag: \"e2\", title: Plan, docType: document"));
}
