#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Corvane::Cri {

// The file downloads of one client connection: one thread, started with
// the first download, carries out the queued transfers one after the
// other in the order they were asked for. Stop ends the thread after the
// transfer in progress (which watches the connection itself) and drops the
// transfers not yet begun; the connection stops it before it closes.
class DownloadWorker {
public:
    using Transfer = std::function<void()>;

    DownloadWorker() = default;
    ~DownloadWorker();
    DownloadWorker(DownloadWorker const&) = delete;
    DownloadWorker& operator=(DownloadWorker const&) = delete;

    // Queues a transfer; false once stopped.
    bool Post(Transfer transfer);
    // Ends the thread and waits for it (not from a transfer).
    void Stop();
    // Transfers queued or in progress.
    std::size_t Pending() const;

private:
    void Run();

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<Transfer> m_Queue;
    bool m_Busy = false;
    bool m_Stopped = false;
    std::thread m_Thread;
};

} // namespace Corvane::Cri
