/*
 * Hands shutdown requests from other threads to one worker thread, which sleeps until a flag is
 * raised, takes the flags and calls the shutdown.
 */
#include "hardware/ShutdownRequestWorker.h"

#include <exception>

#include "foundation/Log.h"

namespace Corvane::Hardware {

ShutdownRequestWorker::ShutdownRequestWorker(Shutdown shutdown)
    : m_Shutdown(std::move(shutdown)), m_Thread([this] { Run(); })
{
}

ShutdownRequestWorker::~ShutdownRequestWorker()
{
    // Raised before the kick so that the woken thread finds it; a request the thread has not taken
    // by then is dropped.
    m_Stop.store(true);
    m_Wake.Kick();
    m_Thread.join();
}

void ShutdownRequestWorker::Request(bool writeConfiguration)
{
    if (writeConfiguration) {
        m_WriteConfiguration.store(true);
    }
    // Stored after the write flag, with release, so that the worker's acquiring exchange also sees
    // that flag.
    m_Requested.store(true, std::memory_order_release);
    m_Wake.Notify();
}

void ShutdownRequestWorker::Run()
{
    for (;;) {
        m_Wake.WaitForWork([this] { return m_Requested.load() || m_Stop.load(); });
        if (m_Stop.load()) {
            return;
        }
        if (!m_Requested.exchange(false, std::memory_order_acquire)) {
            continue;
        }
        bool const write = m_WriteConfiguration.exchange(false);
        try {
            if (m_Shutdown) {
                m_Shutdown(write);
            }
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "Shutdown request failed: %s", e.what());
        }
        // Requests raised while this one ran are part of it.
        m_Requested.store(false);
        m_Runs.fetch_add(1);
    }
}

} // namespace Corvane::Hardware
