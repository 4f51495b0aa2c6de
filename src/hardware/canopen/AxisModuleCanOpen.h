#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "hardware/AxisModule.h"
#include "hardware/canopen/CanOpenModule.h"

namespace Corvane::Hardware {

// One CiA 402 drive: a robot axis or an external axis.
class AxisModuleCanOpen : public CanOpenModule, public AxisModule {
public:
    // How the drive is driven (the CiA 402 mode of operation in brackets).
    enum CANopenProfile : int {
        Unknown = 0,
        Position = 1,        // profile position (1)
        IPO = 2,             // interpolated position (7)
        CSP = 3,             // cyclic synchronous position (8)
        Velocity = 4,        // profile velocity (3)
        CSV = 5,             // cyclic synchronous velocity (9)
        Homing = 6,          // homing (6)
        HomingSetToZero = 7, // homing (6) with method 35
    };

    // "Position", "IPO", ...; "unknown" for 0 and every value outside 1..7.
    static std::string CANopenProfileToString(int profile);
    // The profile a drive reports as its mode of operation (object 0x6061);
    // Unknown for every mode without a profile. Never HomingSetToZero.
    static CANopenProfile ProfileFromModeOfOperation(int mode);

    // Module dead, status "na", homing state 1 until configured.
    explicit AxisModuleCanOpen(CanId nodeId = CanId(0));

    // False with the bus-dead or module-dead bit; otherwise true unless the
    // drive is in the state switched on.
    bool is_enabled() override;

    void SetStatusText(std::string text) override;
    std::string StatusText() const override;
    // The status text into `out` (its storage reused).
    void CopyStatusText(std::string& out) const;

    std::atomic<std::uint32_t> m_MotorDriveSubmode{0};
    std::atomic<CANopenProfile> m_Profile{Unknown};
    std::atomic<CANopenProfile> m_ActualProfile{Unknown};
    std::atomic<std::uint16_t> m_StatusWord{0};
    std::atomic<std::uint16_t> m_ControlWord{0};
    // A control word was written and no status word has been answered to an
    // SDO request since: the state text may still show the state before.
    std::atomic<bool> m_StateUnconfirmed{false};
    // Status words answered to SDO requests, counted.
    std::atomic<std::uint32_t> m_StatusAnswers{0};
    // Positions (0x6064, in counts) answered to SDO requests, counted, and
    // the last one.
    std::atomic<std::uint32_t> m_PositionAnswers{0};
    std::atomic<std::int32_t> m_ReportedCounts{0};
    // 0 idle; 2 referencing reset, 3 homing started; 4 homing active or
    // interrupted, 5 done, 6 done but target not reached, 7 error.
    std::atomic<int> m_HomingState{1};
    std::atomic<std::uint16_t> m_HomingBits{0};
    // Homing is judged from the start edge on: NotStarted until the start
    // control word, then Started until the drive reports homing attained
    // clear (a stale attained bit of an earlier homing), then Armed, when a
    // rising attained bit finishes it.
    enum class HomingEdge : int { NotStarted, Started, Armed };
    std::atomic<HomingEdge> m_HomingEdge{HomingEdge::NotStarted};
    // The drive was silent (dead) since the last set-point it was sent: its
    // next set-point is its actual position, so it does not jump.
    std::atomic<bool> m_ResyncSetPoint{true};
    // Faults the controller found itself; each stays until an error reset
    // that brings the drive back (ResetError clears them).
    enum LatchedFault : std::uint32_t {
        FollowingError = 0x01, // set-point minus actual beyond the window
        SetPointStep = 0x02,   // a set-point more than one cycle's motion away
        Lost = 0x04,           // the drive fell silent or the bus went away
        ModeRefused = 0x08,    // the drive refused its mode of operation
    };
    std::atomic<std::uint32_t> m_LatchedFaults{0};
    // The last set-point sent to the drive went out in the last cycle (the
    // following check compares it with the position reported since).
    std::atomic<bool> m_SetPointSent{false};
    // The SYNCs sent when the drive's last full TPDO1 arrived: it answered
    // every SYNC up to that count (the SYNCs since, it has not).
    std::atomic<std::uint64_t> m_AnsweredSyncs{0};
    // The SYNCs sent when the cycle last raised the interpolation enable
    // bit: a status word without "interpolation active" counts only from a
    // TPDO1 that answers a later SYNC (one sampled after the edge).
    std::atomic<std::uint64_t> m_EdgeSync{0};
    // The drive refused the consumer heartbeat (0x1016:1) or the abort
    // connection option (0x6007): nothing on its side notices a controller
    // that stops.
    std::atomic<bool> m_NoHeartbeatWatch{false};
    // The drive answered since the connect (a later silence is a loss).
    std::atomic<bool> m_WasAlive{false};
    std::atomic<std::int8_t> m_HomingMethod{0};
    std::atomic<std::int32_t> m_HomeOffset{0};
    std::atomic<std::int32_t> m_HomingCapture{0};
    std::atomic<std::int32_t> m_MinPositionLimit{0};
    std::atomic<std::int32_t> m_MaxPositionLimit{0};
    std::atomic<std::int16_t> m_LimitSwitchErrorOption{-1};
    // Current components in A: I_d/I_q in closed loop, I_a/I_b in open loop.
    std::atomic<float> m_Current1{0.0f};
    std::atomic<float> m_Current2{0.0f};
};

} // namespace Corvane::Hardware
