/*
 * Loads the project file and later saves changed settings back into it. ReadProjectFile fixes the
 * path, parses the file and lets the reader fill the target and the stored values. The setters
 * change a value and queue a request; UpdateConfiguration checks whether that request is due,
 * parses the file again, has the writer edit it and replaces it on disk. A failed save puts its
 * request back and delays the next attempt. Separate locks guard the values with the path, the
 * request with its retry data, and the running save, so no file work is done while values or
 * requests are locked.
 */
#include "shell/ProjectManager.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <exception>
#include <stdexcept>
#include <thread>

#include "shell/ProjectFileReader.h"
#include "shell/ProjectFileWriter.h"
#include "shell/ProjectXml.h"
#include "foundation/FileReplace.h"
#include "foundation/Log.h"
#include "robotmaster/ProcessState.h"

namespace Corvane {

using Shell::ReadResult;

namespace {

// Stores the first min(names, slots) names and empties the other slots.
template <std::size_t N> void AssignNames(std::array<std::string, N>& slots, std::vector<std::string> const& names)
{
    // Runs over all slots, so a list replaces the earlier one as a whole: with four slots, two
    // names fill the first two and clear the others, and a fifth name would be ignored.
    for (std::size_t i = 0; i < N; ++i) {
        slots[i] = i < names.size() ? names[i] : std::string();
    }
}

// Why a file replacement failed, in words.
std::string ReplaceFailureText(FileReplace::Result const& result)
{
    switch (result.failed) {
    case FileReplace::Step::Open:
    case FileReplace::Step::Write:
        return "Could not write temporary file: " + result.error.message();
    case FileReplace::Step::Rename:
        return "Could not move temporary project file: " + result.error.message();
    // UpdateProjectFile treats a failed directory flush as a warning and does not ask for its
    // text, so the plain system message is enough here.
    case FileReplace::Step::SyncDirectory:
    case FileReplace::Step::None:
        break;
    }
    return result.error.message();
}

} // namespace

// An empty clock or sleep function is replaced by the real one. The steady clock does not jump
// when the system time is set, so the save delays keep their length.
ProjectManager::ProjectManager(ProcessState& process, std::filesystem::path root, std::string path, Clock clock,
                               Sleep sleep)
    : m_Process(process), m_Root(std::move(root)), m_Path(std::move(path)),
      m_Clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_Sleep(sleep ? std::move(sleep) : Sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }))
{
}

// Returns READ_OK or the reason for the failure, which has then also been reported to the process
// state. If the file cannot be loaded or has no ProjectFile root, the stored values stay as they
// were.
int ProjectManager::ReadProjectFile(Shell::ProjectTarget& target)
{
    using Shell::ProjectFileReader;
    // Cleared first, so that every early return below leaves UpdateConfiguration blocked until a
    // later reading succeeds.
    m_ReadComplete = false;
    if (m_Path.empty()) {
        return ProjectFileReader::Fail(m_Process, Shell::READ_FILE_NOT_FOUND, Logging::FATAL, "Project: empty project file name",
                                       "4 project file not found");
    }
    // The name must be relative to m_Root: joining a path with one that starts with '/' would drop
    // m_Root altogether. The colon test covers drive letters such as "C:" and refuses a colon
    // anywhere else in the name too.
    if (m_Path.front() == '/' || m_Path.find(':') != std::string::npos) {
        return ProjectFileReader::Fail(m_Process, Shell::READ_FILE_NOT_FOUND, Logging::ERROR,
                                       "Project: no or absolute path to project file given!",
                                       "4 invalid project file name");
    }
    std::filesystem::path const absolute = m_Root / m_Path;
    {
        // Stored before the file is loaded, so the path is known even if loading fails. It shares
        // the lock of the values.
        std::lock_guard<std::mutex> const lock(m_ValuesLock);
        m_AbsolutePath = absolute;
    }

    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLError const error = document.LoadFile(absolute.c_str());
    // These three mean that the file could not be read at all; any other error means that its
    // content is not well-formed.
    if (error == tinyxml2::XML_ERROR_FILE_NOT_FOUND || error == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED ||
        error == tinyxml2::XML_ERROR_FILE_READ_ERROR) {
        return ProjectFileReader::Fail(m_Process, Shell::READ_FILE_NOT_FOUND, Logging::FATAL,
                                       "Project: Could not find project file " + absolute.string(),
                                       "4 project file not found");
    }
    if (error != tinyxml2::XML_SUCCESS) {
        return ProjectFileReader::Fail(m_Process, Shell::READ_NOT_VALID, Logging::FATAL,
                                       "Project: Could not parse xml project file correctly: " + absolute.string(),
                                       "5 .prj not valid");
    }
    tinyxml2::XMLElement const* root = document.FirstChildElement("ProjectFile");
    if (root == nullptr) {
        return ProjectFileReader::Fail(m_Process, Shell::READ_NO_PROJECT_FILE, Logging::FATAL,
                                       "Project: Line \"ProjectFile\" not found in project file!",
                                       "6 .prj file not complete");
    }

    // The reader works on a copy: the target it calls may call back into
    // this manager.
    Shell::ProjectValues values = GetValues();
    ReadResult const result = ProjectFileReader(target, values, m_Process, m_Root).Read(*root);
    {
        // Stored after a failed reading as well, since what was read before the failure stays in
        // effect.
        std::lock_guard<std::mutex> const lock(m_ValuesLock);
        m_Values = std::move(values);
    }
    // Anything but a full reading keeps UpdateConfiguration from writing to the file.
    m_ReadComplete = result == Shell::READ_OK;
    return result;
}

// Records that something has changed; the saving itself is left to UpdateConfiguration. Requests
// at 0, 2 and 5 seconds merge into one with first = 0 and latest = 5.
void ProjectManager::QueueUpdateProjectFile()
{
    auto const now = m_Clock();
    std::lock_guard<std::mutex> const lock(m_RequestLock);
    if (m_Pending) {
        m_Pending->latest = now;
    } else {
        m_Pending = PendingRequest{now, now};
    }
}

// Saves the pending changes if they are due. With force it waits for a running save and skips both
// time checks, but it still needs a pending request and a completely read file.
ProjectManager::SaveResult ProjectManager::UpdateConfiguration(Shell::ProjectTarget const& target, bool force)
{
    auto const now = m_Clock();
    std::unique_lock<std::mutex> save(m_SaveLock, std::defer_lock);
    if (force) {
        // A forced call blocks here until the other save is done; an unforced one gives up at once
        // and returns Busy.
        save.lock();
    } else if (!save.try_lock()) {
        return SaveResult::Busy;
    }

    PendingRequest taken;
    {
        std::lock_guard<std::mutex> const lock(m_RequestLock);
        if (!m_Pending) {
            return SaveResult::NothingPending;
        }
        // Waits while both times are within their limits. After a burst of changes the save comes
        // once latest is old enough; if changes keep arriving, latest stays fresh, but first ages
        // and ends the wait.
        if (!force && now - m_Pending->first <= FIRST_REQUEST_LIMIT && now - m_Pending->latest <= LAST_REQUEST_LIMIT) {
            return SaveResult::NotDue;
        }
        // After a failed attempt the request is usually long overdue, so without this check every
        // call would try again at once.
        if (!force && m_RetryAt && now < *m_RetryAt) {
            return SaveResult::NotDue;
        }
        // The request stays pending in this case, as it does in the two NotDue cases.
        if (!m_ReadComplete) {
            // Writing the settings of a half-configured controller would
            // overwrite the file, perhaps one a client has just repaired.
            if (force) {
                // Unforced calls return without a message, which would otherwise be repeated at
                // each call once the request is due.
                Log::addWarn("ProjectManager: The project file was not read completely at start-up and is not saved");
            }
            return SaveResult::NotRead;
        }
        // Taken out before the file is written. A change that arrives during the save then queues
        // a new request; clearing the request afterwards would lose it.
        taken = *m_Pending;
        m_Pending.reset();
    }

    std::string failure;
    UpdateResult const result = UpdateProjectFile(target, failure);
    if (result != UPDATE_SAVED) {
        // The change is not lost: it stays pending for the next attempt.
        std::lock_guard<std::mutex> const lock(m_RequestLock);
        // A new request came in during the failed save. The merged one spans both: {0, 5} taken
        // and {8, 8} queued give {0, 8}, so the older change keeps its age.
        if (m_Pending) {
            m_Pending->first = std::min(m_Pending->first, taken.first);
            m_Pending->latest = std::max(m_Pending->latest, taken.latest);
        } else {
            m_Pending = taken;
        }
        // Counted from the end of the attempt, not from now, because the save itself sleeps and
        // works on files.
        m_RetryAt = m_Clock() + RETRY_DELAY;
        ++m_FailedSaves;
        m_LastSaveError = std::move(failure);
        return SaveResult::Failed;
    }
    int failed = 0;
    {
        std::lock_guard<std::mutex> const lock(m_RequestLock);
        // Reads the count and resets it in one step; the message follows after the lock is
        // released.
        failed = std::exchange(m_FailedSaves, 0);
        m_RetryAt.reset();
        m_LastSaveError.clear();
    }
    if (failed > 0) {
        Log::instance().addInternal(Logging::INFO, "ProjectManager: Project file saved after %d failed attempts",
                                    failed);
    }
    // Set after a successful save and cleared by the first query for it.
    m_UpdateNotification = true;
    return SaveResult::Saved;
}

// Gives the reason of the latest failed save, or an empty text once a later one has succeeded. It
// is a copy, made under the lock because a save may change the text meanwhile.
std::string ProjectManager::LastSaveError() const
{
    std::lock_guard<std::mutex> const lock(m_RequestLock);
    return m_LastSaveError;
}

// Saves at once without looking at the pending request. The failure text is dropped, but the
// failure has been logged.
ProjectManager::UpdateResult ProjectManager::UpdateProjectFile(Shell::ProjectTarget const& target)
{
    std::string failure;
    return UpdateProjectFile(target, failure);
}

// Parses the file afresh and changes only what the writer owns, so other edits made on disk since
// start-up are kept. When the result is not UPDATE_SAVED, failure holds the reason.
ProjectManager::UpdateResult ProjectManager::UpdateProjectFile(Shell::ProjectTarget const& target, std::string& failure)
{
    // Blocks the calling thread. The values are copied after the delay, so changes made during it
    // are already part of this save.
    m_Sleep(SAVE_DELAY);
    std::filesystem::path const path = GetProjectFilePath();
    std::string const pathText = path.string();

    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // The library reports every failed open as "file not found"; errno
    // tells a missing file from a process out of descriptors.
    errno = 0;
    tinyxml2::XMLError const error = document.LoadFile(path.c_str());
    // Copied at once, since later library calls may change errno.
    int const readErrno = errno;
    if (error == tinyxml2::XML_ERROR_FILE_NOT_FOUND || error == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED ||
        error == tinyxml2::XML_ERROR_FILE_READ_ERROR) {
        // A file that cannot be read now is not corrupt: the save is tried
        // again later and the controller keeps running.
        failure = "Could not read project file: " +
            (readErrno != 0 ? std::generic_category().message(readErrno) : std::string("file not found"));
        Log::instance().addInternal(Logging::ERROR, "ProjectManager: %s (%s), the save is retried", failure,
                                    pathText);
        return UPDATE_FAILED;
    }
    // Unlike an unreadable file, a malformed one puts the process into the serious-failure state.
    // The file itself is left untouched.
    if (error != tinyxml2::XML_SUCCESS) {
        std::string text;
        TranslateXmlError(error, text);
        failure = "Could not parse project file: " + text;
        Log::addFatal("Updating project: Could not parse project file '" + pathText + "' correctly: " + text);
        m_Process.EnterSeriousFailure("10 .prj file corrupt");
        return UPDATE_NOT_PARSED;
    }
    tinyxml2::XMLElement* root = document.FirstChildElement("ProjectFile");
    if (root == nullptr) {
        failure = "Line ProjectFile not found in project file";
        Log::addFatal("ProjectManager: Line ProjectFile not found in project file!");
        m_Process.EnterSeriousFailure("11 .prj file corrupt");
        return UPDATE_NO_ROOT;
    }

    // Exceptions from copying, editing, printing and replacing all end in the handler below, which
    // makes them a failed save that can be retried.
    try {
        Shell::ProjectValues const values = GetValues();
        Shell::ProjectFileWriter(target, values).Apply(*root);
        // The whole text is ready before the replacement starts, so an exception up to this point
        // leaves the file on disk as it was.
        std::string const text = Shell::ProjectXml::Print(document);
        FileReplace::Result const written = FileReplace::Write(path, text);
        if (written.failed == FileReplace::Step::SyncDirectory) {
            // The new file is in place; only its directory entry may not
            // have reached the disk yet.
            Log::instance().addInternal(Logging::WARN, "ProjectManager: Could not flush the directory of %s: %s",
                                        pathText, written.error.message());
        } else if (!written) {
            // Thrown to reach the handler below, which logs the failure and stores its text in one
            // place.
            throw std::runtime_error(ReplaceFailureText(written));
        }
    } catch (std::exception const& e) {
        failure = e.what();
        Log::addError(std::string("ProjectManager: Error while updating project file: ") + e.what());
        return UPDATE_FAILED;
    }
    Log::instance().addInternal(Logging::INFO, "ProjectManager: Project file %s updated", pathText);
    return UPDATE_SAVED;
}

// Reads and clears the flag in one atomic step: each notification is reported to one caller, and
// two saves between two queries give a single true.
bool ProjectManager::IsProjectFileUpdateNotificationScheduled() { return m_UpdateNotification.exchange(false); }

// False while UpdateConfiguration is writing, because the request has been taken out by then; true
// again if that save fails.
bool ProjectManager::IsSavePending() const
{
    std::lock_guard<std::mutex> const lock(m_RequestLock);
    return m_Pending.has_value();
}

// Sets text in every case and returns true for success alone, for which the text is empty.
bool ProjectManager::TranslateXmlError(tinyxml2::XMLError error, std::string& text)
{
    // By the library's names, not its numbers, which differ between its
    // releases.
    switch (error) {
    case tinyxml2::XML_SUCCESS:
        text.clear();
        return true;
    case tinyxml2::XML_NO_ATTRIBUTE:
        text = "no attribute";
        break;
    case tinyxml2::XML_WRONG_ATTRIBUTE_TYPE:
        text = "wrong attribute type";
        break;
    case tinyxml2::XML_ERROR_FILE_NOT_FOUND:
        text = "file not found";
        break;
    case tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED:
        text = "file could not be opened";
        break;
    case tinyxml2::XML_ERROR_FILE_READ_ERROR:
        text = "file read error";
        break;
    case tinyxml2::XML_ERROR_PARSING_ELEMENT:
        text = "error parsing element";
        break;
    case tinyxml2::XML_ERROR_PARSING_ATTRIBUTE:
        text = "error parsing attribute";
        break;
    case tinyxml2::XML_ERROR_PARSING_TEXT:
        text = "error parsing text";
        break;
    case tinyxml2::XML_ERROR_PARSING_CDATA:
        text = "error parsing data";
        break;
    case tinyxml2::XML_ERROR_PARSING_COMMENT:
        text = "error parsing comment";
        break;
    case tinyxml2::XML_ERROR_PARSING_DECLARATION:
        text = "error parsing declaration";
        break;
    case tinyxml2::XML_ERROR_PARSING_UNKNOWN:
        text = "error parsing unknown";
        break;
    case tinyxml2::XML_ERROR_EMPTY_DOCUMENT:
        text = "empty document";
        break;
    case tinyxml2::XML_ERROR_MISMATCHED_ELEMENT:
        text = "mismatched element";
        break;
    case tinyxml2::XML_ERROR_PARSING:
        text = "error parsing";
        break;
    case tinyxml2::XML_CAN_NOT_CONVERT_TEXT:
        text = "can not convert text";
        break;
    case tinyxml2::XML_NO_TEXT_NODE:
        text = "no text node";
        break;
    // Also catches codes that a different release of the library may add.
    default:
        text = "unknown error";
        break;
    }
    return false;
}

// The list is not compared with the old one, so an unchanged list queues a save too. The request
// is queued after the values are unlocked, so the two locks are not held together.
void ProjectManager::SetInputNames(std::vector<std::string> const& names)
{
    {
        std::lock_guard<std::mutex> const lock(m_ValuesLock);
        AssignNames(m_Values.inputNames, names);
    }
    QueueUpdateProjectFile();
}

void ProjectManager::SetOutputNames(std::vector<std::string> const& names)
{
    {
        std::lock_guard<std::mutex> const lock(m_ValuesLock);
        AssignNames(m_Values.outputNames, names);
    }
    QueueUpdateProjectFile();
}

void ProjectManager::SetGSigNames(std::vector<std::string> const& names)
{
    {
        std::lock_guard<std::mutex> const lock(m_ValuesLock);
        AssignNames(m_Values.globalSignalNames, names);
    }
    QueueUpdateProjectFile();
}

// Takes two opposite corners in any order: x1 = 500 and x2 = -500 are stored as xMin = -500 and
// xMax = 500.
void ProjectManager::SetGroundPlate(double x1, double x2, double y1, double y2)
{
    double const xMin = std::min(x1, x2);
    double const xMax = std::max(x1, x2);
    double const yMin = std::min(y1, y2);
    double const yMax = std::max(y1, y2);
    {
        // All four limits change under one lock, so a copy from GetValues cannot mix old and new
        // ones.
        std::lock_guard<std::mutex> const lock(m_ValuesLock);
        m_Values.groundPlateXMin = xMin;
        m_Values.groundPlateXMax = xMax;
        m_Values.groundPlateYMin = yMin;
        m_Values.groundPlateYMax = yMax;
    }
    Log::instance().addInternal(Logging::INFO, "Setting ground plate size: x: %f - %f, y: %f - %f", xMin, xMax, yMin,
                                yMax);
    QueueUpdateProjectFile();
}

// Stores the name that is saved as the Info element's Name. An unchanged name returns early,
// without a log entry or a file write; the setters below that compare first work the same way.
void ProjectManager::SetRobotName(std::string const& name)
{
    {
        std::lock_guard<std::mutex> const lock(m_ValuesLock);
        if (m_Values.infoName == name) {
            return;
        }
        m_Values.infoName = name;
    }
    Log::instance().addInternal(Logging::INFO, "Changing robot name to \"%s\"", name);
    QueueUpdateProjectFile();
}

void ProjectManager::SetConfigAuthor(std::string const& author)
{
    {
        std::lock_guard<std::mutex> const lock(m_ValuesLock);
        if (m_Values.infoAuthor == author) {
            return;
        }
        m_Values.infoAuthor = author;
    }
    Log::instance().addInternal(Logging::INFO, "Changing configuration author to \"%s\"", author);
    QueueUpdateProjectFile();
}

void ProjectManager::SetShowGripperButtons(bool show)
{
    {
        std::lock_guard<std::mutex> const lock(m_ValuesLock);
        if (m_Values.showGripperButtons == show) {
            return;
        }
        m_Values.showGripperButtons = show;
    }
    QueueUpdateProjectFile();
}

void ProjectManager::SetModbusServerEnabled(bool enabled)
{
    {
        std::lock_guard<std::mutex> const lock(m_ValuesLock);
        if (m_Values.modbusServerEnabled == enabled) {
            return;
        }
        m_Values.modbusServerEnabled = enabled;
    }
    QueueUpdateProjectFile();
}

// Returns a copy, so that reading and saving can work on one consistent set of values without
// holding the lock.
Shell::ProjectValues ProjectManager::GetValues() const
{
    std::lock_guard<std::mutex> const lock(m_ValuesLock);
    return m_Values;
}

// Gives the path set by ReadProjectFile, copied under the lock because a new reading may replace
// it.
std::filesystem::path ProjectManager::GetProjectFilePath() const
{
    std::lock_guard<std::mutex> const lock(m_ValuesLock);
    return m_AbsolutePath;
}

} // namespace Corvane
