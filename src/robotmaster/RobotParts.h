#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>
#include "foundation/RobotState.h"
#include "foundation/Timer.h"
#include "hardware/AxisModule.h"
#include "hardware/ExternalAxis.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/ShutdownRequestWorker.h"
#include "kinematics/RobotKinematic.h"
#include "motion/IPO.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/ClientVariables.h"
#include "robotmaster/CommandInbox.h"
#include "robotmaster/ControlCycle.h"
#include "robotmaster/CycleCommand.h"
#include "robotmaster/CycleCommandApplier.h"
#include "robotmaster/CycleConfig.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/CycleWriter.h"
#include "robotmaster/DOutTargetState.h"
#include "robotmaster/ExternalAxes.h"
#include "robotmaster/HardwareCommandQueue.h"
#include "robotmaster/IOCommands.h"
#include "robotmaster/JogMotionMode.h"
#include "robotmaster/Jogging.h"
#include "robotmaster/KinematicCopy.h"
#include "robotmaster/LiveSource.h"
#include "robotmaster/MotionSource.h"
#include "robotmaster/MotorCommands.h"
#include "robotmaster/PlcIO.h"
#include "robotmaster/ProgramControl.h"
#include "robotmaster/ProgramControlHost.h"
#include "robotmaster/ProgramLoads.h"
#include "robotmaster/ProjectSettings.h"
#include "robotmaster/PublishedRobotState.h"
#include "robotmaster/Referencing.h"
#include "robotmaster/RobotConfig.h"
#include "robotmaster/RobotCycleOperations.h"
#include "robotmaster/RobotFileSettings.h"
#include "robotmaster/RobotFileStore.h"
#include "robotmaster/RobotMasterControl.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/RobotView.h"
#include "robotmaster/RobotMasterServices.h"
#include "robotmaster/SafetyInputs.h"
#include "robotmaster/SetupCommands.h"
#include "robotmaster/SetupSettingsEdits.h"
#include "robotmaster/StartHold.h"
#include "robotmaster/StateServices.h"
#include "robotmaster/ViewPublisher.h"
#include "robotmaster/ViewSource.h"
#include "robotmaster/ZeroTorqueMode.h"
#include "robotmaster/RobotMaster.h"

namespace Corvane {

// What the robot master owns: its working state and its parts, built in
// the order they are declared here (each after what it reads at
// construction; a part that only keeps a reference may come before it) and
// destroyed in reverse. The robot master (the door) builds it whole in its
// constructor and reaches everything through it; the tests' probe looks in.
//
// Threads and locks:
// - The control cycle (m_Cycle, the robot master's tick) takes no lock: the
//   working state m_State and the cycle's own members are only touched by
//   the cycle. Client threads hand every write of that state to the cycle
//   through the command mailbox (m_Mailbox): a fixed-size record the cycle
//   applies where each cycle starts; an operation that returns after its
//   effect waits on its own thread for the cycle to have applied it (one
//   cycle at most). Reads come from the published state, or run on the
//   cycle like a write (RunOnCycle).
// - When no cycle runs (before the first, after the cycle stopped, or when
//   none started for a few cycle times) a client applies its record itself:
//   under the mailbox's work lock, which serialises such clients, and only
//   after it made sure no cycle is under way (CycleMailbox). A cycle that
//   starts meanwhile waits for that client (the lock lends it the cycle's
//   priority); while cycles run, no client does this and the cycle takes no
//   lock.
// - The interpreters' callbacks only set flags that the next cycle applies.
// - m_PublishedState is the state of the last cycle for every other thread:
//   the cycle copies into it at the end of each cycle without a lock or a
//   wake-up, readers copy out and retry when the cycle wrote meanwhile.
// - Hardware commands (enable, reset, referencing, set to zero, align) do
//   not run on the caller's thread nor on the cycle: the operations queue
//   them (m_Commands), the cycle takes their pauses as deadlines and their
//   cycle steps, and the command worker's thread talks to the modules
//   without any robot master lock. While one runs or waits the cycle goes
//   on exchanging, publishing and reacting, with motion frozen.
// - m_HoldHardware is set from construction to FinishInit and again by the
//   robot master's destructor; while it is above 0 the cycle skips its
//   hardware exchange and motion.
// - The per-cycle behaviours (reference-all sequence, referencing with a
//   program) reach the robot master through their host interfaces; they run
//   on the control cycle, save referencing with a program, whose steps the
//   cycle asks for and the main loop's pass makes (ServeCycleHandOvers). The
//   PLC I/O (m_PlcIO), the safety steps (m_SafetyInputs) and the referencing
//   (m_Referencing) start the robot master's operations through
//   m_CycleOperations.
// - The PLC triggers reach the cycle whole through m_PlcIO.Triggers().
class RobotParts {
public:
    RobotParts(bool simulation, RobotMasterServices services);
    RobotParts(RobotParts const&) = delete;
    RobotParts& operator=(RobotParts const&) = delete;

    // --- Settings from the robot file and the working state ----------------------------------
    std::string m_RobotName;
    std::string m_RobotType;
    bool const m_Simulation;
    std::atomic<int> m_VelocitySetting{0};
    double m_JointMaxVelocity[9] = {};
    // The cycle's copy of the joints the robot file lets run without torque.
    std::array<bool, 16> m_ZeroTorqueJoints{};
    bool m_OpModesActive = false;
    // The interpreters' copy of the robot file's path optimisation and
    // slicing, read by their path generators on their threads.
    std::atomic<bool> m_PathOptimize{false};
    std::atomic<int> m_PathSlicingMS{0};
    DataTypes::RobotState m_State;
    // The state of the last cycle for every other thread.
    PublishedRobotState m_PublishedState;
    std::atomic<bool> m_DebugMode{false};
    // The cycle's copy of the robot file's cycle time.
    int m_CycleTimeMS = 200;
    std::atomic<float> m_CycleLoad{0.0F};
    // A count: every holder adds one and takes it away again.
    std::atomic<int> m_HoldHardware{1};
    std::unique_ptr<Hardware::HardwareProtocol> m_Protocol;
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic;
    Programs::ProgramMemory m_ProgramMemory;
    Programs::IPO m_MainIPO{Programs::IPO::IPO_MAIN};
    Programs::IPO m_LogicIPO{Programs::IPO::IPO_LOGIC};
    Programs::IPO m_MoveToIPO{Programs::IPO::IPO_MOVETO};
    // The file names of the main and the logic interpreter's programs.
    ProgramFileList m_MainFiles{m_MainIPO};
    ProgramFileList m_LogicFiles{m_LogicIPO};
    // The override the operator, a client or the PLC asked for, in
    // percent; set through SetOverride. The main program's path takes it up
    // on its jerk-limited law.
    std::atomic<float> m_Override{100.0F};
    // The module counts the cycle publishes with its state, as the main
    // loop's pass last read them (the module lists take a lock the cycle
    // must not).
    std::atomic<int> m_PublishedRobotAxes{0};
    std::atomic<int> m_PublishedExternalAxes{0};
    // The outputs' states on a reset and on an error: set by the clients,
    // read by the cycle and the clients, each channel's value on its own.
    using DOutTargets = SetupCommands::DOutTargets;
    DOutTargets m_DOutResetState;
    DOutTargets m_DOutErrorState;

    // State only the robot master itself touches.
    double m_JointMaxAcceleration[9] = {};
    double m_JointMaxAccelerationInc[9] = {};
    double m_CartMaxValues[6] = {};
    // The external axes' records, which are defined, and the lock a client
    // holds for a whole change of them.
    ExternalAxes m_ExternalAxes;
    std::atomic<bool> m_PositionLogging{false};
    std::string m_PositionLogFile = "positionLog.csv";
    std::unique_ptr<Kinematic::RobotKinematic> m_MemoryKinematic;
    // The clients' writes of the cycle's state, applied by the cycle (a
    // read handed to the cycle changes nothing but the mailbox). Before
    // every part handed it: some take it as the cycle's access, and a
    // reference to a base of an object not yet constructed must not be
    // taken.
    mutable CycleMailbox m_Mailbox;
    // The clients' copy of the model (CloneKinematic); the model's changes
    // are made through it, on the cycle through the mailbox.
    KinematicCopy m_KinematicCopy{m_Kinematic, m_Mailbox};
    double m_HomePosition[9] = {};
    // The settings the cycle reads: its copy, and what the operations posted
    // last (before the parts that read the cycle's copy).
    CycleConfig m_CycleConfig{{.plcIO = m_PlcIO, .simulation = m_Simulation, .mailbox = m_Mailbox}};

    // The operations the PLC I/O, the safety steps and the referencing
    // start, carried out by the parts below.
    RobotCycleOperations m_CycleOperations{{.motors = m_MotorCommands,
                                            .programs = m_Programs,
                                            .referencing = m_Referencing,
                                            .io = m_IO,
                                            .shutdown = m_ShutdownWorker,
                                            .services = m_Services,
                                            .mailbox = m_Mailbox,
                                            .config = m_CycleConfig}};

    // --- Per-cycle behaviours (the control cycle's steps 13 to 31) ---------------------------
    // Single joints, the reference-all sequence and referencing with a program.
    Referencing m_Referencing{
        {m_Protocol, m_MainIPO, m_MoveToIPO, m_Commands, m_CycleConfig.Cycle(), m_State, m_PublishedState, m_Services},
        m_CycleOperations};
    // Operation modes from the safety inputs (set up by FinishInit), the
    // error-text judgement and the safety reactions.
    SafetyInputs m_SafetyInputs{{.main = m_MainIPO,
                                 .logic = m_LogicIPO,
                                 .moveTo = m_MoveToIPO,
                                 .referenceAll = m_Referencing.Sequence(),
                                 .protocol = m_Protocol,
                                 .kinematic = m_Kinematic,
                                 .motionSource = m_MotionSource,
                                 .operations = m_CycleOperations}};

    // The PLC and digital I/O of the cycle, with the monitored
    // emergency-stop input (the configuration's eStopDIn; rebuilt whenever
    // that channel changes; the published error text takes its mark), the
    // PLC triggers and the simulated inputs.
    PlcIO m_PlcIO{{.main = m_MainIPO,
                   .protocol = m_Protocol,
                   .referenceAll = m_Referencing.Sequence(),
                   .operations = m_CycleOperations,
                   .simulation = m_Simulation,
                   .maxTriggers = RobotMaster::MAX_PLC_TRIGGERS}};

    // The only caller of the interpreters' steps; takes a client's direct
    // move and keeps it until the one under way has come to rest.
    MotionSource m_MotionSource{m_MainIPO, m_MoveToIPO, m_LogicIPO};


    // The views: the configuration, published whole after every set-up
    // change from the configuration's own records, and the live view
    // (never by the cycle). A SetupChange makes one set-up change and its
    // view one step for every client. What goes into them is m_ViewSource's
    // (the live side through m_LiveSource); it keeps only references to the
    // parts it reads, some of them declared below.
    ViewSource m_ViewSource{{.simulation = m_Simulation,
                             .velocitySetting = m_VelocitySetting,
                             .operationModesActive = m_OpModesActive,
                             .projectSettings = m_ProjectSettings,
                             .projectSettingsLock = m_ProjectSettingsLock,
                             .services = m_Services,
                             .kinematic = m_Kinematic,
                             .protocol = m_Protocol,
                             .config = m_CycleConfig,
                             .externalAxes = m_ExternalAxes,
                             .robotFile = m_RobotFile,
                             .dOutReset = m_DOutResetState,
                             .dOutError = m_DOutErrorState,
                             .triggers = m_PlcIO.Triggers(),
                             .referencing = m_Referencing,
                             .live = m_LiveSource,
                             .cycle = m_Mailbox}};
    ViewPublisher m_Views{m_ViewSource};
    // Held by a bridge frame's write and by leaving the bridge, so that no
    // cycle exchanges on the bus while a client's frame goes out; the cycle
    // never takes it.
    std::mutex m_CanBridgeLock;

    RobotMasterServices m_Services;
    // The motor commands, their cycle side and the brake's delayed release
    // (after the services it takes its clock from).
    MotorCommands m_MotorCommands{{.protocol = m_Protocol,
                                   .kinematic = m_Kinematic,
                                   .state = m_State,
                                   .config = m_CycleConfig.Cycle(),
                                   .jogging = m_Jogging,
                                   .commands = m_Commands,
                                   .clock = m_Services.clock,
                                   .cycleTimeMS = m_CycleTimeMS,
                                   .mailbox = m_Mailbox,
                                   .main = m_MainIPO,
                                   .referenceAll = m_Referencing.Sequence(),
                                   .plc = m_PlcIO,
                                   .messages = *m_Services.messages,
                                   .resetExternalVelocities = m_Services.resetExternalJointVelocities}};
    // The zero-torque mode of the joints the robot file names (the robot
    // file read as it is in force).
    ZeroTorqueMode m_ZeroTorque{{.protocol = m_Protocol, .robotFile = [this] { return m_RobotFile.Get(); }}};
    // The project's settings, replaced whole or one piece at a time under
    // the lock; never read by the control cycle.
    mutable std::mutex m_ProjectSettingsLock;
    ProjectSettings m_ProjectSettings;
    // The lower layers' services backed by this robot master's owners.
    std::shared_ptr<Timer> m_Timer;
    // What the live view is made of (after the services and the timer it reads).
    LiveSource m_LiveSource{{.protocol = m_Protocol,
                             .process = *m_Services.process,
                             .counters = *m_Services.counters,
                             .timer = m_Timer,
                             .cycleLoad = m_CycleLoad,
                             .operationModesActive = m_OpModesActive,
                             .operationModes = m_SafetyInputs.OperationModes(),
                             .motion = m_MotionSource}};
    std::unique_ptr<CycleWriter> m_Writer;
    // The outputs, inputs, signals, gripper and brake output (after the
    // mailbox, the configuration and the motor commands it is handed).
    IOCommands m_IO{{.state = m_State,
                     .kinematic = m_Kinematic,
                     .interpreters = {.main = m_MainIPO, .logic = m_LogicIPO, .moveTo = m_MoveToIPO},
                     .plcIO = m_PlcIO,
                     .config = m_CycleConfig.Cycle(),
                     .dOutReset = m_DOutResetState,
                     .dOutError = m_DOutErrorState,
                     .motors = m_MotorCommands,
                     .mailbox = m_Mailbox,
                     .simulation = m_Simulation}};
    // The position-log session StartPositionLogging asked for.
    std::atomic<std::uint64_t> m_PositionLogRequest{0};
    // The cycle's front.
    CommandInbox m_Inbox{m_Mailbox, m_Commands};
    // A program the cycle started for a client waits with its first step
    // until the client was answered.
    StartHold m_StartHold;
    // Serialises writers of the robot configuration file.
    std::mutex m_RobotFileLock;
    // The robot file's settings in force. Never read by the control cycle,
    // which works on its own copies (m_CycleConfig, m_CycleTimeMS,
    // m_ZeroTorqueJoints, the jogging's and the interpreters' settings), set
    // by the robot master's ApplyRobotFile.
    RobotFileStore m_RobotFile;
    // The jog values, settings and ramps; the cycle's joint and Cartesian jog.
    Jogging m_Jogging{{.jointMaxVelocity = m_JointMaxVelocity,
                       .externalAxes = m_ExternalAxes.AllRecords(),
                       .externalAxisDefined = m_ExternalAxes.DefinedFlags(),
                       .externalVelocity = m_Services.externalJointVelocity,
                       .resetExternalVelocities = m_Services.resetExternalJointVelocities,
                       .userFrames = *m_Services.userFrames}};
    // The motion mode the jog keys act in, changed on the cycle with its ramp.
    JogMotionMode m_MotionMode{{.jogging = m_Jogging, .mailbox = m_Mailbox}};
    // The set-up commands: the configuration's changes, each with its one
    // view publication; the settings they change go to the cycle's
    // configuration and the robot file's store.
    SetupSettingsEdits m_SetupSettings{m_CycleConfig, m_RobotFile};
    SetupCommands m_Setup{{.protocol = m_Protocol,
                           .model = m_Kinematic,
                           .externalAxes = m_ExternalAxes,
                           .kinematicCopy = m_KinematicCopy,
                           .triggers = m_PlcIO.Triggers(),
                           .dOutReset = m_DOutResetState,
                           .dOutError = m_DOutErrorState,
                           .views = m_Views,
                           .cycle = m_Mailbox,
                           .maxTriggers = RobotMaster::MAX_PLC_TRIGGERS},
                          m_SetupSettings};
    // The programs' start, pause, stop, loads and settings; what a start is
    // refused for, the messages and the velocities come from the parts the
    // program control's host is handed.
    ProgramControlHost m_ProgramControlHost{{.protocol = m_Protocol,
                                             .mailbox = m_Mailbox,
                                             .state = m_State,
                                             .published = m_PublishedState,
                                             .debugMode = m_DebugMode,
                                             .config = m_CycleConfig,
                                             .io = m_IO,
                                             .referencing = m_Referencing,
                                             .commands = m_Commands,
                                             .motors = m_MotorCommands,
                                             .services = m_Services}};
    // The loads' host: declared before them, as their workers call it until
    // they end.
    ProgramControl m_Programs{{.interpreters = {.main = m_MainIPO, .logic = m_LogicIPO, .moveTo = m_MoveToIPO},
                               .loads = m_Loads,
                               .startHold = m_StartHold,
                               .motionSource = m_MotionSource,
                               .cycle = m_Mailbox},
                              m_ProgramControlHost};
    // The loads and starts on worker threads; the starts and stops they ask
    // for are the program control's.
    ProgramLoads m_Loads{{.main = m_MainIPO, .logic = m_LogicIPO, .moveTo = m_MoveToIPO}, m_Programs};
    // Runs a shutdown the cycle asks for (the PLC's) on a thread of its own,
    // made at construction: the cycle only raises the request.
    Hardware::ShutdownRequestWorker m_ShutdownWorker{[this](bool write) { m_Services.shutdownSystem(write); }};
    // Program-variable writes of the clients, applied by the cycle after its steps.
    ClientVariables m_ClientVariables{m_ProgramMemory};
    // Carries out the mailbox's records, for the cycle and for a client that
    // applies them itself (the mailbox, declared before, keeps its address).
    CycleCommandApplier m_Applier{{.io = m_IO,
                                   .state = m_State,
                                   .jointMaxVelocity = m_JointMaxVelocity,
                                   .main = m_MainIPO,
                                   .config = m_CycleConfig}};
    // Declared before the hardware commands (m_Commands), which stay last:
    // it keeps only a reference to them.
    ControlCycle m_Cycle{{.state = m_State,
                          .published = m_PublishedState,
                          .protocol = m_Protocol,
                          .kinematic = m_Kinematic,
                          .writer = m_Writer,
                          .programMemory = m_ProgramMemory,
                          .interpreters = {.main = m_MainIPO, .logic = m_LogicIPO, .moveTo = m_MoveToIPO},
                          .programs = m_Programs,
                          .motionSource = m_MotionSource,
                          .safetyInputs = m_SafetyInputs,
                          .referencing = m_Referencing,
                          .plcIO = m_PlcIO,
                          .motors = m_MotorCommands,
                          .io = m_IO,
                          .jogging = m_Jogging,
                          .zeroTorque = m_ZeroTorque,
                          .startHold = m_StartHold,
                          .commands = m_Commands,
                          .inbox = m_Inbox,
                          .mailbox = m_Mailbox,
                          .services = m_Services,
                          .config = m_CycleConfig,
                          .applier = m_Applier,
                          .variables = m_ClientVariables,
                          .cycleTimeMS = m_CycleTimeMS,
                          .zeroTorqueJoints = m_ZeroTorqueJoints,
                          .operationModesActive = m_OpModesActive,
                          .debugMode = m_DebugMode,
                          .holdHardware = m_HoldHardware,
                          .overridePercent = m_Override,
                          .motionMode = m_MotionMode,
                          .publishedRobotAxes = m_PublishedRobotAxes,
                          .publishedExternalAxes = m_PublishedExternalAxes,
                          .positionLogging = m_PositionLogging,
                          .positionLogRequest = m_PositionLogRequest,
                          .cycleLoad = m_CycleLoad}};
    // Declared last: its worker thread ends first, while everything its
    // commands reach still exists.
    // A failed one is reported as the cycle reports its exceptions, and a
    // reference-all waiting for it stops where it is (RobotParts.cpp).
    HardwareCommandQueue m_Commands;
};

// The view publication of one set-up change.
class RobotMaster::SetupChange : public ViewPublisher::SetupChange {
public:
    explicit SetupChange(RobotMaster& master) : ViewPublisher::SetupChange(master.m_Parts->m_Views) {}
};

} // namespace Corvane
