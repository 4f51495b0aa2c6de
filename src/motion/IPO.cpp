// The interpreter object: construction and its background thread, callbacks,
// services and limits handed in, offsets, and the accessors.
#include "motion/IPO.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/Log.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

namespace {

// "<name>: Offset <what>: joint ... cart ..." with the fifteen offset values.
void LogOffsets(std::string const& name, char const* what, std::array<float, 9> const& joint,
                std::array<float, 6> const& cart)
{
    Log::instance().addInternal(Logging::INFO,
                                "%s: Offset %s: joint %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf "
                                "%0.1lf   cart %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf ",
                                name, what, joint[0], joint[1], joint[2], joint[3], joint[4], joint[5], joint[6],
                                joint[7], joint[8], cart[0], cart[1], cart[2], cart[3], cart[4], cart[5]);
}

} // namespace

// --- Construction ------------------------------------------------------------------

char const* IPO::StopReasonText(StopReason reason)
{
    switch (reason) {
    case PLAN:
        return "PLAN";
    case USER:
        return "USER";
    case PLC:
        return "PLC";
    case MODBUS:
        return "MODBUS";
    case REPLAY_STEP:
        return "REPLAY_STEP";
    case SHUTDOWN:
        return "SHUTDOWN";
    case REFERENCING:
        return "REFERENCING";
    case ERROR:
        return "ERROR";
    case PATHGEN_ERROR:
    case COMMAND_ERROR:
        return "PATHGEN_ERROR";
    case PROGRAM:
    default:
        return "PROGRAM";
    }
}

// An empty clock falls back to steady_clock, so m_Clock can be called at any time. m_LastStartTime
// is initialised through it, which needs m_Clock declared before it in the class.
IPO::IPO(IpoType type, Clock clock)
    : m_IpoType(type), m_Owner(this), m_Clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)),
      m_LastStartTime(m_Clock())
{
    // The texts a halt on the cycle keeps: room up front.
    m_CycleHalt.text.reserve(CYCLE_HALT_TEXT_ROOM);
    m_HaltText.reserve(CYCLE_HALT_TEXT_ROOM);
}

// Takes the three locks in the order the class uses, load, step, then list, since the list may
// change only with all of them held. The active program and command indices are left as they are.
void IPO::ReplacePrograms(std::vector<RobotProgram> programs)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    std::lock_guard<std::mutex> const guard(m_ProgramsMutex);
    for (RobotProgram& program : programs) {
        for (auto& command : program.m_Commands) {
            command->m_Ipo = m_Owner;
        }
    }
    m_Programs = std::move(programs);
    m_MainProgramFile = m_Programs.empty() ? std::string() : m_Programs[0].m_FileName;
    // CopyMainProgramFile and CycleActiveProgramCommandCount notice a new list by this count
    // alone; without the bump they would go on answering for the old one.
    m_ProgramListChanges.fetch_add(1, std::memory_order_release);
    m_LoadedPrograms.store(m_Programs.size(), std::memory_order_release);
}

// Background threads work on this object, so they are waited for before anything is taken apart;
// the generator goes next, while the members its callback uses still exist.
IPO::~IPO()
{
    {
        std::unique_lock<std::mutex> lock(m_BackgroundMutex);
        m_BackgroundDone.wait(lock, [this] { return m_BackgroundThreads == 0; });
    }
    // Lives outside the block below: the locks cover just the move, and the generator is destroyed
    // after both are released.
    std::unique_ptr<PathGenerator> generator;
    {
        std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
        std::lock_guard<std::mutex> const wake(m_GeneratorMutex);
        generator = std::move(m_PathGenerator);
    }
    // Waits for a computation in progress, whose error report may still need
    // this interpreter.
    generator.reset();
}

void IPO::EndBackgroundWork()
{
    std::unique_lock<std::mutex> lock(m_BackgroundMutex);
    // Set under the mutex StartBackgroundThread checks it under: a thread is either counted
    // already and waited for, or refused.
    m_BackgroundEnded.store(true);
    m_BackgroundDone.wait(lock, [this] { return m_BackgroundThreads == 0; });
}

// Counts the thread before it exists, so a destructor that starts waiting meanwhile cannot miss
// it. Throws std::system_error when background work has ended or no thread can be created, and fn
// does not run then.
void IPO::StartBackgroundThread(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> const lock(m_BackgroundMutex);
        if (m_BackgroundEnded.load()) {
            throw std::system_error(std::make_error_code(std::errc::operation_canceled), "the controller shuts down");
        }
        ++m_BackgroundThreads;
    }
    auto finished = [this] {
        std::lock_guard<std::mutex> const lock(m_BackgroundMutex);
        --m_BackgroundThreads;
        // Notified with the lock held: were it released earlier, the destructor could see zero and
        // destroy the condition variable before this call reaches it.
        m_BackgroundDone.notify_all();
    };
    try {
        std::thread([fn = std::move(fn), finished] {
            // An exception that left the thread's function would end the process through
            // std::terminate, so both handlers turn it into a log entry and the count still falls.
            try {
                fn();
            } catch (std::exception const& e) {
                Log::instance().addInternal(Logging::ERROR, "IPO: Exception in background thread: %s", e.what());
            } catch (...) {
                Log::addError("IPO: Unknown exception in background thread");
            }
            finished();
        }).detach();
    } catch (...) {
        // No thread was started to call finished, so the count is taken back here; otherwise the
        // destructor would wait for ever.
        finished();
        throw;
    }
}

// --- Callbacks and settings ----------------------------------------------------------------

void IPO::SetServices(Motion::IpoServices services)
{
    // The load and step locks keep a load or a step from seeing the services half replaced;
    // m_SetupMutex does the same for the direct moves, which copy them without the step lock.
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    std::lock_guard<std::mutex> const setup(m_SetupMutex);
    m_Services = std::move(services);
    if (m_PathGenerator) {
        m_PathGenerator->m_PathSettings = m_Services.pathSettings;
    }
}

void IPO::SetEvents(Motion::IpoEvents events)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    std::lock_guard<std::mutex> const setup(m_SetupMutex);
    m_Events = std::move(events);
}

void IPO::SetOwner(IPO* owner)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    std::lock_guard<std::mutex> const setup(m_SetupMutex);
    // Commands already loaded keep the owner they were given; ReplacePrograms hands the new one to
    // the next list.
    m_Owner = owner;
}

void IPO::SetVelocitySetting(int setting)
{
    std::lock_guard<std::mutex> const settings(m_SettingsMutex);
    m_VelocitySetting = setting;
}

void IPO::SetIgnoreConsistencyCheck(bool ignore)
{
    std::lock_guard<std::mutex> const settings(m_SettingsMutex);
    m_IgnoreConsistencyCheck = ignore;
}

void IPO::ServerMessage(std::string_view text) const { m_Services.messages.ToClients(text); }

void IPO::OperatorMessage(std::string_view text) const { m_Services.messages.ToDisplayAndClients(text); }

void IPO::CountProgramStart() const { m_Services.ProgramStarted(); }

void IPO::SetMemory(ProgramMemory* memory)
{
    {
        std::lock_guard<std::mutex> const setup(m_SetupMutex);
        m_Memory = memory;
    }
    if (memory == nullptr) {
        return;
    }
    if (m_IpoType == IPO_MAIN) {
        // The callback holds the bare pointer, so the memory must outlive the last run-state
        // change. An IPO_MOVETO interpreter gets the memory but no callback.
        m_RunStateCallback = [memory](bool running) { memory->OnProgramRunStateChanged(running); };
    } else if (m_IpoType == IPO_LOGIC) {
        m_RunStateCallback = [memory](bool running) { memory->OnLogicProgramRunStateChanged(running); };
    }
}

void IPO::SetStepHandOver(StepHandOver handOver)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    m_StepHandOver = std::move(handOver);
}

void IPO::SetOffsets(std::array<float, 9> const& joint, std::array<float, 6> const& cart)
{
    // Between two steps the commands read the offsets on the stepping
    // thread: written there, they take effect at the next step.
    struct Context {
        IPO* ipo;
        std::array<float, 9> const* joint;
        std::array<float, 6> const* cart;
    } context{this, &joint, &cart};
    // Captures nothing, since BetweenSteps takes a plain function pointer; everything comes
    // through context. That lives in this stack frame, which relies on BetweenSteps not returning
    // before call has run or been given up.
    auto const call = [](void* argument) {
        auto* const c = static_cast<Context*>(argument);
        c->ipo->m_JointOffset = *c->joint;
        c->ipo->m_CartOffset = *c->cart;
        // An older posted value must not overwrite these.
        c->ipo->m_OffsetsPosted.store(false);
    };
    if (BetweenSteps(call, &context)) {
        return;
    }
    // No step took the values over: they are posted, and the flag is raised last, inside the lock,
    // so whoever takes them under it finds both arrays complete.
    std::lock_guard<std::mutex> const settings(m_SettingsMutex);
    m_PostedJointOffset = joint;
    m_PostedCartOffset = cart;
    m_OffsetsPosted = true;
}

void IPO::OffsetSet(std::array<float, 9> const& joint, std::array<float, 6> const& cart)
{
    SetOffsets(joint, cart);
    if (m_IpoType == IPO_MAIN) {
        LogOffsets(GetName(), "defined", joint, cart);
    }
}

void IPO::OffsetReset()
{
    std::array<float, 9> const joint{};
    std::array<float, 6> const cart{};
    SetOffsets(joint, cart);
    if (m_IpoType == IPO_MAIN) {
        LogOffsets(GetName(), "reset", joint, cart);
    }
}

void IPO::SetVelocityLimit(double limit)
{
    m_VelocityLimit = limit;
}

void IPO::VelocityLimitDisable()
{
    m_VelocityLimit = -1.0;
}

// Each of the three pointers must lead to nine floats; no length is checked. The velocity maxima
// are stored twice: as doubles for later loads and in m_PostedLimits for the generator.
void IPO::InitJointMaxValues(float* jointVel, float* jointAcc, float* jointAccInc, float cartVel, float cartAcc,
                             float cartAccInc, double oriVel, double oriAcc, double oriAccInc)
{
    {
        std::lock_guard<std::mutex> const settings(m_SettingsMutex);
        Limits& limits = m_PostedLimits;
        for (std::size_t i = 0; i < 9; ++i) {
            m_JointVelocityMax[i] = static_cast<double>(jointVel[i]);
            limits.jointVel[i] = jointVel[i];
            limits.jointAcc[i] = jointAcc[i];
            limits.jointAccInc[i] = jointAccInc[i];
        }
        m_CartVelocityMax = static_cast<double>(cartVel);
        limits.cartVel = cartVel;
        limits.cartAcc = cartAcc;
        limits.cartAccInc = cartAccInc;
        limits.oriVel = oriVel;
        limits.oriAcc = oriAcc;
        limits.oriAccInc = oriAccInc;
        m_LimitsPosted = true;
    }
    if (m_Running) {
        // The step hands them to the generator between two computations.
        return;
    }
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    // Whoever clears the flag applies the limits, so this thread and a step that began meanwhile
    // do not both do it. It is cleared before the copy: limits posted in between set it again and
    // are at worst applied twice, not lost.
    if (m_LimitsPosted.exchange(false)) {
        Limits limits;
        {
            std::lock_guard<std::mutex> const settings(m_SettingsMutex);
            limits = m_PostedLimits;
        }
        ApplyLimits(limits);
    }
}

void IPO::ApplyLimits(Limits limits)
{
    // Without a generator nothing happens, though the posted flag is already cleared by then;
    // limits are therefore to be set after the generator is installed.
    if (m_PathGenerator) {
        Motion::PathSettings const settings = m_Services.Path();
        m_PathGenerator->Init(settings.optimize, settings.slicingMs, m_IpoType != IPO_MAIN);
        m_PathGenerator->InitVelAcc(limits.jointVel.data(), limits.jointAcc.data(), limits.jointAccInc.data(),
                                    static_cast<double>(limits.cartVel), static_cast<double>(limits.cartAcc),
                                    static_cast<double>(limits.cartAccInc), limits.oriVel, limits.oriAcc,
                                    limits.oriAccInc);
    }
}

void IPO::WakePlannerIfMarked()
{
    // Keeps SetPathGenerator and the destructor from taking the generator away during the call,
    // without needing the step lock.
    std::lock_guard<std::mutex> const wake(m_GeneratorMutex);
    if (m_PathGenerator) {
        m_PathGenerator->WakeIfMarked();
    }
}

void IPO::ExpectPlanning()
{
    if (m_PathGenerator && m_IpoType != IPO_LOGIC) {
        m_PathGenerator->ExpectWork();
    }
}

void IPO::InitPathGen(PathGenType type, float smoothDistCart, float smoothDistJoint, int lookAhead,
                      std::shared_ptr<Motion::PlanningPool> pool)
{
    // The pool of the generator replaced lives until that generator is gone.
    std::shared_ptr<Motion::PlanningPool> const previous = std::exchange(m_PlanningPool, pool);
    // The generator gets a bare pointer; m_PlanningPool owns the pool for it. The local previous
    // is released on return, after the old generator has been destroyed inside this call.
    SetPathGenerator(CreatePathGenerator(type, smoothDistCart, smoothDistJoint, lookAhead, pool.get()));
}

void IPO::SetPathGenerator(std::unique_ptr<PathGenerator> generator)
{
    if (generator) {
        // Set before the generator is installed, so its first computation can already report. The
        // command and program are those current when the error arrives.
        generator->m_ErrorCallback = [this](std::string const& text) {
            RaiseEvent(IpoEvent::Error, m_CurrentCommand, m_ActiveProgram, text);
        };
    }
    std::unique_ptr<PathGenerator> previous;
    {
        std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
        if (generator) {
            generator->m_PathSettings = m_Services.pathSettings;
        }
        if (generator && m_IpoType != IPO_LOGIC) {
            // While the interpreter runs, the worker looks for work on its
            // own. The logic interpreter plans no path: its worker sleeps
            // until a computation wakes it (as any worker does while its
            // interpreter is stopped).
            generator->FollowRunState(&m_Running);
        }
        std::lock_guard<std::mutex> const wake(m_GeneratorMutex);
        previous = std::move(m_PathGenerator);
        m_PathGenerator = std::move(generator);
        ResetPath();
    }
    // Outside the step lock: the old generator waits for its computation,
    // whose error report may need the interpreter.
    previous.reset();
}

// --- Accessors -------------------------------------------------------------------------------

std::string IPO::GetName() const
{
    switch (m_IpoType) {
    case IPO_LOGIC:
        return "LogicIPO";
    case IPO_MOVETO:
        return "MoveToIPO";
    case IPO_MAIN:
    default:
        return "IPO";
    }
}

std::string IPO::getMainProgramFile()
{
    std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
    return ProgramFileName(0);
}

void IPO::CopyMainProgramFile(std::string& out)
{
    std::uint64_t const changes = m_ProgramListChanges.load(std::memory_order_acquire);
    // The remembered count starts with all bits set, a value the list's count does not reach, so
    // the first call gets past this test.
    if (changes == m_ProgramFileCopied) {
        return;
    }
    // Every change of the list holds the step lock: under it the list is
    // read as the step reads it. Only tried; while a client holds it, a
    // later call copies the name.
    std::unique_lock<std::recursive_mutex> const step(m_StepMutex, std::try_to_lock);
    if (!step.owns_lock()) {
        return;
    }
    // Read again now that the list cannot change: if it went from 4 to 5 since the first read, the
    // name of list 5 is remembered with 5.
    m_ProgramFileCopied = m_ProgramListChanges.load(std::memory_order_acquire);
    if (m_Programs.empty()) {
        out.clear();
    } else if (out != m_Programs[0].m_FileName) {
        out.assign(m_Programs[0].m_FileName);
    }
}

std::string IPO::getActiveProgramFile()
{
    std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
    return ProgramFileName(m_ActiveProgram);
}

std::vector<std::string> IPO::GetProgramFileNames() const
{
    std::uint64_t changes = 0;
    return GetProgramFileNames(changes);
}

std::vector<std::string> IPO::GetProgramFileNames(std::uint64_t& changes) const
{
    std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
    // Read under the lock that covers each bump, so names and count belong together; a caller can
    // compare it with ProgramListChanges() to see whether the names are out of date.
    changes = m_ProgramListChanges.load(std::memory_order_acquire);
    std::vector<std::string> names;
    names.reserve(m_Programs.size());
    for (RobotProgram const& program : m_Programs) {
        names.push_back(program.m_FileName);
    }
    return names;
}

int IPO::getActiveProgramCommandCount()
{
    std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
    // Copied once: another thread may change the index between the range check and its use.
    int const program = m_ActiveProgram;
    if (program < 0 || program >= static_cast<int>(m_Programs.size())) {
        return 0;
    }
    return static_cast<int>(m_Programs[static_cast<std::size_t>(program)].m_Commands.size());
}

int IPO::CycleActiveProgramCommandCount()
{
    std::uint64_t const changes = m_ProgramListChanges.load(std::memory_order_acquire);
    int const program = m_ActiveProgram;
    if (changes == m_CountedChanges && program == m_CountedProgram) {
        return m_CountedCommands;
    }
    // As CopyMainProgramFile: the list under the step lock it only tries;
    // the last answer stands while a client holds that lock.
    std::unique_lock<std::recursive_mutex> const step(m_StepMutex, std::try_to_lock);
    if (!step.owns_lock()) {
        return m_CountedCommands;
    }
    m_CountedChanges = m_ProgramListChanges.load(std::memory_order_acquire);
    // The index used for counting is the one remembered, even if m_ActiveProgram has moved on
    // since the first read. An index outside the list counts as 0 commands.
    m_CountedProgram = m_ActiveProgram;
    bool const listed = m_CountedProgram >= 0 && m_CountedProgram < static_cast<int>(m_Programs.size());
    m_CountedCommands =
        listed ? static_cast<int>(m_Programs[static_cast<std::size_t>(m_CountedProgram)].m_Commands.size()) : 0;
    return m_CountedCommands;
}

int IPO::getCurrentCommand() const
{
    return m_CurrentCommand;
}

int IPO::GetNrRobotJoints() const
{
    // Gives 0 without a generator or before it has a kinematic. The generator is read without a
    // lock, so this must not run while SetPathGenerator replaces it.
    return m_PathGenerator && m_PathGenerator->m_Kinematic ? m_PathGenerator->m_Kinematic->jointCount : 0;
}

int IPO::GetNrExternalJoints() const
{
    return m_PathGenerator && m_PathGenerator->m_Kinematic ? m_PathGenerator->m_Kinematic->externalAxisCount : 0;
}

void IPO::PrintCommands(int program)
{
    // The copy shares the commands, so they stay alive and the log is written without the list's
    // lock even if the list is replaced meanwhile.
    std::vector<std::shared_ptr<Command>> commands;
    {
        std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
        // at() throws std::out_of_range for an index outside the list; -1 becomes a huge
        // std::size_t and is caught the same way.
        commands = m_Programs.at(static_cast<std::size_t>(program)).m_Commands;
    }
    Log::addInfo("PrintCommands: ");
    for (auto const& command : commands) {
        Log::instance().addInternal(Logging::INFO, "IPO: cmd %s", command->ToString());
    }
}

int IPO::WriteXMLFile(int /*program*/, char* /*file*/)
{
    Log::addError("IPO: Writing program not implemented!");
    return 0;
}

} // namespace Corvane::Programs
