// Loading programs (synchronously or on the worker), deleting them, and
// starting at a command of a file.
#include "motion/IPO.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/Log.h"
#include "foundation/ResolveInside.h"
#include "motion/ProgramLoader.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

// --- Loading ---------------------------------------------------------------------------------------

Motion::IpoResult IPO::LoadProgramAsync(std::string const& file, bool quiet)
{
    std::promise<Motion::IpoResult> promise;
    std::future<Motion::IpoResult> answer = promise.get_future();
    try {
        StartBackgroundThread(
            [this, file, quiet, promise = std::make_shared<std::promise<Motion::IpoResult>>(std::move(promise))] {
                LoadProgramInvoke(file, quiet, std::move(*promise));
            });
    } catch (std::system_error const& e) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Could not start loader thread for %s: %s", file, e.what());
        return Motion::IpoResult::LoadInProgress;
    }
    return answer.get();
}

Motion::IpoResult IPO::LoadProgramSynchronous(std::string const& file, bool quiet)
{
    std::promise<Motion::IpoResult> promise;
    std::future<Motion::IpoResult> answer = promise.get_future();
    LoadProgramInvoke(file, quiet, std::move(promise));
    return answer.get();
}

Motion::LoaderSettings IPO::CopyLoaderSettings()
{
    Motion::LoaderSettings settings;
    settings.name = GetName();
    settings.announceLoaded = m_IpoType == IPO_MAIN;
    settings.logicProgram = m_IpoType == IPO_LOGIC;
    settings.maxPrograms = m_MaxPrograms;
    settings.elementContext = Programs::ElementContext{&m_JointOffset, &m_CartOffset};
    {
        std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
        settings.owner = m_Owner;
        settings.memory = m_Memory;
        settings.services = m_Services;
        if (m_PathGenerator && m_PathGenerator->m_Kinematic) {
            settings.robotJoints = m_PathGenerator->m_Kinematic->jointCount;
            settings.externalJoints = m_PathGenerator->m_Kinematic->externalAxisCount;
            std::array<std::array<float, 2>, 9> limits{};
            m_PathGenerator->m_Kinematic->GetMinMaxValues(limits);
            settings.softLimits = limits;
        }
        auto const events = m_Events.run;
        if (events) {
            settings.errorEvent = [this, events](int command, int program, std::string const& file,
                                                 std::string const& text) {
                events(*this, IpoEvent::Error, command, program, file, text);
            };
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

void IPO::LoadProgramInvoke(std::string file, bool quiet, std::promise<Motion::IpoResult> result)
{
    std::unique_lock<std::recursive_mutex> const load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::instance().addInternal(Logging::ERROR,
                                    "IPO: Tried to load program %s but another program is still being loaded", file);
        result.set_value(Motion::IpoResult::LoadInProgress);
        return;
    }
    if (file.find(' ') != std::string::npos) {
        Log::instance().addInternal(Logging::ERROR,
                                    "IPO: Cannot load \"%s\" program, whitespace in filename not allowed!", file);
        result.set_value(Motion::IpoResult::BlankInFileName);
        return;
    }
    if (m_IpoType == IPO_MAIN && m_Moving.load()) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Cannot load program %s: %s", file,
                                    Motion::ResultText(Motion::IpoResult::RobotMoving));
        result.set_value(Motion::IpoResult::RobotMoving);
        return;
    }
    // From here on an asynchronous caller has its answer.
    result.set_value(Motion::IpoResult::Ok);

    try {
        if (!m_Programs.empty()) {
            DeleteAll();
        }
        Motion::ProgramLoader loader(CopyLoaderSettings());
        Motion::LoadOutcome outcome = loader.Load(file, quiet);
        if (outcome.Succeeded()) {
            // The finished programs replace the (empty) list in one step.
            std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
            std::lock_guard<std::mutex> const guard(m_ProgramsMutex);
            m_Programs.swap(outcome.programs);
            m_MainProgramFile = file;
            m_ProgramListChanges.fetch_add(1, std::memory_order_release);
            m_LoadedPrograms.store(m_Programs.size(), std::memory_order_release);
            m_ActiveProgram = 0;
            m_CurrentCommand = -1;
        } else {
            DeleteAll();
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Loading program %s failed: %s", file, e.what());
        DeleteAll();
    }
}

Motion::IpoResult IPO::UnloadPrograms()
{
    if (m_IpoType == IPO_MAIN && m_Moving.load()) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Cannot unload the programs: %s",
                                    Motion::ResultText(Motion::IpoResult::RobotMoving));
        return Motion::IpoResult::RobotMoving;
    }
    DeleteAll();
    return Motion::IpoResult::Ok;
}

void IPO::DeleteAll()
{
    std::unique_lock<std::recursive_mutex> const load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::addError("IPO: Could not delete programs, another program is being loaded");
        return;
    }
    if (m_IpoType != IPO_MOVETO) {
        Log::addInfo("IPO:    Deleting All Programs");
    }
    std::vector<RobotProgram> deleted;
    {
        std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
        if (m_HaltKind != HaltKind::None) {
            // The programs go now: a halt under way ends here.
            CompleteHalt();
        }
        m_Running = false;
        CallRunStateCallback(false);
        m_CurrentCommand = -1;
        {
            std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
            deleted.swap(m_Programs);
            m_MainProgramFile.clear();
            m_ProgramListChanges.fetch_add(1, std::memory_order_release);
            m_LoadedPrograms.store(m_Programs.size(), std::memory_order_release);
        }
        m_ActiveProgram = 0;
    }
    deleted.clear();
    if (m_IpoType != IPO_MOVETO && m_Memory != nullptr) {
        m_Memory->Clear();
    }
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
    StartBackgroundThread([this, command] { StartAtInternal(0, command); });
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

} // namespace Corvane::Programs
