#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "robotmaster/RobotFileSettings.h"

namespace Corvane {

// The robot file's settings in force, one value replaced whole under a
// short lock: Get hands out the value, Change copies, edits and swaps it,
// Replace swaps in a value read anew. Never read by the control cycle,
// which works on its own copies of what it needs.
//
// Threads: any; readers keep the value they got while a writer swaps in
// the next.
class RobotFileStore {
public:
    RobotFileStore() = default;
    RobotFileStore(RobotFileStore const&) = delete;
    RobotFileStore& operator=(RobotFileStore const&) = delete;

    std::shared_ptr<RobotFileSettings const> Get() const;
    void Replace(std::shared_ptr<RobotFileSettings const> settings);
    // edit(RobotFileSettings&) changes a copy of the value in force, which
    // then replaces it; concurrent changes all hold.
    template <typename Edit> void Change(Edit&& edit)
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        auto changed = std::make_shared<RobotFileSettings>(*m_Settings);
        std::forward<Edit>(edit)(*changed);
        m_Settings = std::move(changed);
    }

    // For the tests that look for locks taken on the control cycle.
    std::mutex& Lock() const { return m_Lock; }

private:
    mutable std::mutex m_Lock;
    std::shared_ptr<RobotFileSettings const> m_Settings = std::make_shared<RobotFileSettings const>();
};

} // namespace Corvane
