#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hardware/HardwareProtocol.h"
#include "robotmaster/ConfigurationSnapshot.h"
#include "robotmaster/LiveView.h"
#include "robotmaster/RobotView.h"

namespace Corvane {

// The two views the clients read, published off the control cycle: the
// configuration (RobotView), made whole after every set-up change, and
// what changes while the cycle runs (LiveView), refreshed by the main
// loop's pass and by the operations that changed it. What goes into them
// comes from a Source; this class makes each publication one step (the
// set-up lock for a change and its view, the live lock for a refresh and
// its publication; the set-up lock is taken before the live lock, never
// after it), publishes the live records only when they changed, and logs a
// failing pass's refresh once.
class ViewPublisher {
public:
    // The modules' error words the error texts were read with.
    using ErrorWords = std::array<std::uint32_t, Hardware::HardwareProtocol::STATUS_COUNT>;

    // When the modules' error texts are read again: when their error words
    // changed, after Restart, and every PASSES refreshes besides (the
    // texts are written by the cycle: read no more often than needed).
    class ErrorTexts {
    public:
        static constexpr int PASSES = 40;

        // The next refresh reads the texts (the modules were just found).
        void Restart() { m_Passes = 0; }
        // One refresh with the modules' words now: calls read() when the
        // texts are due; the refresh counts once read() returned.
        template <typename Read> void Refresh(ErrorWords const& words, Read&& read)
        {
            if (words != m_Words || m_Passes == 0) {
                m_Words = words;
                read();
            }
            m_Passes = (m_Passes + 1) % PASSES;
        }

    private:
        ErrorWords m_Words{};
        int m_Passes = 0;
    };

    // What the views are made of, read where it is kept.
    class Source {
    public:
        // Fills the configuration view (called under the set-up lock).
        virtual void FillView(ConfigurationSnapshot& snapshot) = 0;
        // Refreshes the live records in place (their lists keep their
        // room: nothing allocates while they stay as they were) and fills
        // the figures; errorTexts says when the error texts are read.
        virtual void RefreshLive(LiveView::Records& records, LiveView::Figures& figures, ErrorTexts& errorTexts) = 0;

    protected:
        ~Source() = default;
    };

    // Holds the set-up lock for one change and publishes the view as it
    // ends, once, when the change was made (Made()).
    class SetupChange {
    public:
        explicit SetupChange(ViewPublisher& views) : m_Views(views), m_Lock(views.m_SetupLock) {}
        ~SetupChange()
        {
            if (m_Made) {
                m_Views.PublishView();
            }
        }
        SetupChange(SetupChange const&) = delete;
        SetupChange& operator=(SetupChange const&) = delete;
        void Made() { m_Made = true; }

    private:
        ViewPublisher& m_Views;
        std::lock_guard<std::mutex> m_Lock;
        bool m_Made = false;
    };

    // Reads nothing of source until a view is published.
    explicit ViewPublisher(Source& source) : m_Source(source) {}

    RobotView::Snapshot View() const { return m_View.Read(); }
    std::uint64_t ViewCount() const { return m_View.Count(); }
    LiveView::Snapshot Live() const { return m_Live.Read(); }

    // Publishes the configuration view, then refreshes the live view (a set-
    // up change may have changed the modules); a failing live refresh is
    // logged, never thrown (this runs as a change ends). The caller holds
    // the set-up lock (SetupChange) or is the only one to publish.
    void PublishView();
    // Refreshes the live view and publishes it: the records only when they
    // differ from those published last. Throws what the source throws (the
    // live view stays as published last).
    void PublishLive();
    // PublishLive for the main loop's pass: a failure is logged, once for
    // as long as it stays the same.
    void PublishLivePass();

private:
    Source& m_Source;
    std::mutex m_SetupLock;
    RobotView m_View;
    // PublishLive is one step per caller under m_LiveLock: the records are
    // refreshed into m_LiveScratch and published only when they differ
    // from m_LiveRecords.
    LiveView m_Live;
    std::mutex m_LiveLock;
    LiveView::Records m_LiveScratch;
    std::shared_ptr<LiveView::Records const> m_LiveRecords;
    ErrorTexts m_ErrorTexts;
    // The last failure of the pass's refresh, logged once.
    std::string m_LiveFailure;
};

} // namespace Corvane
