#pragma once

#include "platform/json/TDWJsonReader.h"

#include <memory>
#include <mutex>
#include <vector>

// The readers of a listing's pages, each with the page it read. A page taken
// from the pool is read once; the objects a parser finds in it stay readable
// while anyone holds the page (the entries made from it point into it, see
// TDWDocEntry::jsonObject), so a later stage reads them without parsing their
// texts again. A page let go returns to the pool with its reader's buffers,
// which the next page read reuses while they are large enough.
class TDWJsonPagePool
{
public:
    struct Page
    {
        TDWJsonReader reader;
        // Whether a parser has read into this page since it was taken.
        bool read = false;
        // The page's objects as its parser numbers them.
        std::vector<simdjson::dom::element> objects;
    };

    // A page not yet read, an idle one when there is one.
    std::shared_ptr<Page> take();

private:
    struct Idle
    {
        std::mutex mutex;
        std::vector<std::unique_ptr<Page>> pages;
    };
    // Shared with the pages out of the pool, which are freed instead of
    // returned when the pool is gone first.
    std::shared_ptr<Idle> m_idle = std::make_shared<Idle>();
};
