#include "robotmaster/ViewPublisher.h"

#include <exception>
#include <utility>

#include "foundation/Log.h"

namespace Corvane {

void ViewPublisher::PublishView()
{
    ConfigurationSnapshot snapshot;
    m_Source.FillView(snapshot);
    m_View.Publish(std::move(snapshot));
    // The client that made the change reads the modules with its reply.
    try {
        PublishLive();
    } catch (std::exception const& e) {
        Log::addError(std::string("RobotMaster: the live view was not refreshed: ") + e.what());
    }
}

void ViewPublisher::PublishLive()
{
    std::lock_guard<std::mutex> const lock(m_LiveLock);
    LiveView::Records& records = m_LiveScratch;
    LiveView::Figures figures;
    m_Source.RefreshLive(records, figures, m_ErrorTexts);
    std::shared_ptr<LiveView::Records const> changed;
    if (!m_LiveRecords || !(*m_LiveRecords == records)) {
        changed = std::make_shared<LiveView::Records const>(records);
        m_LiveRecords = changed;
    }
    m_Live.Publish(figures, std::move(changed));
}

void ViewPublisher::PublishLivePass()
{
    // A source that fails its module reads must not end the main loop: the
    // live view stays as published last.
    try {
        PublishLive();
    } catch (std::exception const& e) {
        if (m_LiveFailure != e.what()) {
            m_LiveFailure = e.what();
            Log::addError(std::string("RobotMaster: the live view was not refreshed: ") + e.what());
        }
    }
}

} // namespace Corvane
