#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace Corvane {

// A minute count as "%3.1d days   %.2d h   %.2d min" (1500 gives
// "  1 days   01 h   00 min").
std::string GetHourString(int minutes);

// Process-wide state that the lower layers reach and no object of its own
// holds: the base directory of every file, the operation state with the
// text of a serious failure, the robot identity, the project's PLC,
// operation-mode and reference-sequence settings, the operator message route
// (to the CRI clients and the pendant's queue, both installed by main) and
// the persistent counters. Plain data with public members; there is one
// static instance, m_Instance.
class StateSingleton {
public:
    // Operation state: 0 normal, 1 serious failure, 2 CAN bridge.
    using operationMode = int;

    // The persistent counters. Up-times are in minutes.
    enum SystemVar : int {
        UpTimeComplete = 0,
        UpTimeLast = 1,
        UpTimeEnabled = 2,
        UpTimeMotion = 3,
        ProgramStarts = 4,
        ProgramStartsSession = 5,
        JointDirChangesJ1 = 10,
        JointDirChangesJ9 = 18,
    };

    // PLC interface settings of the project. Channels are 0-based; -1 means
    // "not assigned" (also before the project is read, so enabling the
    // interface maps nothing by accident).
    struct PLCInterface {
        bool Active = false;
        bool AutoConnect = false;
        int RequestReferenceNumber = -1;
        int EnableNumber = -1;
        int PlayNumber = -1;
        int PauseNumber = -1;
        int StartMissionNumber = -1;
        int ShutdownNumber = -1;
        int AltStartNumber = -1;
        int AltStopNumber = -1;
        int AddJointNumber = -1;
        int AddLinearNumber = -1;
        int NoFaultNumber = -1;
        int RobotIsReferenced = -1;
        int MissionRunningNumber = -1;
        int FaultNumber = -1;
        int ProgramNotRunningNumber = -1;
        int ProgramRunningNumber = -1;
    };

    // Operation-mode settings of the project.
    struct OperationModes {
        bool Active = false;
        float ManualMaxVelMMPerSec = 250.0f;
        int DInEnableMotionInManualMode = -1;
        int DInOpModeAuto = -1;
    };

    // Why the storage file is written.
    enum class StorageWrite {
        Periodic, // the main loop's call: at most once per m_StorageIntervalSec
        Shutdown, // the orderly shutdown: whenever the file was read
    };

    // What a storage write did.
    enum class StorageResult {
        Written,
        NotRead,  // the file was never read: its counts are not overwritten
        TooSoon,  // within the interval after the last write
        Failed,   // the file could not be replaced
    };

    static constexpr char const* STORAGE_FILE_NAME = "variableStorage.xml";

    static StateSingleton m_Instance;

    // Stores the reason of a serious failure ("41 Tool Ini file not found"),
    // replacing an earlier one, and sends "Serious Failure " + reason to the
    // CRI clients when the reason is not empty. Leaves the operation state.
    static void SetSeriousFailReason(std::string const& reason);

    // Logs the reason at FATAL, sets the operation state to 1 and stores the
    // reason as SetSeriousFailReason does.
    static void SetOpModeSeriousFail(std::string const& reason);

    // A copy of the current serious-failure reason; safe against a writer on
    // another thread.
    static std::string GetSeriousFailReason();

    // An operator message for every CRI client.
    static void ServerSetMessage(std::string const& text);
    // An operator message for every CRI client and the pendant display.
    static void DisplayAndServerSetMessage(std::string const& text);
    // A program file name for the pendant display.
    static void DisplaySetFilename(std::string const& name);

    // Copies of the configured robot type and gripper; a name under
    // "MyRobots" loses its first two path components.
    static std::string GetRobotTypeNonTemporary();
    static std::string GetRobotGripperNonTemporary();

    // The counter's value; -1 for a value that names no counter.
    int GetSystemVar(SystemVar v) const;
    // Adds to a counter: milliseconds for the up-times (carried into
    // minutes), a count for the program starts, one for a joint direction
    // change whatever the amount.
    void IncreaseSystemVariables(SystemVar v, int amount);

    // Writes the counters to m_RootPath / m_StorageFileName through a
    // temporary file, then syncs the file systems. Only after
    // ReadVariablesFromStorage has run.
    StorageResult WriteVariablesToStorage(StorageWrite reason = StorageWrite::Periodic);
    // Reads the counters from the storage file; missing pieces are logged
    // and leave their counters as they are.
    void ReadVariablesFromStorage();

    // The steady clock of the storage interval.
    std::chrono::steady_clock::time_point Now() const;

    // Base directory: every file of the program is addressed relative to it.
    std::filesystem::path m_RootPath;
    std::string m_RobotName;
    std::string m_RobotType;
    std::string m_RobotGripper;
    std::atomic<operationMode> m_OperationMode{0};
    // Written through SetSeriousFailReason only.
    std::string m_SeriousFailReason;
    // Name of the counter storage file inside m_RootPath.
    std::string m_StorageFileName = STORAGE_FILE_NAME;
    PLCInterface m_PLCInterface;
    // Reference-all sequence: the joint index of each step (-1: none) and
    // the delay of each step.
    std::array<int, 9> m_JointToRef{};
    std::array<int, 9> m_RefDelay{};
    OperationModes m_OperationModes;
    // Least time between two periodic writes of the storage file.
    int m_StorageIntervalSec = 300;
    // The clock of Now(); steady_clock when empty (tests hand in their own).
    std::function<std::chrono::steady_clock::time_point()> m_Clock;
    // Persistent counters of good and bad parts, mirrored by the program
    // variables "#parts-good" and "#parts-bad" (StateServices hands them to
    // the program memory); atomic, as the memory's writers run on any thread.
    std::atomic<int> m_PartsGood{0};
    std::atomic<int> m_PartsBad{0};
    // Hands a text to every CRI client; installed once during start-up.
    std::function<void(std::string const&)> m_ServerMessageCallback;
    // Hand a text / a program file name to the pendant's queue (main's
    // PendantMessageQueue); installed once during start-up.
    std::function<void(std::string const&)> m_DisplayMessageCallback;
    std::function<void(std::string const&)> m_DisplayFilenameCallback;

private:
    std::mutex m_SeriousFailReasonLock;

    // Guards the counters and their millisecond remainders.
    mutable std::mutex m_CounterLock;
    std::array<int, 19> m_SystemVars{};
    int m_UpTimeCompleteMs = 0;
    int m_UpTimeLastMs = 0;
    int m_UpTimeEnabledMs = 0;
    int m_UpTimeMotionMs = 0;

    // Guards the storage file's writes and their time.
    std::mutex m_StorageLock;
    std::chrono::steady_clock::time_point m_LastStorageWrite{};
    std::atomic<bool> m_StorageRead{false};
};

} // namespace Corvane
