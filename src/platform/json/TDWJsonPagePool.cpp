/*
 * Hands out pages kept on an idle list, which is shared under a mutex with every page's deleter.
 * When the last holder of a page lets it go, the page goes back on that list, or is freed once the
 * pool is gone.
 */
#include "platform/json/TDWJsonPagePool.h"

std::shared_ptr<TDWJsonPagePool::Page> TDWJsonPagePool::take()
{
    std::unique_ptr<Page> page;
    {
        const std::lock_guard lock(m_idle->mutex);
        if (!m_idle->pages.empty()) {
            page = std::move(m_idle->pages.back());
            m_idle->pages.pop_back();
        }
    }
    if (page) {
        page->read = false;
        page->objects.clear();
    } else {
        page = std::make_unique<Page>();
    }
    // The deleter holds only a weak_ptr, so an outstanding page does not keep the pool's list
    // alive. A page let go after the pool's destruction is freed by `owned` when the lock fails.
    return std::shared_ptr<Page>(page.release(), [idle = std::weak_ptr<Idle>(m_idle)](Page *letGo) {
        std::unique_ptr<Page> owned(letGo);
        if (const std::shared_ptr<Idle> pool = idle.lock()) {
            const std::lock_guard lock(pool->mutex);
            pool->pages.push_back(std::move(owned));
        }
    });
}
