// Loading programs (synchronously or on the worker), deleting them, and
// starting at a command of a file.
#include "motion/IPO.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/CycleThread.h"
#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "foundation/StringUtils.h"
#include "foundation/ResolveInside.h"
#include "motion/ProgramLoader.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

// --- Loading ---------------------------------------------------------------------------------------

namespace {

// How long a client waits for the parse of an awaited load; a load still
// parsing then goes on and reports its end apart.
constexpr auto AWAITED_LOAD_CEILING = std::chrono::seconds(30);
// How long a change of the program list is handed to the stepping thread
// again while it finds a lock taken, and the pause between two hand-overs.
constexpr auto LIST_CHANGE_CEILING = std::chrono::seconds(5);
constexpr auto LIST_CHANGE_RETRY = std::chrono::microseconds(200);

} // namespace

std::optional<std::future<IPO::LoadAnswer>> IPO::StartLoader(std::string const& file, bool quiet, AnswerWhen when)
{
    std::promise<LoadAnswer> promise;
    std::future<LoadAnswer> answer = promise.get_future();
    try {
        StartBackgroundThread(
            [this, file, quiet, when, promise = std::make_shared<std::promise<LoadAnswer>>(std::move(promise))] {
                LoadProgramInvoke(file, quiet, when, std::move(*promise));
            });
    } catch (std::system_error const& e) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Could not start loader thread for %s: %s", file, e.what());
        return std::nullopt;
    }
    return answer;
}

Motion::IpoResult IPO::LoadProgramAsync(std::string const& file, bool quiet)
{
    std::optional<std::future<LoadAnswer>> answer = StartLoader(file, quiet, AnswerWhen::Accepted);
    return answer ? answer->get().result : Motion::IpoResult::LoadInProgress;
}

Motion::IpoResult IPO::LoadProgramSynchronous(std::string const& file, bool quiet, std::string* failure)
{
    LoadAnswer answer = RunLoad(file, quiet, nullptr);
    if (failure != nullptr) {
        *failure = std::move(answer.failure);
    }
    return answer.result;
}

Motion::IpoResult IPO::LoadProgramAwaited(std::string const& file, bool quiet, std::string* failure)
{
    std::optional<std::future<LoadAnswer>> answer = StartLoader(file, quiet, AnswerWhen::Parsed);
    if (!answer) {
        return Motion::IpoResult::LoadInProgress;
    }
    if (answer->wait_for(AWAITED_LOAD_CEILING) != std::future_status::ready) {
        return Motion::IpoResult::LoadContinues;
    }
    LoadAnswer outcome = answer->get();
    if (failure != nullptr) {
        *failure = std::move(outcome.failure);
    }
    return outcome.result;
}

Motion::LoaderSettings IPO::CopyLoaderSettings()
{
    Motion::LoaderSettings settings;
    settings.name = GetName();
    settings.announceLoaded = m_IpoType == IPO_MAIN;
    settings.logicProgram = m_IpoType == IPO_LOGIC;
    settings.maxPrograms = m_MaxPrograms;
    settings.maxCommands = m_MaxCommands;
    settings.ended = &m_BackgroundEnded;
    settings.elementContext = Programs::ElementContext{&m_JointOffset, &m_CartOffset};
    // Never the step lock: a client building a direct move or a load while
    // the cycle steps this interpreter keeps out of the cycle's way.
    {
        std::lock_guard<std::mutex> const setup(m_SetupMutex);
        settings.owner = m_Owner;
        settings.memory = m_Memory;
        settings.services = m_Services;
        auto const events = m_Events.run;
        if (events) {
            settings.errorEvent = [this, events](int command, int program, std::string const& file,
                                                 std::string const& text) {
                events(*this, IpoEvent::Error, command, program, file, text);
            };
        }
    }
    {
        std::lock_guard<std::mutex> const generator(m_GeneratorMutex);
        if (m_PathGenerator && m_PathGenerator->m_Kinematic) {
            settings.robotJoints = m_PathGenerator->m_Kinematic->jointCount;
            settings.externalJoints = m_PathGenerator->m_Kinematic->externalAxisCount;
            std::array<std::array<float, 2>, 9> limits{};
            m_PathGenerator->m_Kinematic->GetMinMaxValues(limits);
            settings.softLimits = limits;
        }
    }
    {
        std::lock_guard<std::mutex> const guard(m_SettingsMutex);
        settings.cartVelocityMax = m_CartVelocityMax;
        settings.jointVelocityMax = m_JointVelocityMax;
        settings.velocitySetting = m_VelocitySetting;
        settings.ignoreConsistencyCheck = m_IgnoreConsistencyCheck;
    }
    if (!settings.ignoreConsistencyCheck) {
        settings.identity = settings.services.Identity();
    }
    return settings;
}

void IPO::LoadProgramInvoke(std::string const& file, bool quiet, AnswerWhen when, std::promise<LoadAnswer> answer)
{
    bool answered = false;
    std::promise<LoadAnswer>* const early = when == AnswerWhen::Accepted ? &answer : nullptr;
    // A refusal, and an answer after the parse, are given once the load has
    // let go of the loader: a caller's next load is never refused by this one.
    LoadAnswer outcome = RunLoad(file, quiet, early, &answered);
    if (!answered) {
        answer.set_value(std::move(outcome));
    }
}

IPO::LoadAnswer IPO::RunLoad(std::string const& file, bool quiet, std::promise<LoadAnswer>* early, bool* answered)
{
    std::unique_lock<std::recursive_mutex> const load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::instance().addInternal(Logging::ERROR,
                                    "IPO: Tried to load program %s but another program is still being loaded", file);
        return {Motion::IpoResult::LoadInProgress, "another program is still being loaded"};
    }
    // What the control cycle looks at in place of the lock.
    struct Loading {
        IPO& ipo;
        bool const outer;
        explicit Loading(IPO& owner) : ipo(owner), outer(!owner.m_LoadUnderWay.load())
        {
            if (outer) {
                ipo.m_LoaderThread.store(std::this_thread::get_id());
                ipo.m_LoadUnderWay.store(true);
            }
        }
        ~Loading()
        {
            if (outer) {
                ipo.m_LoadUnderWay.store(false);
            }
        }
        Loading(Loading const&) = delete;
        Loading& operator=(Loading const&) = delete;
    } const loading(*this);
    if (file.find(' ') != std::string::npos) {
        Log::instance().addInternal(Logging::ERROR,
                                    "IPO: Cannot load \"%s\" program, whitespace in filename not allowed!", file);
        return {Motion::IpoResult::BlankInFileName, Motion::ResultText(Motion::IpoResult::BlankInFileName)};
    }
    if (m_IpoType == IPO_MAIN && m_Moving.load()) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Cannot load program %s: %s", file,
                                    Motion::ResultText(Motion::IpoResult::RobotMoving));
        return {Motion::IpoResult::RobotMoving, Motion::ResultText(Motion::IpoResult::RobotMoving)};
    }
    if (early != nullptr) {
        // From here on an asynchronous caller has its answer.
        early->set_value({Motion::IpoResult::Ok, {}});
        *answered = true;
    }

    try {
        if (HasProgramsLoaded()) {
            DeleteAll();
        }
        Motion::ProgramLoader loader(CopyLoaderSettings());
        Motion::LoadOutcome outcome = loader.Load(file, quiet);
        if (outcome.Succeeded()) {
            // The finished programs replace the (empty) list in one step,
            // between two steps of the interpreter.
            std::string name = file;
            ListChange change;
            change.replace = true;
            change.programs = &outcome.programs;
            change.file = &name;
            if (ChangeProgramList(change) == Motion::IpoResult::Ok) {
                return {Motion::IpoResult::Ok, {}};
            }
            Log::instance().addInternal(Logging::ERROR, "IPO: Loading program %s failed: %s", file,
                                        Motion::ResultText(change.result));
            return {Motion::IpoResult::LoadFailed, Motion::ResultText(change.result)};
        }
        DeleteAll();
        return {Motion::IpoResult::LoadFailed, std::move(outcome.failure)};
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Loading program %s failed: %s", file, e.what());
        DeleteAll();
        return {Motion::IpoResult::LoadFailed, e.what()};
    }
}

Motion::IpoResult IPO::UnloadPrograms()
{
    if (m_IpoType == IPO_MAIN && m_Moving.load()) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Cannot unload the programs: %s",
                                    Motion::ResultText(Motion::IpoResult::RobotMoving));
        return Motion::IpoResult::RobotMoving;
    }
    return DeleteAll();
}

bool IPO::LoadedElsewhere() const
{
    return m_LoadUnderWay.load() && m_LoaderThread.load() != std::this_thread::get_id();
}

Motion::IpoResult IPO::DeleteAll()
{
    // The control cycle never takes the load lock: it looks at the flag a
    // load sets while it holds it.
    bool const cycle = Foundation::CycleThread::IsCurrent();
    std::unique_lock<std::recursive_mutex> load(m_LoadMutex, std::defer_lock);
    if (cycle ? LoadedElsewhere() : !load.try_lock()) {
        Log::addError("IPO: Could not delete programs, another program is being loaded");
        return Motion::IpoResult::LoadInProgress;
    }
    if (m_Running && m_Moving.load()) {
        // The path the robot follows (or comes to rest along) would end in
        // one cycle: stop it first.
        Log::instance().addInternal(Logging::ERROR, "%s: Could not delete programs: %s", GetName(),
                                    Motion::ResultText(Motion::IpoResult::RobotMoving));
        return Motion::IpoResult::RobotMoving;
    }
    if (m_IpoType != IPO_MOVETO) {
        Log::addInfo("IPO:    Deleting All Programs");
    }
    std::vector<RobotProgram> deleted;
    std::string file;
    ListChange change;
    change.programs = &deleted;
    change.file = &file;
    Motion::IpoResult const result = ChangeProgramList(change);
    if (result == Motion::IpoResult::RobotMoving) {
        Log::instance().addInternal(Logging::ERROR, "%s: Could not delete programs: %s", GetName(),
                                    Motion::ResultText(result));
    }
    if (result != Motion::IpoResult::Ok) {
        return result;
    }
    // Freed here, off the step.
    deleted.clear();
    if (m_IpoType != IPO_MOVETO && m_Memory != nullptr) {
        m_Memory->Clear();
    }
    return Motion::IpoResult::Ok;
}

bool IPO::BetweenSteps(void (*call)(void*), void* argument)
{
    return m_StepHandOver && m_StepHandOver(call, argument);
}

bool IPO::HandToStepper(void (*call)(void*), void* argument, bool const& applied)
{
    if (!m_StepHandOver) {
        return false;
    }
    // On the cycle's own thread it runs at once: one try.
    bool const once = Foundation::CycleThread::IsCurrent();
    auto const deadline = std::chrono::steady_clock::now() + LIST_CHANGE_CEILING;
    while (BetweenSteps(call, argument) && !applied && !once && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(LIST_CHANGE_RETRY);
    }
    return applied || once;
}

void IPO::ApplyBetweenSteps(void (*apply)(void* argument, bool onStepper), void* argument, bool const& applied)
{
    // The stepping thread only tries the step lock; a run that found it
    // taken is handed again.
    struct Context {
        IPO* ipo;
        void (*apply)(void*, bool);
        void* argument;
    } context{this, apply, argument};
    auto const call = [](void* a) {
        auto* const c = static_cast<Context*>(a);
        std::unique_lock<std::recursive_mutex> const step(c->ipo->m_StepMutex, std::try_to_lock);
        if (step.owns_lock()) {
            c->apply(c->argument, true);
        }
    };
    if (HandToStepper(call, &context, applied)) {
        return;
    }
    // No hand-over, or no stepping thread took it (the cycle stopped).
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    apply(argument, false);
}

Motion::IpoResult IPO::ChangeProgramList(ListChange& change)
{
    // The stepping thread swaps the list in, trying the list's lock too.
    struct Context {
        IPO* ipo;
        ListChange* change;
    } context{this, &change};
    ApplyBetweenSteps(
        [](void* argument, bool onStepper) {
            auto* const c = static_cast<Context*>(argument);
            c->ipo->ApplyListChange(*c->change, onStepper);
        },
        &context, change.applied);
    return change.result;
}

void IPO::ApplyListChange(ListChange& change, bool tryOnly)
{
    if (!change.replace) {
        if (m_Running && m_Moving.load()) {
            change.applied = true;
            change.result = Motion::IpoResult::RobotMoving;
            return;
        }
        if (m_HaltKind != HaltKind::None) {
            // The programs go now: a halt under way ends here.
            CompleteHalt();
        }
        m_Running = false;
        CallRunStateCallback(false);
        m_CurrentCommand = -1;
    }
    std::unique_lock<std::mutex> programs(m_ProgramsMutex, std::defer_lock);
    if (!tryOnly) {
        programs.lock();
    } else if (!programs.try_lock()) {
        // A reader holds the list: the change is handed again (the stop
        // above is done and stays done).
        return;
    }
    m_Programs.swap(*change.programs);
    m_MainProgramFile.swap(*change.file);
    m_ProgramListChanges.fetch_add(1, std::memory_order_release);
    m_LoadedPrograms.store(m_Programs.size(), std::memory_order_release);
    programs.unlock();
    m_ActiveProgram = 0;
    m_CurrentCommand = -1;
    change.applied = true;
    change.result = Motion::IpoResult::Ok;
}

Motion::IpoResult IPO::StartAt(std::string const& file, int command)
{
    Log::instance().addInternal(Logging::INFO, "Start at command requested: program '%s', command %d", file, command);
    auto refuseRunning = [] {
        Log::addError("Can not set start command while program is running");
        return Motion::IpoResult::ProgramRunning;
    };
    if (m_Running) {
        return refuseRunning();
    }
    {
        // Waits for a load in progress, then looks among the loaded programs.
        std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
        int found = -1;
        for (std::size_t i = 0; i < m_Programs.size(); ++i) {
            if (m_Programs[i].m_FileName == file) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found >= 0) {
            return StartAtInternal(found, command);
        }
    }
    if (m_Running) {
        return refuseRunning();
    }
    if (LoadProgramAsync(file, true) != Motion::IpoResult::Ok) {
        return Motion::IpoResult::LoadRefused;
    }
    // Waits for the loader, which holds m_LoadMutex already.
    try {
        StartBackgroundThread([this, command] { StartAtInternal(0, command); });
    } catch (std::system_error const& e) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Could not start at command %d of %s: %s", command, file,
                                    e.what());
        return Motion::IpoResult::LoadRefused;
    }
    return Motion::IpoResult::Ok;
}

Motion::IpoResult IPO::StartAtInternal(int program, int command)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    if (m_Programs.empty()) {
        Log::addError("could not set start command, program not loaded");
        return Motion::IpoResult::NoProgram;
    }
    // A Start between the caller's check and these locks: the running
    // program keeps its place.
    if (m_Running) {
        Log::addError("Can not set start command while program is running");
        return Motion::IpoResult::ProgramRunning;
    }
    if (m_CurrentCommand == -1) {
        // Straight into the paused state, with the events of a start and a
        // pause: the control cycle never sees this interpreter running here.
        BeginRun();
        EnterPause(USER);
    }
    bool const validProgram = program >= 0 && program < static_cast<int>(m_Programs.size());
    if (validProgram && program != m_ActiveProgram) {
        RobotProgram& selected = m_Programs[static_cast<std::size_t>(program)];
        selected.m_ParentProgram = 0;
        selected.m_ReturnCommand = Command::RESULT_END;
        m_ActiveProgram = program;
    }
    if (validProgram && command >= 0 &&
        command < static_cast<int>(m_Programs[static_cast<std::size_t>(program)].m_Commands.size())) {
        m_CurrentCommand = command;
        // The resume plans the chosen command afresh.
        ResetPath();
        return Motion::IpoResult::Ok;
    }
    char const* const text = "Could not set start command, command index is not in program";
    Log::addError(text);
    // The step lock is held here: the stop is applied at once.
    ApplyStop(ERROR, text);
    return Motion::IpoResult::Ok;
}

Motion::IpoResult IPO::DeleteProgramFile(std::string const& file)
{
    std::string const failure = std::string(Motion::ResultText(Motion::IpoResult::NotDeleted)) + " " + file;
    // Only a regular file inside the program directory, whatever links the
    // name runs through; a directory is never a program.
    auto const target =
        Foundation::ResolveInside(m_Services.directories.Programs(), file, Foundation::PathKind::RegularFile);
    std::error_code error;
    if (!target || !std::filesystem::remove(target.path, error) || error) {
        Log::addError(failure);
        OperatorMessage(failure);
        return Motion::IpoResult::NotDeleted;
    }
    std::string const done = "Deleted program " + file;
    Log::addInfo(done);
    OperatorMessage(done);
    return Motion::IpoResult::Ok;
}

// --- Opening a program as the operator's browser does ----------------------------------------

Motion::IpoResult IPO::OpenProgram(std::string const& name, std::string* failure)
{
    // A client's name: every line shows it escaped.
    std::string const shown = StringUtils::ForLog(name, 1024);
    if (name.find("..") != std::string::npos) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Program file %s is outside the program directory!", shown);
        return Motion::IpoResult::OutsideProgramDirectory;
    }
    if (m_IpoType == IPO_MAIN && m_Moving.load()) {
        // Stopping at once would drop the path at speed.
        Log::instance().addInternal(Logging::ERROR, "IPO: Cannot load program %s: %s", shown,
                                    Motion::ResultText(Motion::IpoResult::RobotMoving));
        return Motion::IpoResult::RobotMoving;
    }
    Log::instance().addInternal(Logging::INFO, "IPO: Loading program %s", shown);
    StopAtOnce(USER, "");
    DeleteAll();
    OffsetReset();
    return failure != nullptr ? LoadProgramAwaited(name, false, failure) : LoadProgramAsync(name, false);
}

} // namespace Corvane::Programs
