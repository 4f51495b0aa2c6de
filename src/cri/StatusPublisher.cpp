/*
 * Decides which periodic lines one connection gets in a main-loop pass and sends them. SetState
 * comes first and copies the state and status, so the lines built from them agree even if the
 * robot publishes anew meanwhile. Publish then sends the STATUS line, the lines whose counters are
 * due and a pending project notice, and only then advances the counters. When a share is given,
 * the output is told to defer the wake-up for each line, and the caller has to wake the writer
 * afterwards.
 */
#include "cri/StatusPublisher.h"

#include <optional>

#include "apps/AppManager.h"
#include "camera/CameraManager.h"
#include "cri/CameraInfoLines.h"
#include "cri/ControllerShell.h"
#include "cri/PassTexts.h"
#include "cri/PeriodicMessages.h"
#include "cri/StatusShare.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"
#include "motion/IPO.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane::Cri {

namespace {

// Publishing sub-cycles: periods in passes and the offsets inside the
// 21-pass cycle.
constexpr int PUBLISH_PERIOD = 21;
// 21, 101 and 20 have no common factor, so the schedules drift past each other: operating info and
// variables meet only once in 2020 passes.
constexpr int OPINFO_PERIOD = 101;
constexpr int VARIABLES_PERIOD = 20;
// The offsets are case labels in PublishSubCycles, so they must differ from each other, and one
// outside 0 to 20 would never come up.
constexpr int RUNSTATE_OFFSET = 4;
constexpr int GRIPPERSTATE_OFFSET = 8;
constexpr int CYCLESTAT_OFFSET = 12;
constexpr int CAMERA_OFFSET = 16;

// The lines of a pass shared by every connection, queued without waking
// the writer: the caller wakes every connection's writer once after the
// pass, so a pass costs one wake-up per connection, not one per line.
class DeferredOutput : public StatusPublisher::Output {
public:
    explicit DeferredOutput(StatusPublisher::Output& target) : m_Target(target) {}
    // SendStatus is the call that can carry the deferred flag, so ordinary lines take it too. The
    // view ends with this call, as the text is destroyed on return; the target has to copy what it
    // keeps.
    void Send(std::string text) override { m_Target.SendStatus(text, true); }
    void SendStatus(std::string_view line, bool deferred) override { m_Target.SendStatus(line, deferred); }

private:
    StatusPublisher::Output& m_Target;
};

} // namespace

// The shell is held weakly: a publisher does not keep it alive, and each use has to lock it and
// cope with its being gone.
StatusPublisher::StatusPublisher(std::shared_ptr<RobotOperations> robot, std::weak_ptr<ControllerShell> shell,
                                 std::shared_ptr<UserFrameStore const> userFrames)
    : m_Robot(std::move(robot)), m_Shell(std::move(shell)), m_UserFrames(std::move(userFrames))
{
}

// A new state needs a new generation when it is shared. With an old number and an equal context,
// StatusShare would hand out the line of the earlier state.
void StatusPublisher::SetState(DataTypes::RobotState const& state, RobotStatus const& status,
                               std::uint64_t generation)
{
    m_State = state;
    m_RobotStatus = status;
    m_Generation = generation;
}

void StatusPublisher::SetState(DataTypes::RobotState const& state, std::uint64_t generation)
{
    SetState(state, m_Robot->Status(), generation);
}

void StatusPublisher::Publish(Output& output, StatusShare* share, PassTexts* texts)
{
    DeferredOutput deferred(output);
    // Only the share decides about deferring; texts alone leave the output as it is.
    Output& lines = share != nullptr ? static_cast<Output&>(deferred) : output;
    PublishStatus(lines, share);
    PublishSubCycles(lines, texts);
    PublishProjectSaved(lines);
    // Counting after sending means the first pass runs with all counters at 0: it sends the
    // operating info and the variables, while the run states first come in the fifth pass, at
    // counter 4.
    m_PublishCounter = m_PublishCounter >= PUBLISH_PERIOD - 1 ? 0 : m_PublishCounter + 1;
    m_OpInfoCounter = m_OpInfoCounter >= OPINFO_PERIOD - 1 ? 0 : m_OpInfoCounter + 1;
    m_VariablesCounter = (m_VariablesCounter + 1) % VARIABLES_PERIOD;
}

void StatusPublisher::PublishProjectSaved(Output& output)
{
    // The notice is taken once, so only the first connection asked after a
    // save tells its client.
    std::shared_ptr<ControllerShell> const shell = m_Shell.lock();
    if (!shell || !shell->TakeProjectSavedNotice()) {
        return;
    }
    // Without a project file nothing is sent, yet the notice is used up.
    if (std::optional<std::string> const file = shell->ProjectFile()) {
        output.Send("CONFIG ProjectFile " + *file);
    }
}

void StatusPublisher::PublishStatus(Output& output, StatusShare* share)
{
    // Every value from the state this pass was handed, as the rest of the
    // line: not those of a state published since, nor live ones.
    StatusBuilder::Context context;
    context.motionType = m_State.motionMode;
    context.opModesActive = m_State.operationModesActive;
    context.opMode = m_State.operationMode;
    context.robotAxisCount = m_State.robotAxisCount;
    context.externalAxisCount = m_State.externalAxisCount;
    context.signalsLow = StatusBuilder::Mask(m_State.globalSignals, 64);
    // The high word starts again at bit 0, so signal 70 is its bit 6.
    context.signalsHigh =
        StatusBuilder::Mask(m_State.globalSignals + 64, DataTypes::RobotState::GLOBAL_SIGNAL_COUNT - 64);
    DataTypes::UserFrame const frame = m_UserFrames->GetActiveUserFrame(m_FrameName);
    frame.GetPose(m_State.tcp, context.framePosition, context.frameAbc);
    // The context only points to the name, so the string is a member that outlives the build, and
    // the pointer is taken after the frame call that was given the string.
    context.frameName = m_FrameName.c_str();

    int needed = 0;
    std::string_view line;
    // Generation 0 cannot be told apart from another unshared state, so such a line is built in
    // this connection's own builder even when a share is there.
    if (share != nullptr && m_Generation != 0) {
        line = share->Line(m_Generation, m_State, context, needed);
    } else {
        needed = m_Status.Build(m_State, context);
        line = m_Status.Line();
    }
    // Reports from 2047 on, one early: a line of 2047 characters still fits whole beside its
    // closing 0, and one of 2048 loses its last.
    if (needed >= static_cast<int>(StatusBuilder::BUFFER_SIZE) - 1) {
        Log::instance().addInternal(Logging::ERROR,
                                    "CRI-Server: STATUS message length reached buffer limit! Required length: %d. "
                                    "Please contact the developer!",
                                    needed);
    }
    // The view points into the share's or this object's builder, so the output must be done with
    // it before the next build there.
    output.SendStatus(line, share != nullptr);
}

// Runs at offsets 8 and 16, so the app elements go out twice in a cycle, 8 and then 13 passes
// apart.
void StatusPublisher::PublishAppUIElements(Output& output)
{
    if (Apps::AppManager* const apps = AppRegistryOf(m_Shell.lock())) {
        m_AppUIRelay.Publish(*apps, [&output](std::string line) { output.Send(std::move(line)); });
    }
}

void StatusPublisher::PublishSubCycles(Output& output, PassTexts* texts)
{
    RobotOperations& robot = *m_Robot;
    switch (m_PublishCounter) {
    case RUNSTATE_OFFSET:
        SendRunState(output);
        break;
    case GRIPPERSTATE_OFFSET:
        PublishAppUIElements(output);
        // The tool's joint as the pass's state holds it, as the STATUS line.
        if (robot.View()->kinematicModel) {
            output.Send(PeriodicMessages::GripperState(m_State.gripperValues[0]));
        }
        break;
    case CYCLESTAT_OFFSET: {
        // Holding one snapshot takes both figures from the same publication. Missing cycle figures
        // are sent as 0.
        LiveView::Snapshot const live = robot.Live();
        output.Send(PeriodicMessages::CycleStatistics(live->cycleFigures ? live->cycleFigures->longestNs : 0,
                                                      live->cycleLoad));
        break;
    }
    case CAMERA_OFFSET: {
        PublishAppUIElements(output);
        Camera::CameraManager* const registry = CamerasOf(m_Shell.lock());
        // Leaves only the switch; the operating info and variables below still get their turn.
        if (registry == nullptr) {
            break;
        }
        Camera::CameraManager& cameras = *registry;
        for (Camera::CameraManager::ResultReport const& report : cameras.TakeResultReports()) {
            output.Send(CameraInfoLines::Result(report));
        }
        for (Camera::CameraManager::ImageReport const& report : cameras.TakeImageReports()) {
            output.Send(CameraInfoLines::Image(report));
        }
        break;
    }
    default:
        break;
    }
    // Stands outside the switch because it has its own period, so it can share a pass with any of
    // the lines above.
    if (m_OpInfoCounter == 0) {
        using Counter = RobotOperations::Counter;
        // The counters of one published snapshot.
        LiveView::Snapshot const live = robot.Live();
        PeriodicMessages::OperatingInfo info;
        info.programStarts = live->Counter(Counter::ProgramStarts);
        info.upTimeComplete = live->Counter(Counter::UpTimeComplete);
        info.upTimeEnabled = live->Counter(Counter::UpTimeEnabled);
        info.upTimeMotion = live->Counter(Counter::UpTimeMotion);
        info.upTimeLast = live->Counter(Counter::UpTimeLast);
        // Taken from the pass's status, unlike the counters around it, which come from the live
        // snapshot.
        info.lastProgramDuration = m_RobotStatus.lastProgramDuration;
        info.programStartsSession = live->Counter(Counter::ProgramStartsSession);
        output.Send(PeriodicMessages::OperatingInfoLine(info));
    }
    if (m_VariablesCounter == 0) {
        // Passed as a callable so that the variables are copied only when it is called; without
        // texts that is right here.
        auto const copy = [&robot] { return robot.CopyVariables(); };
        output.Send(texts != nullptr ? texts->Variables(copy) : PeriodicMessages::Variables(copy()));
    }
}

// Reads the status stored by SetState, so a call from outside the schedule needs that first.
void StatusPublisher::SendRunState(Output& output)
{
    using Interpreter = RobotOperations::Interpreter;
    output.Send(PeriodicMessages::RunState("MAIN", m_Robot->ReadProgramRunInfo(Interpreter::Main, m_RobotStatus)));
    output.Send(PeriodicMessages::RunState("LOGIC", m_Robot->ReadProgramRunInfo(Interpreter::Logic, m_RobotStatus)));
}

} // namespace Corvane::Cri
