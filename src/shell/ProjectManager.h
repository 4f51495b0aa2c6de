#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "shell/ProjectTarget.h"
#include "shell/ProjectValues.h"

namespace Corvane {

class ProcessState;

// The project file: read once at start-up, saved back when its settings
// change.
//
// Saving is deferred: every change asks for a save (QueueUpdateProjectFile)
// and the main loop calls UpdateConfiguration regularly, which saves once
// no request has come for LAST_REQUEST_LIMIT, or at the latest once the
// oldest unsaved request is older than FIRST_REQUEST_LIMIT; a forced call
// saves at once what is pending. A save re-reads the file, changes only
// what the controller owns and replaces the file as a whole. A save that
// fails keeps its request pending and is tried again RETRY_DELAY later; a
// file that cannot be read (no descriptor left, say) is such a failure,
// only a file that reads but does not parse is a serious failure.
//
// Threads: requests and setters come from any thread. The request times
// and the values are each guarded by a short lock of their own; the save
// runs under m_SaveLock, which a non-forced call only tries (the main loop
// never waits for a save) and a forced call waits for (so a shutdown's save
// never leaves before the file is written).
class ProjectManager {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    static constexpr std::chrono::seconds FIRST_REQUEST_LIMIT{15};
    static constexpr std::chrono::seconds LAST_REQUEST_LIMIT{3};
    // Waited before a save reads the file.
    static constexpr std::chrono::milliseconds SAVE_DELAY{100};
    // After a failed save the next non-forced attempt waits this long, so a
    // lasting failure (no descriptors, a full disk) is retried without
    // filling the log on every main-loop pass.
    static constexpr std::chrono::seconds RETRY_DELAY{3};

    // What UpdateConfiguration did.
    enum class SaveResult {
        Saved,
        NothingPending,
        NotDue,  // requests are pending, but not settled yet
        Busy,    // another save runs (non-forced calls only)
        NotRead, // the project was not read completely at start-up: never saved
        Failed,  // the save failed; the request stays pending and is retried
    };

    // Results of UpdateProjectFile.
    enum UpdateResult : int {
        UPDATE_SAVED = 0,
        UPDATE_NOT_PARSED = 1, // the file on disk is no valid XML
        UPDATE_NO_ROOT = 2,    // it has no ProjectFile root
        UPDATE_FAILED = 3,     // reading, editing or replacing the file failed
    };

    // path is relative to root, the controller's base directory
    // ("Data/Projects/" + the project file name). A failed read or a corrupt
    // file puts process into the serious-failure state; process must
    // outlive the manager. Empty clock and sleep: the steady clock and a
    // real sleep.
    ProjectManager(ProcessState& process, std::filesystem::path root, std::string path, Clock clock = {},
                   Sleep sleep = {});

    // Reads the project file and configures the process (Shell::ReadResult:
    // 0 when the whole file was read). Any other result has set the
    // serious-failure state; the project is then never saved.
    int ReadProjectFile(Shell::ProjectTarget& target);

    // Records a save request; cheap and safe from any thread.
    void QueueUpdateProjectFile();
    // Saves when due, or at once when forced and a request is pending.
    SaveResult UpdateConfiguration(Shell::ProjectTarget const& target, bool force);
    // Re-reads the file, writes the current settings into it and replaces
    // it. Runs under the save lock (UpdateConfiguration takes it).
    UpdateResult UpdateProjectFile(Shell::ProjectTarget const& target);
    // The same; failure receives why the save failed.
    UpdateResult UpdateProjectFile(Shell::ProjectTarget const& target, std::string& failure);
    // True once after each save; cleared by the call.
    bool IsProjectFileUpdateNotificationScheduled();
    // True while a save request waits.
    bool IsSavePending() const;
    // True once the project file was read completely at start-up (only
    // then is it ever saved).
    bool IsReadComplete() const { return m_ReadComplete.load(); }
    // Why the latest save failed; empty when it succeeded (or none ran).
    std::string LastSaveError() const;

    // The text of an XML library error; true only for success.
    static bool TranslateXmlError(tinyxml2::XMLError error, std::string& text);

    // Names by channel: the first min(size, channels) names are taken, the
    // rest emptied. Each setter below queues a save when it changes a value.
    void SetInputNames(std::vector<std::string> const& names);
    void SetOutputNames(std::vector<std::string> const& names);
    void SetGSigNames(std::vector<std::string> const& names);
    // Stores the plate with each minimum below its maximum.
    void SetGroundPlate(double x1, double x2, double y1, double y2);
    void SetRobotName(std::string const& name);
    void SetConfigAuthor(std::string const& author);
    void SetShowGripperButtons(bool show);
    void SetModbusServerEnabled(bool enabled);

    // A copy of the project's own values.
    Shell::ProjectValues GetValues() const;
    // The path the manager was created with.
    std::string const& GetRelativePath() const { return m_Path; }
    // The project file's absolute path once ReadProjectFile has run.
    std::filesystem::path GetProjectFilePath() const;

private:
    struct PendingRequest {
        std::chrono::steady_clock::time_point first;
        std::chrono::steady_clock::time_point latest;
    };

    ProcessState& m_Process;
    std::filesystem::path const m_Root;
    std::string const m_Path;
    std::filesystem::path m_AbsolutePath;
    Clock m_Clock;
    Sleep m_Sleep;

    mutable std::mutex m_RequestLock;
    std::optional<PendingRequest> m_Pending;
    // After a failed save: no non-forced attempt before this time.
    std::optional<std::chrono::steady_clock::time_point> m_RetryAt;
    // Consecutive failed saves; m_RequestLock guards both.
    int m_FailedSaves = 0;
    std::string m_LastSaveError;

    mutable std::mutex m_ValuesLock;
    Shell::ProjectValues m_Values;

    std::mutex m_SaveLock;
    std::atomic<bool> m_ReadComplete{false};
    std::atomic<bool> m_UpdateNotification{false};
};

} // namespace Corvane
