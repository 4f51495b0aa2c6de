#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "hardware/ExternalAxis.h"

namespace Corvane {

// The external axes E1 to E3 as the robot master keeps them: each axis's
// record, which of them are defined, and the lock a client holds for a
// whole change of them. The axes that take part are the defined ones in a
// row from E1 (E2 defined without E1 takes no part); DefinedInARow and
// VelocityModeAxes are that rule for the cycle and the clients alike.
//
// Threads: the records and flags are written on the control cycle only
// (Take, Remove, Clear, which a client's change runs there while it holds
// ChangeLock); the cycle reads them without a lock, any other thread while
// it holds ChangeLock.
class ExternalAxes {
public:
    static constexpr int COUNT = 3;
    using Records = Hardware::ExternalAxis[COUNT];
    using Flags = bool[COUNT];

    // The number of defined axes in a row from E1.
    static int DefinedInARow(Flags const& defined)
    {
        int count = 0;
        while (count < COUNT && defined[count]) {
            ++count;
        }
        return count;
    }
    // Those of the defined axes in a row that are in velocity mode: bit e
    // for axis e.
    static unsigned VelocityModeAxes(Records const& records, Flags const& defined)
    {
        unsigned axes = 0;
        for (std::size_t e = 0; e < COUNT && defined[e]; ++e) {
            if (records[e].MotionMode == Hardware::ExternalAxis::JointMode::Velocity) {
                axes |= 1U << e;
            }
        }
        return axes;
    }

    ExternalAxes() = default;
    ExternalAxes(ExternalAxes const&) = delete;
    ExternalAxes& operator=(ExternalAxes const&) = delete;

    // Held by a client for a whole change of the external axes (its check,
    // the protocol's lists, the records and the kinematic) and for its reads
    // of the records; never taken by the cycle.
    std::mutex& ChangeLock() const { return m_ChangeLock; }

    // --- Reads (the cycle, or a thread holding ChangeLock) ---------------------------
    bool Defined(int n) const { return m_Defined[n]; }
    Hardware::ExternalAxis const& Record(int n) const { return m_Records[n]; }
    int DefinedCount() const { return DefinedInARow(m_Defined); }
    unsigned VelocityModeAxes() const { return VelocityModeAxes(m_Records, m_Defined); }
    // Copies of the records of the defined axes in a row (allocates: off the
    // cycle).
    std::vector<Hardware::ExternalAxis> DefinedRecords() const;
    // The records and flags in place, for a part that reads them on the
    // cycle by reference.
    Records const& AllRecords() const { return m_Records; }
    Flags const& DefinedFlags() const { return m_Defined; }

    // --- Changes (on the cycle) ------------------------------------------------------
    // Swaps `axis` in as axis n's record and marks n defined: `axis` is left
    // holding the record it replaced, for the caller to release off the
    // cycle. Returns the new record.
    Hardware::ExternalAxis const& Take(int n, Hardware::ExternalAxis& axis);
    // Axis n is no longer defined (its record stays until one replaces it).
    void Remove(int n) { m_Defined[n] = false; }
    void Clear();

private:
    Records m_Records;
    Flags m_Defined = {false, false, false};
    mutable std::mutex m_ChangeLock;
};

} // namespace Corvane
