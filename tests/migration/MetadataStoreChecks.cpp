/*
 * Answers questions about metadata stores by running SQL through dotest::sqlite and comparing the
 * shell's text output, so the checks read the files as an outside reader would. metadataStoreFiles
 * gathers the master store and the stores its AccountServiceSetting rows name, and the other
 * helpers then take one of those paths at a time. Only currentLayoutVersion consults the
 * application's TDWMetadataModel, to turn a store's own configuration value into the layout number
 * expected for it.
 */
#include "MetadataStoreChecks.h"

#include "DataObjectsTestSupport.h"

#include "dataobjects/TDWMetadataModel.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace migrationtest {

QStringList metadataStoreFiles(const QString &dataPath)
{
    QStringList stores{dataPath};
    // The named store files are looked up in the "Auxiliary Stores" folder beside the master file.
    const QDir auxiliary(QFileInfo(dataPath).dir().filePath(QStringLiteral("Auxiliary Stores")));
    // The shell prints one name per line, and the ORDER BY keeps the returned list in the same
    // order on every run.
    const QString names = dotest::sqlite(dataPath, QStringLiteral("SELECT storeFilename FROM AccountServiceSetting "
                                                                  "WHERE storeFilename IS NOT NULL ORDER BY storeFilename"));
    // SkipEmptyParts gives an empty list, not one blank name, when no setting names a file; a
    // named file that is absent is skipped without a report.
    for (const QString &name : names.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (QFileInfo::exists(auxiliary.filePath(name)))
            stores.append(auxiliary.filePath(name));
    return stores;
}

QString tableRowCounts(const QString &path)
{
    const QStringList tables =
        dotest::sqlite(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList counts;
    // Each table name is double-quoted so that names with spaces still parse; tables Doc and
    // DocRev give "SELECT 'Doc=' || count(*) FROM "Doc" UNION ALL SELECT 'DocRev=' || count(*)
    // FROM "DocRev"", which prints lines such as "Doc=5".
    for (const QString &table : tables)
        counts.append(QStringLiteral("SELECT '%1=' || count(*) FROM \"%1\"").arg(table));
    // A file with no tables runs no query, because joining nothing would leave an empty statement.
    return counts.isEmpty() ? QString() : dotest::sqlite(path, counts.join(QStringLiteral(" UNION ALL ")) + QLatin1Char(';'));
}

QString layoutVersion(const QString &path)
{
    return dotest::sqlite(path, QStringLiteral("SELECT value FROM tdw_metadata WHERE key = 'layoutVersion'"));
}

QString currentLayoutVersion(const QString &path, int later)
{
    const QString configuration = dotest::sqlite(path, QStringLiteral("SELECT value FROM tdw_metadata WHERE key = 'configuration'"));
    return QString::number(TDWMetadataModel::model()->layoutVersion(configuration) + later);
}

bool hasColumn(const QString &path, const QString &table, const QString &column)
{
    return dotest::sqlite(path, QStringLiteral("SELECT count(*) FROM pragma_table_info('%1') WHERE name = '%2'").arg(table, column)) == QStringLiteral("1");
}

void expectSound(const QString &path)
{
    // integrity_check prints the single word "ok" only for a sound file; foreign_key_check prints
    // one row per violation, so empty output means none. The path names the failing store.
    EXPECT_EQ(dotest::sqlite(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok")) << path.toStdString();
    EXPECT_EQ(dotest::sqlite(path, QStringLiteral("PRAGMA foreign_key_check")), QString()) << path.toStdString();
}

} // namespace migrationtest
