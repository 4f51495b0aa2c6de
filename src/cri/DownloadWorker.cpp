/*
 * Runs queued transfers on a thread that Post starts on demand; m_Lock guards the queue, the flags
 * and the thread handle, and m_Changed wakes Run for work or for the end.
 */
#include "cri/DownloadWorker.h"

#include <pthread.h>

namespace Corvane::Cri {

DownloadWorker::~DownloadWorker() { Stop(); }

bool DownloadWorker::Post(Transfer transfer)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Stopped) {
            return false;
        }
        m_Queue.push_back(std::move(transfer));
        if (!m_Thread.joinable()) {
            m_Thread = std::thread([this] {
                pthread_setname_np(pthread_self(), "cri-download");
                Run();
            });
        }
    }
    m_Changed.notify_one();
    return true;
}

void DownloadWorker::Stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopped = true;
        m_Queue.clear();
        // Moved out under the lock but joined outside it, since Run needs m_Lock to finish; a
        // second Stop finds nothing to join.
        thread = std::move(m_Thread);
    }
    m_Changed.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
}

std::size_t DownloadWorker::Pending() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Queue.size() + (m_Busy ? 1 : 0);
}

void DownloadWorker::Run()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Changed.wait(lock, [this] { return m_Stopped || !m_Queue.empty(); });
        if (m_Stopped) {
            return;
        }
        Transfer transfer = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_Busy = true;
        // Unlocked during the transfer so Post, Pending and Stop need not wait for m_Lock; m_Busy
        // keeps the transfer counted.
        lock.unlock();
        transfer();
        lock.lock();
        m_Busy = false;
    }
}

} // namespace Corvane::Cri
