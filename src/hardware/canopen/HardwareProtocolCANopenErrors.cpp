// Error bits and texts of the drives and I/O modules, and referencing
// (homing) of the axes.
#include <algorithm>
#include <optional>

#include "foundation/Log.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

namespace Corvane::Hardware {

namespace {

// The homing state of a homing that failed (as the drive's homing error
// bits set it).
constexpr int HOMING_STATE_ERROR = 7;

} // namespace

namespace {

// The first matching row gives the bits of a non-zero status word.
struct StatusRow {
    std::uint16_t mask;
    std::uint16_t pattern;
    std::uint32_t bits;
};

constexpr StatusRow STATUS_ROWS[] = {
    {0x4F, 0x00, JointErrorCode::DriverError | JointErrorCode::MotorNotEnabled}, // not ready to switch on
    {0x4F, 0x40, JointErrorCode::MotorNotEnabled},                               // switch on disabled
    {0x6D, 0x21, JointErrorCode::MotorNotEnabled},                               // ready to switch on, switched on
    {0x6F, 0x27, 0},                                                             // operation enabled
    {0x6F, 0x07, JointErrorCode::EStop | JointErrorCode::MotorNotEnabled},       // quick stop active
    {0x4F, 0x08, JointErrorCode::DriverError | JointErrorCode::MotorNotEnabled}, // fault
    {0x4F, 0x0F, JointErrorCode::DriverError | JointErrorCode::MotorNotEnabled}, // fault reaction active
};

// Bits of the error register (object 0x1001), bit 0 first.
constexpr std::uint32_t REGISTER_BITS[8] = {
    JointErrorCode::DriverError, JointErrorCode::Overcurrent, JointErrorCode::DriverError, JointErrorCode::Overtemp,
    JointErrorCode::ComWatchdog, JointErrorCode::DriverError, 0,                           JointErrorCode::DriverError,
};

bool IsHoming(AxisModuleCanOpen::CANopenProfile profile)
{
    return profile == AxisModuleCanOpen::Homing || profile == AxisModuleCanOpen::HomingSetToZero;
}

} // namespace

JointErrorCode HardwareProtocolCANopen::TranslateJointErrorCode(std::shared_ptr<AxisModuleCanOpen const> axis) const
{
    auto const profile = axis->m_Profile.load();
    if (profile == AxisModuleCanOpen::Unknown || profile == AxisModuleCanOpen::Homing) {
        return JointErrorCode::MotorNotEnabled;
    }
    if (!GetConnectionStatus()) {
        return JointErrorCode::BusDead;
    }
    // A drive that fell silent: its last status word is no longer its state.
    std::uint32_t const liveness = axis->m_ErrorCode.load() & (JointErrorCode::ModuleDead | JointErrorCode::BusDead);
    if (liveness != 0) {
        return JointErrorCode(liveness);
    }
    std::uint32_t bits = 0;
    std::uint16_t const status = axis->m_StatusWord.load();
    if (status == 0) {
        bits = JointErrorCode::ModuleDead;
    } else {
        for (StatusRow const& row : STATUS_ROWS) {
            if ((status & row.mask) == row.pattern) {
                bits = row.bits;
                break;
            }
        }
        bool const position = profile == AxisModuleCanOpen::Position || profile == AxisModuleCanOpen::CSP;
        if (position && (status & 0x2000) != 0) {
            bits |= JointErrorCode::PositionLag;
        }
    }
    std::uint32_t const latched = axis->m_LatchedFaults.load();
    if ((latched & (AxisModuleCanOpen::FollowingError | AxisModuleCanOpen::SetPointStep)) != 0) {
        bits |= JointErrorCode::PositionLag;
    }
    if ((latched & AxisModuleCanOpen::Lost) != 0) {
        bits |= JointErrorCode::ModuleDead;
    }
    if ((latched & AxisModuleCanOpen::ModeRefused) != 0) {
        bits |= JointErrorCode::DriverError | JointErrorCode::MotorNotEnabled;
    }
    if (axis->m_MissedInRow.load() >= MISSED_IN_ROW_LIMIT ||
        (axis->m_NoHeartbeatWatch.load() && !m_AllowNoHeartbeat)) {
        bits |= JointErrorCode::ComWatchdog;
    }
    std::uint8_t const errorRegister = axis->m_ErrorRegister.load();
    for (int bit = 0; bit < 8; ++bit) {
        if ((errorRegister >> bit) & 1u) {
            bits |= REGISTER_BITS[bit];
        }
    }
    return JointErrorCode(bits);
}

namespace {
// Axis k of the robot axes followed by the external ones.
template <typename Lists> auto const& PublishedAxis(Lists const& modules, std::size_t k)
{
    return k < modules.m_RobotAxes.size() ? modules.m_RobotAxes[k]
                                          : modules.m_ExternalAxes[k - modules.m_RobotAxes.size()];
}
} // namespace

void HardwareProtocolCANopen::GetErrorCodes(ErrorCodes& codes)
{
    auto const modules = Published();
    auto const& robot = modules->m_RobotAxes;
    auto const& external = modules->m_ExternalAxes;
    auto const& dio = modules->m_DIOModules;
    std::size_t const axes = robot.size() + external.size();
    std::size_t const count = std::min(axes + dio.size(), codes.size());
    for (std::size_t j = 0; j < count; ++j) {
        codes[j] = j < axes
            ? TranslateJointErrorCode(PublishedAxis(*modules, j))
            : JointErrorCode(
                  dio[j - axes]->m_ErrorCode.load() |
                  (dio[j - axes]->m_MissedInRow.load() >= MISSED_IN_ROW_LIMIT ? JointErrorCode::ComWatchdog : 0u));
    }
}

void HardwareProtocolCANopen::CopyErrorShort(std::string& out)
{
    // Called every cycle: the long text goes to a string of this thread's
    // that keeps its storage.
    thread_local std::string text;
    GetError(text, out);
}

void HardwareProtocolCANopen::GetError(std::string& text, std::string& shortText)
{
    if (!GetConnectionStatus()) {
        text = "not connected";
        shortText = "NotConnected";
        return;
    }
    auto const modules = Published();
    auto const& robot = modules->m_RobotAxes;
    auto const& external = modules->m_ExternalAxes;
    auto const& dio = modules->m_DIOModules;
    std::size_t const axes = robot.size() + external.size();
    if (axes == 0 && dio.empty()) {
        text = "not inited";
        shortText = "NotInited";
        return;
    }
    for (std::size_t i = 0; i < axes; ++i) {
        // The controller's own findings hold until a reset.
        std::uint32_t const latched = PublishedAxis(*modules, i)->m_LatchedFaults.load();
        if ((latched & AxisModuleCanOpen::Lost) != 0) {
            text = "module dead";
            shortText = "DEAD";
            return;
        }
        if ((latched & AxisModuleCanOpen::ModeRefused) != 0) {
            text = "mode refused";
            shortText = "ModeRefused";
            return;
        }
        if ((latched & (AxisModuleCanOpen::FollowingError | AxisModuleCanOpen::SetPointStep)) != 0) {
            text = "following error";
            shortText = "FollowingError";
            return;
        }
        if (PublishedAxis(*modules, i)->m_NoHeartbeatWatch.load() && !m_AllowNoHeartbeat) {
            text = "no heartbeat watch";
            shortText = "NoHeartbeat";
            return;
        }
    }
    for (std::size_t i = 0; i < axes; ++i) {
        // A silent drive: whatever it reported last no longer holds. One that
        // answers (its heartbeat says so) but whose PDOs are not mapped sends
        // no feedback: not dead, but not usable either.
        auto const& axis = PublishedAxis(*modules, i);
        if ((axis->m_ErrorCode.load() & JointErrorCode::ModuleDead) != 0) {
            int const nmt = axis->m_NMTState.load();
            CanMessage heartbeat;
            bool const answering = (nmt == 5 || nmt == 127) &&
                m_Can->GetLastMessage(CanId(0x700 + axis->m_CanId.Id()), heartbeat) &&
                m_Can->Now() - heartbeat.m_Timestamp <= std::chrono::milliseconds(3 * HEARTBEAT_PRODUCER_MS);
            if (m_UsePDOs && answering && !axis->m_PDOsInitialized.load()) {
                text = "pdo not mapped";
                shortText = "PDONotMapped";
            } else {
                text = "module dead";
                shortText = "DEAD";
            }
            return;
        }
    }
    // The status texts are read into strings of this thread's that keep
    // their storage from one call to the next.
    thread_local std::string stateText;
    thread_local std::string worstText;
    ControlWordStatus worst = ControlWordStatus::OperationEnabled;
    bool homing = false;
    for (std::size_t i = 0; i < axes; ++i) {
        PublishedAxis(*modules, i)->CopyStatusText(stateText);
        ControlWordStatus const status = ControlWordStringToStatus(stateText);
        if (i == 0 || status <= worst) {
            worst = status;
            worstText.assign(stateText);
        }
        homing = homing || IsHoming(PublishedAxis(*modules, i)->m_Profile.load());
    }
    if (axes > 0) {
        if (worst == ControlWordStatus::Fault) {
            if (worstText == "na") {
                text = "module dead";
                shortText = "DEAD";
            } else {
                text.assign(worstText);
                shortText.assign(worstText);
            }
            return;
        }
        if (worst == ControlWordStatus::OperationEnabled && homing) {
            text = "homing";
            shortText = "Homing";
            return;
        }
    }
    for (auto const& module : dio) {
        std::uint32_t const code = module->m_ErrorCode.load();
        if ((code & JointErrorCode::BusDead) != 0) {
            text = "bus dead";
            shortText = "BUS";
            return;
        }
        if ((code & JointErrorCode::ModuleDead) != 0) {
            text = "dio module dead";
            shortText = "DEAD";
            return;
        }
    }
    if (axes == 0) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: Invalid value of 'worstIdx', no modules configured?");
        text = "module dead";
        shortText = "DEAD";
        return;
    }
    text.assign(worstText);
    shortText.assign(worstText);
}

void HardwareProtocolCANopen::CheckHomingFinished()
{
    bool all = true;
    for (std::size_t k = 0; k < AxisCount(); ++k) {
        auto const& axis = AxisAt(k);
        if (!axis->m_Referenced.load()) {
            all = false;
        } else if (axis->m_Referencing.load()) {
            axis->m_Referencing = false;
        }
    }
    if (all != m_Referenced.load()) {
        m_Referenced = all;
        Log::instance().addInternal(Logging::INFO,
                                    all ? "CANopen: robot is referenced now" : "CANopen: robot is NOT referenced");
    }
}

void HardwareProtocolCANopen::ReferenceSingleJoint(std::shared_ptr<AxisModule> module)
{
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(module);
    if (!axis) {
        Log::instance().addInternal(Logging::ERROR, "Could not reference axis: wrong module type");
        return;
    }
    axis->m_Referenced = false;
    axis->m_Referencing = true;
    Log::instance().addInternal(Logging::INFO, "CANopen: Starting to reference joint with and ID %s",
                                axis->m_CanId.to_string());
    // On the calling (command) thread; the cycle goes on meanwhile.
    SequenceScope const sequence(*this);
    SetControlWord(axis, ControlWordStatus::SwitchedOn);
    Pause(5);
    axis->m_HomingState = 3;
    if (!InitJointForHoming(axis)) {
        HomingNotStarted(*axis);
        return;
    }
    SetControlWord(axis, ControlWordStatus::OperationEnabled);
    Pause(500);
    // From the start on a rising homing-attained bit finishes the homing; a
    // bit the drive still shows from an earlier homing must fall first.
    using Edge = AxisModuleCanOpen::HomingEdge;
    axis->m_HomingEdge = (axis->m_StatusWord.load() & 0x1000) == 0 ? Edge::Armed : Edge::Started;
    if (!SendControlWord(axis, 0x1F)) { // operation enabled with the homing start bit
        HomingNotStarted(*axis);
    }
}

void HardwareProtocolCANopen::HomingNotStarted(AxisModuleCanOpen& axis)
{
    axis.m_Referencing = false;
    axis.m_HomingEdge = AxisModuleCanOpen::HomingEdge::NotStarted;
    axis.m_HomingState = HOMING_STATE_ERROR;
    Log::instance().addInternal(Logging::ERROR, "CANopen: Joint %s: homing not started", axis.m_CanId.to_string());
}

void HardwareProtocolCANopen::ReferenceReset()
{
    for (auto const& axis : Axes()) {
        axis->m_Referenced = false;
        axis->m_Referencing = false;
        axis->m_HomingState = 2;
    }
    m_Referenced = false;
}

void HardwareProtocolCANopen::SetToZeroPos(std::shared_ptr<AxisModule> module)
{
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(module);
    if (!axis) {
        return;
    }
    std::string const node = axis->m_CanId.to_string();
    axis->m_Referenced = false;
    Log::instance().addInternal(Logging::INFO, "CANopen: Setting joint with ID %s to zero ", node);
    SequenceScope const sequence(*this);
    // Whatever the drive does, the next set-point is the position it reports
    // then.
    axis->m_ResyncSetPoint = true;
    auto const fail = [&](char const* why) {
        HomingNotStarted(*axis);
        CheckHomingFinished();
        Log::instance().addInternal(Logging::ERROR, "CANopen: Joint %s not set to zero: %s", node, why);
        SetControlWord(axis, ControlWordStatus::SwitchedOn);
        RequestPosition(axis);
        Pause(10);
    };
    // The mode changes on a drive without torque.
    SetControlWord(axis, ControlWordStatus::SwitchedOn);
    Pause(5);
    if (!ConfirmDisabled(axis)) {
        fail("motor still enabled");
        return;
    }
    // Homing with the method that makes the present position the home
    // position (home offset 0): the drive redefines its position only in
    // operation enabled. In the homing profile the cycle sends the axis no
    // target, so enabling moves nothing.
    if (!InitJointForHomingSetToZero(axis)) {
        fail("homing mode refused");
        return;
    }
    SetControlWord(axis, ControlWordStatus::OperationEnabled);
    Pause(5);
    if (PresentState(axis) != ControlWordStatus::OperationEnabled) {
        fail("drive not enabled for homing");
        return;
    }
    using Edge = AxisModuleCanOpen::HomingEdge;
    axis->m_HomingBits = 0xFFFF;
    axis->m_HomingState = 3;
    axis->m_HomingEdge = (axis->m_StatusWord.load() & 0x1000) == 0 ? Edge::Armed : Edge::Started;
    if (!SendControlWord(axis, 0x1F)) {
        fail("homing start refused");
        return;
    }
    // Attained (bit 12) or an error (bit 13), as the drive reports it.
    for (auto waited = std::chrono::milliseconds(0); waited < SET_TO_ZERO_WAIT && !axis->m_Referenced.load() &&
         axis->m_HomingState.load() != HOMING_STATE_ERROR;
         waited += STATUS_ANSWER_POLL) {
        if (!AwaitStatusWord(axis)) {
            break;
        }
    }
    bool const attained = axis->m_Referenced.load();
    // The homing operation ends; the drive goes back without torque, as it
    // was before.
    SendControlWord(axis, 0x0F);
    Pause(5);
    SetControlWord(axis, ControlWordStatus::SwitchedOn);
    if (!attained) {
        axis->m_Referenced = false;
        fail("homing not attained");
        return;
    }
    // What the drive reports now is what counts.
    std::optional<std::int32_t> const counts = AwaitPosition(axis);
    if (!counts || *counts != 0) {
        axis->m_Referenced = false;
        axis->m_HomingState = HOMING_STATE_ERROR;
        CheckHomingFinished();
        if (counts) {
            Log::instance().addInternal(Logging::ERROR, "CANopen: Joint %s not set to zero: reports position %d", node,
                                        *counts);
        } else {
            Log::instance().addInternal(Logging::ERROR, "CANopen: Joint %s not set to zero: no position answered",
                                        node);
        }
        return;
    }
    CheckHomingFinished();
    Log::instance().addInternal(Logging::INFO, "CANopen: Joint %s set to zero", node);
}

std::optional<std::int32_t> HardwareProtocolCANopen::AwaitPosition(std::shared_ptr<AxisModuleCanOpen> const& axis)
{
    std::uint32_t const before = axis->m_PositionAnswers.load();
    RequestPosition(axis);
    for (auto waited = std::chrono::milliseconds(0); waited < STATUS_ANSWER_WAIT; waited += STATUS_ANSWER_POLL) {
        Pause(static_cast<int>(STATUS_ANSWER_POLL.count()));
        if (axis->m_PositionAnswers.load() != before) {
            return axis->m_ReportedCounts.load();
        }
    }
    return std::nullopt;
}

} // namespace Corvane::Hardware
