// Carries work from helper threads (a scan's worker and parser threads, a save's thread) to the
// user-interface thread, in the order it was handed over. The UI thread never waits for the
// helpers: they queue, and the UI thread runs what is queued from its event loop.
//
// Closing the channel (from the UI thread, when the page that receives the work lets go of the
// run) drops everything still queued and everything queued later, and releases a helper that
// waits in Call, so a run that nobody shows any more can neither reach the pages nor hang.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace mendora {

class CUiChannel : public std::enable_shared_from_this<CUiChannel> {
public:
    static std::shared_ptr<CUiChannel> Create();

    // Queues fn to run on the UI thread after everything queued before it. Any thread.
    void Post(std::function<void()> fn);
    // Queues fn and waits until it has run, or until the channel is closed. Helper threads only
    // (on the UI thread it runs fn at once).
    void Call(std::function<void()> fn);
    // Nothing queued runs any more, and a waiting Call returns.
    void Close();
    bool IsClosed() const;

private:
    // The longest stretch one drain keeps the UI thread, in milliseconds.
    static constexpr int kSliceMs = 15;

    CUiChannel() = default;
    void PostDrainLocked();
    void Drain();

    mutable std::mutex m_mutex;
    std::condition_variable m_called;
    std::deque<std::function<void()>> m_queue;
    bool m_drainQueued = false;
    bool m_closed = false;
};

} // namespace mendora
