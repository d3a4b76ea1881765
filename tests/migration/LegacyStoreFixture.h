#pragma once

#include <QString>

// Stores of the older releases as an independent writer makes them
// (legacy_store_fixture.py, Python's sqlite3 module), and what the sqlite3
// shell reads of a converted one.
namespace migrationtest {

// Writes the old master store of that version, with its backup folder, into
// the application-support folder (the first account's address "ann@example.com"
// unless one is given, extraItems more Drive items of one revision each, and
// with unplaceableItem an item the new model has no store for, with its
// revisions: version 8 and later); false when the script fails.
bool writeLegacyFixture(int version, const QString &appSupportFolder, const QString &address = {}, int extraItems = 0,
                        bool unplaceableItem = false);
// Every entity of the converted master store at dataPath and of the stores it
// names (accounts and services in order), one row a line with the columns the
// conversion sets, then the backup folder's entries: as the sqlite3 shell and
// a directory listing see them.
QString convertedStoreDump(const QString &dataPath);
// The rows of each entity of the stores at dataPath, summed over the master
// and the stores it names ("Doc=5" lines, by entity).
QString entityCounts(const QString &dataPath);

} // namespace migrationtest
