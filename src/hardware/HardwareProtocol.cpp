#include "hardware/HardwareProtocol.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/Log.h"
#include "hardware/CanModule.h"

namespace Corvane::Hardware {

namespace {

// How many combined-order entries a status array receives.
std::size_t StatusEntries(int count)
{
    return static_cast<std::size_t>(std::clamp(count, 0, static_cast<int>(HardwareProtocol::STATUS_COUNT)));
}

} // namespace

HardwareProtocol::HardwareProtocol(std::shared_ptr<CANInterface> can, HardwareServices services)
    : m_Can(std::move(can)), m_Services(std::move(services))
{
    // The bus learns the operation state from the same place (CAN bridge).
    if (m_Can && m_Services.operationMode) {
        m_Can->SetOperationModeSource(m_Services.operationMode);
    }
}

HardwareProtocol::~HardwareProtocol() = default;

std::shared_ptr<AxisModule> HardwareProtocol::GetExternalAxis(unsigned)
{
    throw std::out_of_range("external axes are not supported");
}

std::shared_ptr<AxisModule> HardwareProtocol::GetToolAxis(unsigned)
{
    throw std::out_of_range("tool axes are not supported");
}

std::shared_ptr<AxisModule> HardwareProtocol::GetPlatformAxis(unsigned)
{
    throw std::out_of_range("platform axes are not supported");
}

int HardwareProtocol::GetExternalAxisCount() const { return 0; }
int HardwareProtocol::GetToolAxisCount() const { return 0; }
int HardwareProtocol::GetPlatformAxisCount() const { return 0; }
int HardwareProtocol::GetDigitalIOModuleCount() const { return 0; }

void HardwareProtocol::Init(std::string const&, std::string const&, std::string const&) {}
void HardwareProtocol::AddExternalJoint(ExternalAxis const&, int) {}
void HardwareProtocol::AddTool(CanId, float, float, int) {}
void HardwareProtocol::AddPlatform(int) {}
void HardwareProtocol::AddDIOModule(CanId, int) {}
void HardwareProtocol::RemoveExternalJoint(int) {}
void HardwareProtocol::RemoveTool(int) {}
void HardwareProtocol::RemoveDIOModule(int) {}

void HardwareProtocol::SetDIOModules(std::vector<int> const& canIds)
{
    std::size_t kept = 0;
    while (kept < canIds.size() && kept < static_cast<std::size_t>(std::max(GetDigitalIOModuleCount(), 0))) {
        std::shared_ptr<DigitalIOModule> const module = GetDigitalIOModule(static_cast<unsigned>(kept));
        auto const* bus = dynamic_cast<CanModule const*>(module.get());
        if (bus == nullptr) {
            Log::instance().addInternal(Logging::ERROR,
                                        "Could not change digital IO modules via SetDIOModules(): message IDs are "
                                        "not supported by the hardware protocol");
            return;
        }
        if (bus->m_CanId.Id() != canIds[kept]) {
            break;
        }
        ++kept;
    }
    while (static_cast<std::size_t>(std::max(GetDigitalIOModuleCount(), 0)) > kept) {
        int const before = GetDigitalIOModuleCount();
        RemoveDIOModule(-1);
        if (GetDigitalIOModuleCount() >= before) {
            break; // the protocol removes nothing: do not loop for ever
        }
    }
    for (std::size_t i = static_cast<std::size_t>(std::max(GetDigitalIOModuleCount(), 0)); i < canIds.size(); ++i) {
        AddDIOModule(CanId(canIds[i]), -1);
    }
}

void HardwareProtocol::Connect() {}
void HardwareProtocol::Disconnect() {}
void HardwareProtocol::GetError(std::string&, std::string&) {}

void HardwareProtocol::GetErrors(std::array<std::string, STATUS_COUNT>& texts)
{
    std::size_t const n = StatusEntries(GetAllAxisCount() + GetDigitalIOModuleCount());
    for (std::size_t j = 0; j < n; ++j) {
        texts[j] = GetModule(static_cast<unsigned>(j))->m_ErrorText;
    }
}

void HardwareProtocol::GetErrorCodes(ErrorCodes& codes)
{
    codes.fill(JointErrorCode(JointErrorCode::ModuleDead));
    std::size_t const n = StatusEntries(GetAllAxisCount() + GetDigitalIOModuleCount());
    for (std::size_t j = 0; j < n; ++j) {
        codes[j] = JointErrorCode(GetModule(static_cast<unsigned>(j))->m_ErrorCode.load());
    }
}

void HardwareProtocol::GetCurrents(std::array<int, STATUS_COUNT>& currents)
{
    currents.fill(0);
    std::size_t const n = StatusEntries(GetAllAxisCount());
    for (std::size_t j = 0; j < n; ++j) {
        currents[j] = static_cast<int>(GetAxis(static_cast<unsigned>(j))->m_Current.load());
    }
}

void HardwareProtocol::GetTemperatures(std::array<float, STATUS_COUNT>& board, std::array<float, STATUS_COUNT>& motor)
{
    board.fill(0.0f);
    motor.fill(0.0f);
    std::size_t const n = StatusEntries(GetAllAxisCount());
    for (std::size_t j = 0; j < n; ++j) {
        std::shared_ptr<AxisModule> const axis = GetAxis(static_cast<unsigned>(j));
        board[j] = static_cast<float>(axis->m_TemperatureBoard.load());
        motor[j] = static_cast<float>(axis->m_TemperatureMotor.load());
    }
}

void HardwareProtocol::ResetError() {}
void HardwareProtocol::AlignMotors() {}
void HardwareProtocol::ReferenceSingleJoint(std::shared_ptr<AxisModule>) {}

void HardwareProtocol::ReferenceReset()
{
    int const axes = GetAllAxisCount();
    for (int const joint : m_Services.ReferenceSequence()) {
        if (joint >= 0 && joint < axes) {
            Log::instance().addInternal(Logging::INFO, "Resetting ref status of joint %d", joint + 1);
            ReferenceSingleJoint(GetAxis(static_cast<unsigned>(joint)));
        }
    }
    m_Services.Sleep(std::chrono::milliseconds(20));
    ResetError();
}

void HardwareProtocol::EnableMotors(bool) {}
bool HardwareProtocol::IsMotorsEnabled() { return false; }
void HardwareProtocol::SendSync() {}
void HardwareProtocol::SetJoints(DataTypes::RobotState const&) {}
void HardwareProtocol::GetJoints(DataTypes::RobotState*) {}
void HardwareProtocol::SetToZeroPos(std::shared_ptr<AxisModule>) {}
void HardwareProtocol::SetPlatformJointsToZeroPos() {}
void HardwareProtocol::RestartMotorController(std::shared_ptr<AxisModule>) {}
void HardwareProtocol::RestartModules() {}

float HardwareProtocol::GetSupplyVoltage()
{
    return static_cast<float>(m_SupplyVoltage.load());
}

float HardwareProtocol::GetFrequency() { return 0.0f; }
void HardwareProtocol::MaskUncarriedOutputs(std::array<bool, 64>&) const {}

bool HardwareProtocol::GetZeroContact(int) { return false; }
bool HardwareProtocol::GetCalibFlag(int) { return false; }

int HardwareProtocol::GetAllAxisCount() const
{
    return GetRobotAxisCount() + GetExternalAxisCount() + GetToolAxisCount() + GetPlatformAxisCount();
}

std::shared_ptr<AxisModule> HardwareProtocol::GetAxis(unsigned i)
{
    unsigned index = i;
    auto const robot = static_cast<unsigned>(std::max(GetRobotAxisCount(), 0));
    if (index < robot) {
        return GetRobotAxis(index);
    }
    index -= robot;
    auto const external = static_cast<unsigned>(std::max(GetExternalAxisCount(), 0));
    if (index < external) {
        return GetExternalAxis(index);
    }
    index -= external;
    auto const tool = static_cast<unsigned>(std::max(GetToolAxisCount(), 0));
    if (index < tool) {
        return GetToolAxis(index);
    }
    index -= tool;
    auto const platform = static_cast<unsigned>(std::max(GetPlatformAxisCount(), 0));
    if (index < platform) {
        return GetPlatformAxis(index);
    }
    throw std::out_of_range("axis index out of range");
}

std::shared_ptr<HardwareModule> HardwareProtocol::GetModule(unsigned i)
{
    auto const axes = static_cast<unsigned>(std::max(GetAllAxisCount(), 0));
    if (i < axes) {
        return GetAxis(i);
    }
    if (i - axes < static_cast<unsigned>(std::max(GetDigitalIOModuleCount(), 0))) {
        return GetDigitalIOModule(i - axes);
    }
    throw std::out_of_range("axis index out of range");
}

std::string HardwareProtocol::GetErrorShort()
{
    std::string text;
    std::string shortCode;
    GetError(text, shortCode);
    return shortCode;
}

void HardwareProtocol::CopyErrorShort(std::string& out) { out = GetErrorShort(); }

bool HardwareProtocol::IsReferencing()
{
    int const axes = GetAllAxisCount();
    for (int i = 0; i < axes; ++i) {
        if (GetAxis(static_cast<unsigned>(i))->m_Referencing.load()) {
            return true;
        }
    }
    return false;
}

bool HardwareProtocol::IsReferenced()
{
    for (int i = 0; i < GetRobotAxisCount(); ++i) {
        if (!GetRobotAxis(static_cast<unsigned>(i))->m_Referenced.load()) {
            return false;
        }
    }
    for (int i = 0; i < GetExternalAxisCount(); ++i) {
        if (!GetExternalAxis(static_cast<unsigned>(i))->m_Referenced.load()) {
            return false;
        }
    }
    return true;
}

void HardwareProtocol::GetReferenceStatus(std::array<bool, STATUS_COUNT>& perAxis, bool& all)
{
    all = true;
    std::size_t k = 0;
    auto take = [&](std::shared_ptr<AxisModule> const& axis) {
        bool const referenced = axis->m_Referenced.load();
        if (k < STATUS_COUNT) {
            perAxis[k] = referenced;
        }
        ++k;
        if (!referenced) {
            all = false;
        }
    };
    for (int i = 0; i < GetRobotAxisCount(); ++i) {
        take(GetRobotAxis(static_cast<unsigned>(i)));
    }
    for (int i = 0; i < GetExternalAxisCount(); ++i) {
        take(GetExternalAxis(static_cast<unsigned>(i)));
    }
}

} // namespace Corvane::Hardware
