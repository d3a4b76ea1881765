#pragma once

#include "platform/predicate/TDWPredicate.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class TDWEngineContext;

// The predicates of the browser's search field, over every store of the
// account: a text search over titles and people, or "label:" and a label
// path (lower case prefix, at least one character after it) over the
// messages' label links, where "*" and "?" in the path are wildcards. A text
// search at a date also finds items deleted by then. Folders, labels, groups,
// albums and tags are never found.
namespace TDWItemSearch {

TDWPredicate predicateForSearch(const TDWEngineContext &engine, const QString &text, const QDateTime &snapshotDate, const QString &accountUsername);
TDWPredicate predicateForLabelIdentifier(const TDWEngineContext &engine, const QString &text, const QDateTime &snapshotDate, const QString &accountUsername);
bool isLabelSearch(const QString &text);
// The document types of the service table that only group others, in table order.
QStringList groupingDocTypes(const TDWEngineContext &engine);

} // namespace TDWItemSearch
