#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/PublishedBuffer.h"
#include "robotmaster/LiveSnapshot.h"

namespace Corvane {

// The latest LiveSnapshot for every client thread, published off the
// control cycle in two parts: the figures (fixed fields: module counts,
// counters, operation state, cycle load), which the main loop's pass
// publishes each time round without a lock, an allocation or a wake-up;
// and the records (the modules' states, the error texts, the failure's
// reason), a shared immutable value replaced only when they changed. A
// reader gets both as one snapshot, made once per publication for every
// reader (under a lock only readers and a change of the records take).
class LiveView {
public:
    using Snapshot = std::shared_ptr<LiveSnapshot const>;

    // The fixed fields of LiveSnapshot.
    struct Figures {
        ModuleCounts modules;
        std::array<int, LiveSnapshot::COUNTERS> counters{};
        OperationMode operationMode = OperationMode::Normal;
        float cycleLoad = 0.0F;
        std::optional<CycleFigures> cycleFigures;
        std::uint64_t skippedInterpreterSteps = 0;
    };
    // The fields of LiveSnapshot that hold strings and lists.
    struct Records {
        std::optional<HardwareStatus> hardware;
        std::optional<HardwareErrors> errors;
        std::optional<std::string> seriousFailure;
        bool operator==(Records const&) const = default;
    };

    // An empty snapshot, count 0.
    LiveView();

    // The snapshot published last: its count is how many were published.
    Snapshot Read() const;
    // Publishes the next figures, with records that changed (null: the
    // records published last stand). Without records it takes no lock and
    // allocates nothing. Publishers are expected to serialise themselves.
    void Publish(Figures const& figures, std::shared_ptr<Records const> records);

private:
    struct Counted {
        std::uint64_t count = 0;
        Figures figures;
    };
    Foundation::PublishedBuffer<Counted> m_Figures;
    std::uint64_t m_Published = 0; // the publishers' own count
    mutable std::mutex m_Lock;
    std::shared_ptr<Records const> m_Records;
    // The snapshot made for the readers of the latest publication.
    mutable Snapshot m_Made;
};

} // namespace Corvane
