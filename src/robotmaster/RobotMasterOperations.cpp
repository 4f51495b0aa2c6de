#include <algorithm>
#include <iterator>

#include "robotmaster/RobotMaster.h"

namespace Corvane {

DataTypes::RobotState RobotMaster::Snapshot() const
{
    DataTypes::RobotState state;
    UpdateRobotState(state);
    return state;
}

void RobotMaster::ReadGlobalSignals(bool* signals) const
{
    bool values[DataTypes::RobotState::GLOBAL_SIGNAL_COUNT];
    m_PublishedState.ReadGlobalSignals(values);
    std::copy(std::begin(values), std::end(values), signals);
}

void RobotMaster::ReadTemperatures(bool board, float* values) const
{
    float read[DataTypes::RobotState::MODULE_COUNT];
    m_PublishedState.ReadTemperatures(board, read);
    std::copy(std::begin(read), std::end(read), values);
}

bool RobotMaster::IsSimulation() const { return m_Simulation; }

int RobotMaster::VelocitySetting() const { return m_VelocitySetting.load(); }

float RobotMaster::CycleLoad() const { return m_CycleLoad.load(); }

float RobotMaster::Override() const { return m_Override.load(); }

RobotOperations::MotionType RobotMaster::GetMotionMode() const
{
    return static_cast<MotionType>(m_MotionType.load());
}

std::array<double, 3> RobotMaster::VariableJoints() const
{
    std::array<double, 3> lengths{};
    RunOnCycle("VariableJoints", [this, &lengths] {
        std::copy(std::begin(m_VariableJointLengths), std::end(m_VariableJointLengths), lengths.begin());
    });
    return lengths;
}

DOutTargetState RobotMaster::DOutResetState(int channel) const
{
    if (channel < 0 || channel >= 64) {
        return DOutTargetState::NoChange;
    }
    return m_DOutResetState[static_cast<std::size_t>(channel)].load();
}

DOutTargetState RobotMaster::DOutErrorState(int channel) const
{
    if (channel < 0 || channel >= 64) {
        return DOutTargetState::NoChange;
    }
    return m_DOutErrorState[static_cast<std::size_t>(channel)].load();
}

void RobotMaster::SetDOutTargets(int channel, DOutTargetState reset, DOutTargetState error)
{
    if (channel < 0 || channel >= 64) {
        return;
    }
    m_DOutResetState[static_cast<std::size_t>(channel)].store(reset);
    m_DOutErrorState[static_cast<std::size_t>(channel)].store(error);
}

bool RobotMaster::OperationModesActive() const { return m_OpModesActive; }

OpMode RobotMaster::CurrentOpMode() const { return m_OperationModes.Current(); }

std::string RobotMaster::ReferencingProgram() const { return m_ReferencingWithProgram.GetProgram(); }

bool RobotMaster::RunProgramAfterRefAll() const { return m_RunProgramAfterRefAll.load(); }

bool RobotMaster::ReferencingProgramRunning() const { return m_ReferencingWithProgram.IsRunning(); }

RobotConfig RobotMaster::Config() const { return m_ConfigMailbox.Latest(); }

void RobotMaster::SetBrakeConfig(int brakeDOut, std::optional<int> brakeDelayMS, int eStopDIn)
{
    ChangeConfig([=](RobotConfig& config) {
        config.brakeDOut = brakeDOut;
        config.brakeDelayMS = brakeDelayMS.value_or(config.brakeDelayMS);
        config.eStopDIn = eStopDIn;
    });
}

void RobotMaster::SetPLCChannels(PLCInterface::Channels const& channels)
{
    ChangeConfig([&channels](RobotConfig& config) { config.plc = channels; });
}

void RobotMaster::TakeConfig()
{
    int const eStopDIn = m_Config.eStopDIn;
    if (m_ConfigMailbox.Take(m_Config) && m_Config.eStopDIn != eStopDIn) {
        m_EStopInput = EStopInput(m_Config.eStopDIn, m_Simulation);
    }
}

// process state

int RobotMaster::SystemCounter(int number) const
{
    return m_Services.counters->GetSystemVar(static_cast<SystemCounters::SystemVar>(number));
}

OperationMode RobotMaster::ProcessOperationMode() const
{
    return m_Services.process->Mode();
}

std::string RobotMaster::SeriousFailReason() const { return m_Services.process->SeriousFailReason(); }

} // namespace Corvane
