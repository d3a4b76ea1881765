#pragma once

#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QList>

#include <memory>

// A batch of All Mail whose full fetch's pass has just saved a new item for
// every message, kept in the context that saved it: each message's item and
// latest revision, in the messages' order. The label pass goes on with them
// where it would fetch them again.
struct TDWSavedMailBatch
{
    std::unique_ptr<TDWManagedObjectContext> moc;
    QList<TDWDoc::Ptr> docs;
    QList<TDWDocRev::Ptr> revisions;
};
