#include "robotmaster/SafetyInputs.h"

#include <algorithm>

#include "foundation/Log.h"

namespace Corvane {

using Programs::IPO;

SafetyInputs::SafetyInputs(Parts const& parts) : m_Parts(parts), m_OperationModes({}, ModeActions()) {}

OperationModeSelector::Actions SafetyInputs::ModeActions()
{
    // Built when the modes are set up, never on the cycle; each captures
    // only this, which std::function keeps without allocating.
    OperationModeSelector::Actions actions;
    actions.disableVelocityLimit = [this] {
        m_Parts.main.VelocityLimitDisable();
        m_Parts.moveTo.VelocityLimitDisable();
    };
    actions.setVelocityLimit = [this](float limit) {
        m_Parts.main.SetVelocityLimit(limit);
        m_Parts.moveTo.SetVelocityLimit(limit);
    };
    actions.referencing = [this] { return Referencing(); };
    actions.reset = [this] { m_Parts.operations.Reset(); };
    return actions;
}

void SafetyInputs::Configure(OperationModeSelector::Settings const& settings)
{
    m_OperationModes = OperationModeSelector(settings, ModeActions());
    if (settings.active) {
        Log::instance().addInternal(Logging::INFO,
                                    "RobotMaster: OperationModes: Active=%d ManualModeMaxVel=%.2f [mm/s]   DInCh-Auto: "
                                    "%d  DInCh-EnableManualMotion: %d",
                                    1, static_cast<double>(settings.manualModeMaxVel), settings.autoChannel,
                                    settings.enableManualChannel);
    }
}

bool SafetyInputs::Referencing() const { return m_Parts.referenceAll.IsActive() || m_Parts.protocol->IsReferencing(); }

void SafetyInputs::StepErrorText(DataTypes::RobotState& state, bool commandRunning)
{
    // The states a command passes through (the errors a reset clears, the
    // motors off on their way to enabled) are not judged; the hardware-error
    // reaction still holds the motion meanwhile.
    if (commandRunning) {
        return;
    }
    if (m_ErrorTextJudge.Judge(state.errorText, state.lastErrorText, Referencing()) != ErrorTextJudge::Verdict::Error) {
        return;
    }
    m_Parts.operations.ResetOutputsOnError(true);
    m_Parts.referenceAll.Abandon();
    Log::instance().addInternal(Logging::INFO, "RobotMaster: Resetting DOuts on error (main loop), error state: %s",
                                state.errorText);
}

SafetyInputs::Held SafetyInputs::StepReactions(ReactionInputs const& in, DataTypes::RobotState& state)
{
    // A stop or pause the cycle asked for while a client held an
    // interpreter's step lock, in cycles that do not step the interpreter
    // (a hold, a hardware command) as well.
    for (IPO* ipo : {&m_Parts.main, &m_Parts.logic, &m_Parts.moveTo}) {
        ipo->TakeCycleRequests();
    }
    // The brake's output as this cycle set it.
    bool const brakeApplied = in.brakeDOut >= 0 && in.brakeDOut < 64 && !state.digitalOutputs[in.brakeDOut];
    SafetyReactions::Reaction const reaction =
        m_SafetyReactions.Step({.errorText = state.errorText, .debugMode = in.debugMode, .brakeApplied = brakeApplied});
    if (reaction.followActual) {
        FollowActualPositions(state);
    }
    if (reaction.hold == SafetyReactions::Hold::None) {
        return {};
    }
    MotionSource::HoldResult const held = m_Parts.motionSource.Hold(reaction.hold, state.errorText);
    state.kinematicState = held.kinematicState;
    return {.held = true, .mainHalted = held.mainHalted};
}

void SafetyInputs::FollowActualPositions(DataTypes::RobotState& state)
{
    // The set-points of the position axes become the actual positions, so
    // that motion after a hardware error starts where the axes are.
    Hardware::HardwareProtocol& protocol = *m_Parts.protocol;
    for (std::size_t j = 0; j < 9; ++j) {
        if (j >= 6) {
            int const e = static_cast<int>(j) - 6;
            if (e >= protocol.GetExternalAxisCount() ||
                protocol.GetExternalAxis(static_cast<unsigned>(e))->m_Mode.load() ==
                    Hardware::AxisModule::AxisMode::Velocity) {
                continue;
            }
        }
        state.jointSetPoints[j] = state.jointPositions[j];
    }
    try {
        Kinematic::JointArray joints;
        std::copy_n(state.jointSetPoints, 9, joints.begin());
        m_Parts.kinematic->SetJoints(joints, false);
    } catch (std::exception const&) {
        // The model keeps its position; the set-points follow anyway.
    }
}

} // namespace Corvane
