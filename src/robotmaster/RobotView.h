#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "robotmaster/ConfigurationSnapshot.h"

namespace Corvane {

// The robot's configuration as the clients see it: one immutable snapshot,
// replaced whole by each change and counted. A reader keeps the snapshot it
// read for as long as it likes (nothing changes it) and reads a new one only
// once Count() moved. Writers and readers hold a short lock for the swap of
// a pointer; the control cycle never reads it (it keeps its own copies).
class RobotView {
public:
    using Snapshot = std::shared_ptr<ConfigurationSnapshot const>;

    // An empty configuration, count 0.
    RobotView();

    // The snapshot published last.
    Snapshot Read() const;
    // How many snapshots were published so far; read without the lock.
    std::uint64_t Count() const { return m_Count.load(std::memory_order_acquire); }
    // Publishes the next snapshot (its count set here): the count moves by
    // one. Writers are expected to serialise their changes themselves.
    void Publish(ConfigurationSnapshot snapshot);

private:
    mutable std::mutex m_Lock;
    Snapshot m_Current;
    std::atomic<std::uint64_t> m_Count{0};
};

} // namespace Corvane
