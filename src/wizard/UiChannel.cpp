#include "wizard/UiChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

namespace mendora {

std::shared_ptr<CUiChannel> CUiChannel::Create()
{
    return std::shared_ptr<CUiChannel>(new CUiChannel);
}

void CUiChannel::Post(std::function<void()> fn)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    m_queue.push_back(std::move(fn));
    if (!m_drainQueued)
        PostDrainLocked();
}

void CUiChannel::PostDrainLocked()
{
    // Posting under the lock keeps Close from racing with the hand-over: once Close has
    // returned nothing is posted any more, whatever becomes of the application object.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    m_drainQueued = true;
    QMetaObject::invokeMethod(
        app,
        [weak = weak_from_this()] {
            if (std::shared_ptr<CUiChannel> self = weak.lock())
                self->Drain();
        },
        Qt::QueuedConnection);
}

void CUiChannel::Call(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        if (!IsClosed())
            fn();
        return;
    }
    auto done = std::make_shared<bool>(false);
    Post([this, fn = std::move(fn), done] {
        fn();
        {
            std::lock_guard lock(m_mutex);
            *done = true;
        }
        m_called.notify_all();
    });
    std::unique_lock lock(m_mutex);
    m_called.wait(lock, [&] { return *done || m_closed; });
}

void CUiChannel::Close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue.clear();
    }
    m_called.notify_all();
}

bool CUiChannel::IsClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void CUiChannel::Drain()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            m_drainQueued = false;
            return;
        }
        batch.swap(m_queue);
    }
    // What arrives while this batch runs (also during a modal box one of them shows) waits for
    // the next drain, so the order holds. A long batch gives the event loop a turn now and
    // then: what is left goes back to the front of the queue.
    QElapsedTimer spent;
    spent.start();
    while (!batch.empty()) {
        if (IsClosed())
            break;
        if (spent.elapsed() >= kSliceMs)
            break;
        std::function<void()> fn = std::move(batch.front());
        batch.pop_front();
        fn();
    }
    std::lock_guard lock(m_mutex);
    m_drainQueued = false;
    if (m_closed) {
        m_queue.clear();
        return;
    }
    if (!batch.empty()) {
        for (auto& fn : m_queue)
            batch.push_back(std::move(fn));
        m_queue.swap(batch);
    }
    if (!m_queue.empty())
        PostDrainLocked();
}

} // namespace mendora
