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

// The persistent counters of one controller (up-times, program starts,
// joint direction changes, good and bad parts) and their storage file.
// Built by main and handed to the robot master, the main loop and the
// shutdown. The control cycle counts without a lock; the file is written
// only by the main loop and the shutdown.
class SystemCounters {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The counters. Up-times are in minutes.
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

    // Why the storage file is written.
    enum class StorageWrite {
        Periodic, // the main loop's call: at most once per storage interval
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
    static constexpr int DEFAULT_STORAGE_INTERVAL_SEC = 300;

    // The storage file is directory / STORAGE_FILE_NAME; the clock times the
    // storage interval (empty: steady_clock).
    explicit SystemCounters(std::filesystem::path directory, Clock clock = {},
                            int storageIntervalSec = DEFAULT_STORAGE_INTERVAL_SEC);
    SystemCounters(SystemCounters const&) = delete;
    SystemCounters& operator=(SystemCounters const&) = delete;

    // The counter's value; -1 for a value that names no counter.
    int GetSystemVar(SystemVar v) const;
    // Adds to a counter: milliseconds for the up-times (carried into
    // minutes), a count for the program starts, one for a joint direction
    // change whatever the amount.
    void IncreaseSystemVariables(SystemVar v, int amount);

    // The persistent counts of good and bad parts, mirrored by the program
    // variables "#parts-good" and "#parts-bad".
    int PartsCount(bool good) const;
    void SetPartsCount(bool good, int value);

    // Writes the counters to the storage file through a temporary file, then
    // syncs the file systems. Only after ReadVariablesFromStorage has run.
    StorageResult WriteVariablesToStorage(StorageWrite reason = StorageWrite::Periodic);
    // Reads the counters from the storage file; missing pieces are logged
    // and leave their counters as they are.
    void ReadVariablesFromStorage();

    std::filesystem::path const& StorageFile() const { return m_StorageFile; }

private:
    std::chrono::steady_clock::time_point Now() const;

    std::filesystem::path const m_StorageFile;
    Clock const m_Clock;
    int const m_StorageIntervalSec;

    // The counters and their millisecond remainders: atomic, so that the
    // control cycle counts without a lock while clients read and count.
    std::array<std::atomic<int>, 19> m_SystemVars{};
    std::atomic<int> m_UpTimeCompleteMs{0};
    std::atomic<int> m_UpTimeLastMs{0};
    std::atomic<int> m_UpTimeEnabledMs{0};
    std::atomic<int> m_UpTimeMotionMs{0};
    // Atomic, as the program memory's writers run on any thread.
    std::atomic<int> m_PartsGood{0};
    std::atomic<int> m_PartsBad{0};

    // Guards the storage file's writes and their time.
    std::mutex m_StorageLock;
    std::chrono::steady_clock::time_point m_LastStorageWrite{};
    std::atomic<bool> m_StorageRead{false};
};

} // namespace Corvane
