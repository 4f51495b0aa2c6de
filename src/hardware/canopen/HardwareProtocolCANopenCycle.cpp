// The cyclic exchange: set-points by PDO or SDO, SYNC, feedback, digital
// I/O, the node watchdogs, the receive hook with its alien-frame guard, and
// the periodic SDO requests. The frames of a cycle go out through the pacing
// sender when gaps are configured (HardwareProtocolCANopenCycleFrames.cpp).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

#include "foundation/Log.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

namespace Corvane::Hardware {

namespace {

using namespace std::chrono_literals;

constexpr auto TPDO_MAX_AGE = std::chrono::nanoseconds(1999999999);
// Cycles without a TPDO after which a drive counts as lost.
constexpr int TPDO_MISSING_CYCLES = 3;
constexpr auto SILENCE_LIMIT = std::chrono::nanoseconds(2000000000);
constexpr int SILENT_CYCLES_BEFORE_DISCONNECT = 100;
constexpr int REQUEST_ROUND = 120;
constexpr int FIRST_SIGNAL_OF_MODULES = 20;
constexpr int SIGNALS_PER_MODULE = 10;
constexpr int SIGNALS = 64;
constexpr unsigned SDO_FRAME_LENGTH = 8;


enum class FrameKind { Emergency, Pdo, SdoAnswer, Heartbeat, Other };

struct Dispatch {
    FrameKind kind = FrameKind::Other;
    int node = 0;
    int base = 0;
};

Dispatch Classify(int id)
{
    if (id >= 0x081 && id <= 0x0FF) {
        return {FrameKind::Emergency, id - 0x80, 0x80};
    }
    for (int base : {0x180, 0x280, 0x380, 0x480}) {
        if (id >= base + 1 && id <= base + 0x7F) {
            return {FrameKind::Pdo, id - base, base};
        }
    }
    if (id >= 0x581 && id <= 0x5FF) {
        return {FrameKind::SdoAnswer, id - 0x580, 0x580};
    }
    if (id >= 0x701 && id <= 0x77F) {
        return {FrameKind::Heartbeat, id - 0x700, 0x700};
    }
    return {};
}

// Boot-up, stopped and pre-operational: no PDOs, no set-points.
bool IsNotOperational(int state)
{
    return state == 0 || state == 4 || state == 127;
}

char const* NmtStateName(int state)
{
    switch (state) {
    case 5:
        return "OPERATIONAL";
    case 127:
        return "PRE-OPERATIONAL";
    case 4:
        return "STOPPED";
    default:
        return "UNKNOWN";
    }
}

} // namespace

bool HardwareProtocolCANopen::GetConnectionStatus() const
{
    return m_Can && m_Can->IsConnected();
}

void HardwareProtocolCANopen::SendSync()
{
    // Every cycle, also while a command holds the bus lock or the paced
    // frames of the last cycle are still going out: the drives' clock must
    // not miss a beat. The bus takes frames from any thread.
    // Counted before it goes out: an answer that arrives at once already
    // finds it counted.
    auto const sent = m_Can->Now().time_since_epoch().count();
    m_LastSyncTime = sent;
    std::uint64_t const count = m_SyncCount.load();
    m_SyncTimes[count % m_SyncTimes.size()] = sent;
    m_SyncCount = count + 1;
    std::uint8_t const none[1] = {0};
    m_Can->WriteMessage(CanId(0x80), 0, none);
    // The heartbeat the drives consume, operational (0x05).
    if (sent - m_LastOwnHeartbeat >=
        std::chrono::duration_cast<CanMessage::TimePoint::duration>(std::chrono::milliseconds(CONTROLLER_HEARTBEAT_MS))
            .count()) {
        m_LastOwnHeartbeat = sent;
        std::uint8_t const operational[1] = {0x05};
        m_Can->WriteMessage(CanId(0x700 + static_cast<int>(CONTROLLER_NODE)), 1, operational);
    }
}

std::uint64_t HardwareProtocolCANopen::AnswerableSyncs(CanMessage::TimePoint now) const
{
    std::uint64_t const syncs = m_SyncCount.load();
    auto const answerBy = (now - std::chrono::milliseconds(m_DriveLatencyMS)).time_since_epoch().count();
    std::uint64_t answerable = syncs;
    while (answerable > 0 && syncs - answerable < m_SyncTimes.size() - 1 &&
           m_SyncTimes[(answerable - 1) % m_SyncTimes.size()].load() > answerBy) {
        --answerable;
    }
    return answerable;
}

void HardwareProtocolCANopen::SetJoints(DataTypes::RobotState const& state)
{
    // Here the SDO channels are only tried, never waited for.
    SdoTransferSlots::CycleScope const onCycle;
    PollCycleTransfers();
    if (!m_Can->IsConnected()) {
        LatchConnectionLost();
        return;
    }
    std::unique_lock<std::recursive_mutex> const lock(m_BusMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another thread writes on the bus or changes the lists in this
        // moment: the exchange is lost like one the pacer had no time for.
        MissExchangeOfAll();
        return;
    }
    if (Paced() && m_Pacer.Busy()) {
        // The frames of the last cycle are still going out: no node gets its
        // exchange in this SYNC interval.
        AccountExchanges(true);
        return;
    }
    MarkLateFramesOfLastBatch();
    CycleFrames const frames(*this);
    EndDroppedSdoTransfers();
    auto const now = m_Can->Now();
    // Requests whose channel came free without a thread that sent them
    // (time-outs, a channel another thread held a moment ago).
    m_SDO.m_Transfers.ServeAll(now);
    bool const connected = m_Can->IsConnected();
    int const axisCount = static_cast<int>(AxisCount());
    int const robotCount = static_cast<int>(m_RobotAxes.size());

    // A module whose last well-formed TPDO1 is older than 2 s is dead; a
    // drive also when it answered none of the last TPDO_MISSING_CYCLES SYNCs
    // it had time to answer (each asks for one TPDO1; a SYNC sent less than
    // the drive's latency ago is not due yet): TPDOs counted against SYNCs.
    if (m_UsePDOs) {
        auto const dead = connected ? JointErrorCode::ModuleDead : JointErrorCode::BusDead;
        std::uint64_t const answerable = AnswerableSyncs(now);
        auto fresh = [&](CanId node, bool drive) {
            CanMessage last;
            if (!m_Can->GetLastMessage(CanId(0x180 + node.Id()), last) || now - last.m_Timestamp > TPDO_MAX_AGE) {
                return false;
            }
            return !drive || last.m_Length == HardwareProtocolCANopenPDO::DRIVE_TPDO_LENGTH;
        };
        for (std::size_t k = 0; k < AxisCount(); ++k) {
            auto const& axis = *AxisAt(k);
            std::uint64_t const answered = axis.m_AnsweredSyncs.load();
            bool const unanswered = answerable >= answered + static_cast<std::uint64_t>(TPDO_MISSING_CYCLES);
            if (!fresh(axis.m_CanId, true) || unanswered) {
                AxisAt(k)->m_ErrorCode = dead;
            }
        }
        for (auto const& module : m_DIOModules) {
            if (!fresh(module->m_CanId, false)) {
                module->m_ErrorCode = dead;
            }
        }
    }

    // Without PDOs an axis lives by its SDO answers (its status word is
    // asked for round by round).
    if (!m_UsePDOs) {
        for (std::size_t k = 0; k < AxisCount(); ++k) {
            auto const& axis = AxisAt(k);
            CanMessage last;
            if (axis->m_CanId.Id() > 0 && (!m_Can->GetLastMessage(CanId(0x580 + axis->m_CanId.Id()), last) ||
                                           now - last.m_Timestamp > TPDO_MAX_AGE)) {
                axis->m_ErrorCode = connected ? JointErrorCode::ModuleDead : JointErrorCode::BusDead;
            }
        }
    }

    auto const lastFrame = CanMessage::TimePoint{CanMessage::TimePoint::duration{m_LastHeartbeatTime.load()}};
    if (now - lastFrame > SILENCE_LIMIT && ++m_HeartbeatTimeoutCount > SILENT_CYCLES_BEFORE_DISCONNECT) {
        m_HeartbeatTimeoutCount = 0;
        Log::instance().addInternal(Logging::INFO, "CANopen: Connection timed out, disconnecting");
        Disconnect();
        return;
    }

    if (!SequenceRunning()) {
        // A drive that was alive and fell silent stays lost until a reset,
        // whether it comes back or not.
        for (std::size_t k = 0; k < AxisCount(); ++k) {
            auto& axis = *AxisAt(k);
            bool const dead = (axis.m_ErrorCode.load() & (JointErrorCode::ModuleDead | JointErrorCode::BusDead)) != 0;
            if (!dead) {
                axis.m_WasAlive = true;
            } else if (axis.m_WasAlive.load() && axis.m_CanId.Id() > 0) {
                Latch(axis, AxisModuleCanOpen::Lost, "drive lost", 0.0);
            }
        }
        CheckFollowing();
    }

    if (SequenceRunning()) {
        // A command sequence walks the drives meanwhile: no control word and
        // no request from here, only set-points that hold every axis (by SDO
        // without PDOs).
        CheckHomingFinished();
        for (int k = 0; k < axisCount; ++k) {
            AxisAt(static_cast<std::size_t>(k))->m_ResyncSetPoint = true;
        }
        SendHoldSetPoints();
        if (m_UsePDOs) {
            for (auto const& module : m_DIOModules) {
                if (module->m_CanId.Id() > 0 && module->m_OutputSubindexCount.load() > 0) {
                    m_PDO.SendDIOPDO(*module);
                    WaitCycleGap();
                }
            }
        }
        return;
    }
    CheckHomingFinished();

    bool ready = connected;
    for (int k = 0; k < axisCount; ++k) {
        auto const& axis = AxisAt(static_cast<std::size_t>(k));
        if (axis->m_CanId.Id() <= 0) {
            continue;
        }
        std::size_t const slot = k < robotCount ? static_cast<std::size_t>(k) : static_cast<std::size_t>(6 + k - robotCount);
        if (slot < static_cast<std::size_t>(DataTypes::RobotState::JOINT_COUNT)) {
            TakeSetPoint(*axis, static_cast<double>(state.jointSetPoints[slot]));
        }
        auto const profile = axis->m_Profile.load();
        auto const mode = axis->m_Mode.load();
        bool const profileFits = mode == AxisModule::AxisMode::Position ? profile == m_Profile
            : mode == AxisModule::AxisMode::Velocity
            ? (profile == AxisModuleCanOpen::Velocity || profile == AxisModuleCanOpen::CSV)
            : true;
        ready = ready && axis->is_enabled() && profileFits;
    }
    for (int k = 0; k < axisCount; ++k) {
        // A fault of one drive stops all.
        ready = ready && AxisAt(static_cast<std::size_t>(k))->m_LatchedFaults.load() == 0;
    }

    if (!ready) {
        // No set-points this cycle: the next ones start where the drives
        // stand, whatever the robot's set-points did meanwhile.
        for (int k = 0; k < axisCount; ++k) {
            AxisAt(static_cast<std::size_t>(k))->m_ResyncSetPoint = true;
        }
        HaltVelocityAxesInCycle();
    } else {
        for (int l = 0; l < axisCount; ++l) {
            auto const& axis = AxisAt(static_cast<std::size_t>(l));
            if (axis->m_CanId.Id() <= 0) {
                continue;
            }
            double const target = axis->m_TargetPosition.load() * axis->m_GearScale.load() + axis->m_GearZero.load();
            unsigned const control = axis->m_ControlWord.load();
            switch (axis->m_Profile.load()) {
            case AxisModuleCanOpen::Position: {
                // The set-point takes a rising edge of the new-set-point bit.
                // The edge spans two cycles instead of a pause: one clears
                // the bit, the next sets it with the newest target. Through
                // the mapped RPDO1 (target and control word in one frame)
                // where the drive confirmed that mapping, else by SDO.
                unsigned const target32 = static_cast<unsigned>(HardwareProtocolCANopenPDO::ToInt32(target));
                if (m_UsePDOs && axis->m_PDOsInitialized.load()) {
                    unsigned const next = (control & 0x10u) != 0 ? control & 0xFEEFu : (control & 0xFEEFu) | 0x10u;
                    axis->m_ControlWord = static_cast<std::uint16_t>(next);
                    m_PDO.SendProfilePositionPDO(*axis, static_cast<std::int32_t>(target32),
                                                 static_cast<std::uint16_t>(next));
                } else if ((control & 0x10u) != 0) {
                    CycleControlWord(*axis, control & 0xFEEFu);
                    m_SDO.SendSDO(axis->m_CanId, 0x607A, 0, target32);
                } else {
                    m_SDO.SendSDO(axis->m_CanId, 0x607A, 0, target32);
                    QueueControlWord(*axis, (control & 0xFEEFu) | 0x10u);
                }
                break;
            }
            case AxisModuleCanOpen::IPO: {
                bool const running = (axis->m_StatusWord.load() & 0x1000) != 0 && (control & 0x110u) == 0x10u;
                // Until the drive confirms (status bit 12) the handshake
                // spans cycles instead of pausing: one cycle clears the
                // enable bit and sends the set-point, the next sends the
                // set-point and the rising edge.
                bool const edgeDue = !running && (control & 0x10u) == 0;
                // The SYNC of this cycle went out before the edge of the last
                // one: its status word does not know that edge yet.
                bool const edgeReported = !m_UsePDOs || axis->m_AnsweredSyncs.load() > axis->m_EdgeSync.load();
                if (!running && !edgeDue && edgeReported) {
                    CycleControlWord(*axis, control & 0xFEEFu);
                }
                if (m_UsePDOs) {
                    if (axis->m_PDOsInitialized.load()) {
                        m_PDO.SendPosPDO(*axis, target);
                    }
                } else {
                    m_SDO.SendSDO(axis->m_CanId, 0x60C1, 1,
                                  static_cast<unsigned>(HardwareProtocolCANopenPDO::ToInt32(target)));
                }
                if (edgeDue) {
                    // After the set-point: by SDO it waits for the set-point's
                    // channel in the node's queue.
                    if (m_UsePDOs) {
                        CycleControlWord(*axis, (control & 0xFEEFu) | 0x10u);
                        axis->m_EdgeSync = m_SyncCount.load();
                    } else {
                        QueueControlWord(*axis, (control & 0xFEEFu) | 0x10u);
                    }
                }
                break;
            }
            case AxisModuleCanOpen::CSP:
                if (m_UsePDOs) {
                    if (axis->m_PDOsInitialized.load()) {
                        m_PDO.SendPosPDO(*axis, target);
                    }
                } else {
                    m_SDO.SendSDO(axis->m_CanId, 0x607A, 0,
                                  static_cast<unsigned>(HardwareProtocolCANopenPDO::ToInt32(target)));
                }
                break;
            case AxisModuleCanOpen::Velocity:
            case AxisModuleCanOpen::CSV: {
                int const external = l - robotCount;
                double velocity = 0.0;
                if (external >= 0 && external <= 2) {
                    double const max = axis->m_MaxVelocity.load();
                    // slots 6 to 8: the jog velocities of the external axes
                    double const jog = state.jointSetPointVelocities[static_cast<std::size_t>(6 + external)];
                    velocity = static_cast<double>(state.override) * std::clamp(jog, -max, max) / 100.0;
                }
                axis->m_TargetVelocity = velocity;
                if (m_UsePDOs) {
                    m_PDO.SendVelPDO(*axis, velocity);
                } else {
                    m_SDO.SendSDO(axis->m_CanId, 0x60FF, 0,
                                  static_cast<unsigned>(HardwareProtocolCANopenPDO::ToInt32(velocity)));
                }
                break;
            }
            default:
                break;
            }
            axis->m_ResyncSetPoint = false;
            axis->m_SetPointSent = true;
            WaitCycleGap();
        }
    }

    if (!m_UsePDOs && axisCount > 0) {
        // After the set-points, which it queues behind on the node's channel.
        if (m_RequestAxisIndex >= axisCount) {
            m_RequestAxisIndex = 0;
        }
        RequestStatusWord(AxisAt(static_cast<std::size_t>(m_RequestAxisIndex)));
        ++m_RequestAxisIndex;
    }

    for (auto const& module : m_DIOModules) {
        if (module->m_CanId.Id() <= 0) {
            continue;
        }
        if (m_UsePDOs) {
            if (module->m_OutputSubindexCount.load() > 0) {
                m_PDO.SendDIOPDO(*module);
            }
        } else {
            ExchangeIoGroup(*module);
        }
        WaitCycleGap();
    }

    int const counter = ++m_RequestCounter;
    if (counter > REQUEST_ROUND) {
        m_RequestCounter = 0;
        ReadVoltagePower();
    } else if (counter == 80) {
        RequestErrorsErrorCount();
    } else if (!m_UsePDOs) {
        switch (counter) {
        case 20:
            RequestPosition();
            break;
        case 40:
            RequestTemperatures();
            break;
        case 60:
            RequestCurrents();
            break;
        case 100:
            RequestErrorsErrorRegister();
            break;
        default:
            break;
        }
    }
}

void HardwareProtocolCANopen::ExchangeIoGroup(DigitalIOModuleCanOpen& module)
{
    constexpr int GROUPS = 8;
    int const outputs = std::clamp(module.m_OutputSubindexCount.load(), 0, GROUPS);
    int const inputs = std::clamp(module.m_InputSubindexCount.load(), 0, GROUPS);
    if (outputs + inputs == 0) {
        return;
    }
    int const group = module.m_NextGroup % (outputs + inputs);
    module.m_NextGroup = group + 1;
    if (group < outputs) {
        std::uint64_t const bits = module.m_Outputs.load();
        m_SDO.SendSDO(module.m_CanId, 0x6200, group + 1, static_cast<unsigned>((bits >> (8 * group)) & 0xFF));
    } else {
        m_SDO.RequestSDO(module.m_CanId, 0x6000, group - outputs + 1);
    }
}

void HardwareProtocolCANopen::GetJoints(DataTypes::RobotState* state)
{
    auto const modules = Published();
    auto const& robot = modules->m_RobotAxes;
    auto const& external = modules->m_ExternalAxes;
    for (std::size_t i = 0; i < robot.size() && i < static_cast<std::size_t>(DataTypes::RobotState::JOINT_COUNT); ++i) {
        state->jointPositions[i] = static_cast<float>(robot[i]->m_ActualPosition.load());
    }
    for (std::size_t j = 0; j < external.size() && 6 + j < static_cast<std::size_t>(DataTypes::RobotState::JOINT_COUNT);
         ++j) {
        auto const& axis = external[j];
        state->jointPositions[6 + j] = axis->m_Mode.load() == AxisModule::AxisMode::Velocity
            ? 0.0f
            : static_cast<float>(axis->m_ActualPosition.load());
    }
}

void HardwareProtocolCANopen::SetDigitalOutputs(std::array<bool, 64> const& outputs)
{
    auto const modules = Published();
    auto const& dio = modules->m_DIOModules;
    for (std::size_t j = 0; j < dio.size(); ++j) {
        std::uint64_t bits = 0;
        for (int b = 0; b < SIGNALS_PER_MODULE; ++b) {
            int const signal = FIRST_SIGNAL_OF_MODULES + SIGNALS_PER_MODULE * static_cast<int>(j) + b;
            if (signal < SIGNALS && outputs[static_cast<std::size_t>(signal)]) {
                bits |= std::uint64_t{1} << b;
            }
        }
        dio[j]->m_Outputs = bits;
    }
}

void HardwareProtocolCANopen::GetDigitalInputs(std::array<bool, 64>& inputs) const
{
    inputs.fill(false);
    auto const modules = Published();
    auto const& dio = modules->m_DIOModules;
    for (std::size_t j = 0; j < dio.size(); ++j) {
        std::uint64_t const bits = dio[j]->m_Inputs.load();
        for (int b = 0; b < 8; ++b) {
            int const signal = FIRST_SIGNAL_OF_MODULES + SIGNALS_PER_MODULE * static_cast<int>(j) + b;
            if (signal < SIGNALS) {
                inputs[static_cast<std::size_t>(signal)] = ((bits >> b) & 1u) != 0;
            }
        }
    }
}

bool HardwareProtocolCANopen::IsAlien(int id) const
{
    auto within = [id](int low, int high) { return id >= low && id <= high; };
    return id == 0 || id == 0x80 || id == 0x100 || within(0x200, 0x280) || within(0x300, 0x380) ||
        within(0x400, 0x480) || within(0x500, 0x580) || within(0x600, 0x700);
}

bool HardwareProtocolCANopen::ReceiveCallback(CanMessage const& frame)
{
    if (m_Services.OperationModeNow() != static_cast<int>(OperationMode::Normal)) {
        return false;
    }
    int const id = frame.m_Id.Id();
    if (!m_AllowAlienMessages && IsAlien(id)) {
        char const* text = "CANopen: Received alien PDO or SDO (ID %d) - ABORT!";
        if (id == 0) {
            text = "CANopen: Received alien NMT message (ID %d) - ABORT!";
        } else if (id == 0x80) {
            text = "CANopen: Received alien Sync message (ID %d) - ABORT!";
        } else if (id == 0x100) {
            text = "CANopen: Received alien TimeStamp message (ID %d) - ABORT!";
        }
        Log::instance().addInternal(Logging::INFO, text, id);
        m_Services.ReportSeriousFailure("79 alien CAN msg");
        return false;
    }
    Dispatch const dispatch = Classify(id);
    if (dispatch.kind == FrameKind::Other) {
        return false;
    }
    std::shared_ptr<CanOpenModule> const module = GetModuleById(dispatch.node);
    if (!module) {
        return false;
    }
    // An SDO frame always has 8 bytes and a heartbeat at least its state
    // byte; the missing bytes of a shorter one would read as zeros (an empty
    // heartbeat as a boot-up), so it is dropped.
    unsigned const needed = dispatch.kind == FrameKind::SdoAnswer ? SDO_FRAME_LENGTH
        : dispatch.kind == FrameKind::Heartbeat                  ? 1u
                                                                 : 0u;
    if (frame.m_Length < needed) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: Ignoring frame 0x%03X of %d bytes, %d needed", id,
                                    static_cast<int>(frame.m_Length), static_cast<int>(needed));
        return false;
    }
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(module);
    switch (dispatch.kind) {
    case FrameKind::Pdo:
        if (m_UsePDOs) {
            if (axis) {
                if (dispatch.base == 0x180 && frame.m_Length == HardwareProtocolCANopenPDO::DRIVE_TPDO_LENGTH) {
                    axis->m_AnsweredSyncs = m_SyncCount.load();
                }
                m_PDO.ParsePDO(axis, dispatch.base, frame);
            } else if (auto io = std::dynamic_pointer_cast<DigitalIOModuleCanOpen>(module)) {
                m_PDO.ParseDIOPDO(*io, dispatch.base, frame);
            }
        }
        break;
    case FrameKind::Emergency:
        m_SDO.ParseEmergency(module, frame);
        m_SDO.RequestSDO(module->m_CanId, 0x1001, 0);
        break;
    case FrameKind::SdoAnswer: {
        m_SDO.ParseSDOAnswer(module, frame);
        std::uint8_t const command = frame.m_Data[0];
        int const index = frame.m_Data[1] | frame.m_Data[2] << 8;
        // Without PDOs the status word answers are an axis' sign of life,
        // unless the drive reported itself not operational.
        if (!m_UsePDOs && axis && index == 0x6041 && command != 0x80 && command != 0x60 &&
            !IsNotOperational(axis->m_NMTState.load())) {
            axis->m_ErrorCode = 0;
        }
        break;
    }
    case FrameKind::Heartbeat: {
        int const nmt = frame.m_Data[0] & 0x7F;
        if (nmt != module->m_NMTState.load()) {
            Log::instance().addInternal(Logging::INFO, "CANopen: Device %d changed state to %s", dispatch.node,
                                        NmtStateName(nmt));
            module->m_NMTState = static_cast<std::int16_t>(nmt);
        }
        if (axis && IsNotOperational(nmt)) {
            // A drive out of operation takes no set-points: dead until it
            // is set up again and reports.
            axis->m_ErrorCode = JointErrorCode::ModuleDead;
        }
        if (nmt == 0) {
            // A boot-up: the node lost its mapping and settings; the next
            // drive set-up (error reset or connect) writes them again.
            module->m_PDOsInitialized = false;
            m_Rebooted[static_cast<std::size_t>(dispatch.node)] = true;
        }
        break;
    }
    case FrameKind::Other:
        break;
    }
    m_LastHeartbeatTime = frame.m_Timestamp.time_since_epoch().count();
    m_HeartbeatTimeoutCount = 0;
    return true;
}

void HardwareProtocolCANopen::RequestPosition()
{
    ForEachAxis([&](auto const& axis) {
        if (axis->m_CanId.Id() > 0) {
            RequestPosition(axis);
            WaitCycleGap();
        }
    });
}

void HardwareProtocolCANopen::RequestPosition(std::shared_ptr<AxisModuleCanOpen> axis)
{
    if (axis->m_CanId.Id() > 0) {
        m_SDO.RequestSDO(axis->m_CanId, 0x6064, 0);
    }
}

void HardwareProtocolCANopen::RequestTemperatures()
{
    ForEachAxis([&](auto const& axis) {
        m_SDO.RequestSDO(axis->m_CanId, 0x4014, 3);
    });
}

void HardwareProtocolCANopen::RequestCurrents()
{
    ForEachAxis([&](auto const& axis) {
        bool const closedLoop = (axis->m_MotorDriveSubmode.load() & 1u) != 0;
        m_SDO.RequestSDO(axis->m_CanId, 0x2039, closedLoop ? 1 : 3);
        m_SDO.RequestSDO(axis->m_CanId, 0x2039, closedLoop ? 2 : 4);
    });
}

void HardwareProtocolCANopen::ReadVoltagePower()
{
    if (!m_UsePDOs) {
        ForEachAxis([&](auto const& axis) { m_SDO.RequestSDO(axis->m_CanId, 0x4014, 1); });
    }
    double sum = 0.0;
    int count = 0;
    ForEachAxis([&](auto const& axis) {
        double const volts = axis->m_PowerVoltage.load();
        if (static_cast<float>(volts) > 0.1f) {
            sum += volts;
            ++count;
        }
    });
    // In millivolts; a reading past the int range (a broken frame) stops at
    // its largest value.
    double const millivolts = count > 0 ? 1000.0 * sum / count : 0.0;
    m_SupplyVoltage = static_cast<int>(std::min(millivolts, static_cast<double>(std::numeric_limits<int>::max())));
}

void HardwareProtocolCANopen::RequestErrorsErrorCount()
{
    ForEachAxis([&](auto const& axis) {
        m_SDO.RequestSDO(axis->m_CanId, 0x1003, 0);
    });
}

void HardwareProtocolCANopen::RequestErrorsErrorRegister()
{
    ForEachAxis([&](auto const& axis) {
        m_SDO.RequestSDO(axis->m_CanId, 0x1001, 0);
    });
}

void HardwareProtocolCANopen::RequestStatusWord()
{
    ForEachAxis([&](auto const& axis) {
        RequestStatusWord(axis);
        Pause(3);
    });
}

void HardwareProtocolCANopen::RequestControlWord()
{
    ForEachAxis([&](auto const& axis) {
        m_SDO.RequestSDO(axis->m_CanId, 0x6040, 0);
        Pause(3);
    });
}

void HardwareProtocolCANopen::RequestActualProfiles()
{
    ForEachAxis([&](auto const& axis) {
        m_SDO.RequestSDO(axis->m_CanId, 0x6061, 0);
    });
    Pause(5);
}

} // namespace Corvane::Hardware
