/*
 * Counts up-times, program starts, joint direction changes and parts in atomics and carries most
 * of them across restarts in an XML file. Counting changes memory only; WriteVariablesToStorage
 * renders the values as text and replaces the file, and ReadVariablesFromStorage parses it back.
 * The read has to come first: until it has run, a write returns NotRead, so that the zeros of a
 * fresh process cannot replace stored counts. Both storage methods hold m_StorageLock throughout,
 * while counting takes no lock.
 */
#include "robotmaster/SystemCounters.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include <tinyxml2.h>

#include "foundation/FileReplace.h"
#include "foundation/Log.h"

namespace Corvane {

namespace {

// Adds milliseconds to a remainder and carries one whole minute into the
// counter.
void AddMilliseconds(std::atomic<int>& remainderMs, std::atomic<int>& minutes, int amount)
{
    int remainder = remainderMs.load();
    int next = 0;
    bool carry = false;
    // A failed exchange reloads remainder with the current value, so sum and carry are worked out
    // again and no concurrent addition is lost.
    do {
        next = remainder + amount;
        carry = next > 59'999;
        if (carry) {
            // A remainder of 59'990 plus 20 gives 60'010, stored as 10 with one minute carried.
            // One call carries at most one minute, so amounts up to 60'000 keep the remainder
            // below a minute.
            next -= 60'000;
        }
    } while (!remainderMs.compare_exchange_weak(remainder, next));
    // Only the thread whose exchange stored the reduced remainder gets here with carry set, so
    // each minute is added once. A reader may see the new remainder shortly before the new minute.
    if (carry) {
        minutes.fetch_add(1);
    }
}

} // namespace

// Touches no file: the counters stay at 0 until ReadVariablesFromStorage is called.
SystemCounters::SystemCounters(std::filesystem::path directory, Clock clock, int storageIntervalSec)
    : m_StorageFile(std::move(directory) / STORAGE_FILE_NAME), m_Clock(std::move(clock)),
      m_StorageIntervalSec(storageIntervalSec)
{
}

std::chrono::steady_clock::time_point SystemCounters::Now() const
{
    // Calling an empty std::function would throw, hence the test.
    return m_Clock ? m_Clock() : std::chrono::steady_clock::now();
}

int SystemCounters::PartsCount(bool good) const { return good ? m_PartsGood.load() : m_PartsBad.load(); }

// The conditional yields a reference to one of the two atomics, so the store reaches the member
// itself. The value gets to the file with the next write.
void SystemCounters::SetPartsCount(bool good, int value) { (good ? m_PartsGood : m_PartsBad).store(value); }

int SystemCounters::GetSystemVar(SystemVar v) const
{
    int const index = static_cast<int>(v);
    // Indexes 6 to 9 have array slots but name no counter, so they give -1. J2 to J8 are reached
    // by offset from JointDirChangesJ1: 12 is J3.
    if ((index >= UpTimeComplete && index <= ProgramStartsSession) ||
        (index >= JointDirChangesJ1 && index <= JointDirChangesJ9)) {
        return m_SystemVars[static_cast<std::size_t>(index)].load();
    }
    return -1;
}

void SystemCounters::IncreaseSystemVariables(SystemVar v, int amount)
{
    int const index = static_cast<int>(v);
    switch (index) {
    case UpTimeComplete:
        // Both up-times grow from the same call but keep separate remainders. UpTimeLast and
        // ProgramStartsSession have no case of their own: naming them in a call changes nothing.
        AddMilliseconds(m_UpTimeCompleteMs, m_SystemVars[UpTimeComplete], amount);
        AddMilliseconds(m_UpTimeLastMs, m_SystemVars[UpTimeLast], amount);
        return;
    case UpTimeEnabled:
        AddMilliseconds(m_UpTimeEnabledMs, m_SystemVars[UpTimeEnabled], amount);
        return;
    case UpTimeMotion:
        AddMilliseconds(m_UpTimeMotionMs, m_SystemVars[UpTimeMotion], amount);
        return;
    case ProgramStarts:
        m_SystemVars[ProgramStarts] += amount;
        // The session count is not part of the storage file, so it starts at 0 in each process.
        m_SystemVars[ProgramStartsSession] += amount;
        return;
    default:
        if (index >= JointDirChangesJ1 && index <= JointDirChangesJ9) {
            m_SystemVars[static_cast<std::size_t>(index)].fetch_add(1);
        }
        return;
    }
}

std::string GetHourString(int minutes)
{
    char buffer[64];
    // 3005 minutes: 3005 / 1440 is 2 days, 3005 / 60 is 50 and 50 % 24 is 2 hours, 3005 % 60 is 5
    // minutes.
    std::snprintf(buffer, sizeof buffer, "%3.1d days   %.2d h   %.2d min", minutes / 1440, (minutes / 60) % 24,
                  minutes % 60);
    return buffer;
}

SystemCounters::StorageResult SystemCounters::WriteVariablesToStorage(StorageWrite reason)
{
    std::lock_guard<std::mutex> const storageLock(m_StorageLock);
    if (!m_StorageRead.load()) {
        return StorageResult::NotRead;
    }
    auto const now = Now();
    // A shutdown write skips the interval test. The division into whole seconds truncates, so with
    // an interval of 300 a write after 299.9 s is still TooSoon.
    if (reason == StorageWrite::Periodic) {
        auto const elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - m_LastStorageWrite).count();
        if (elapsed < m_StorageIntervalSec) {
            return StorageResult::TooSoon;
        }
    }
    // Set before the file is written, so a failed write also waits a full interval until the next
    // periodic attempt.
    m_LastStorageWrite = now;

    // Each counter is loaded by itself while counting goes on, so the values may stem from
    // slightly different instants.
    std::array<int, 19> vars{};
    for (std::size_t i = 0; i < vars.size(); ++i) {
        vars[i] = m_SystemVars[i].load();
    }
    // The longest line, nine joint counts of up to 11 characters each, stays well under 256, so
    // snprintf cuts nothing off.
    char line[256];
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<!-- Storage for Corvane persistent system and user variable -->\n"
                       "<Data>\n";
    std::snprintf(line, sizeof line,
                  "<SystemVariables UpTimeComplete=\"%d\" UpTimeLast=\"%d\" UpTimeEnabled=\"%d\" "
                  "UpTimeMotion=\"%d\" ProgramStarts=\"%d\"/>\n",
                  vars[UpTimeComplete], vars[UpTimeLast], vars[UpTimeEnabled], vars[UpTimeMotion], vars[ProgramStarts]);
    text += line;
    std::snprintf(line, sizeof line,
                  "<JointDirChanges J1=\"%d\" J2=\"%d\" J3=\"%d\" J4=\"%d\" J5=\"%d\" J6=\"%d\" J7=\"%d\" "
                  "J8=\"%d\" J9=\"%d\"/>\n",
                  vars[10], vars[11], vars[12], vars[13], vars[14], vars[15], vars[16], vars[17], vars[18]);
    text += line;
    std::snprintf(line, sizeof line, "<UserVariables PartsGood=\"%d\" PartsBad=\"%d\"/>\n", m_PartsGood.load(),
                  m_PartsBad.load());
    text += line;
    text += "</Data>\n";

    std::filesystem::path const& path = m_StorageFile;
    FileReplace::Result const written = FileReplace::Write(path, text);
    ::sync();
    if (!written) {
        Log::instance().addInternal(Logging::ERROR, "StateSingleton: could not write %s: %s", path.string(),
                                    written.error.message());
        return StorageResult::Failed;
    }
    return StorageResult::Written;
}

namespace {

// Reads an integer attribute; false when it is missing or no integer.
bool ReadInt(tinyxml2::XMLElement const* element, char const* name, int& value)
{
    // On failure the query leaves value untouched, so a caller must test the result or preset it.
    return element->QueryIntAttribute(name, &value) == tinyxml2::XML_SUCCESS;
}

// A storage file that cannot be read is kept beside it before the first
// write replaces it.
void KeepUnreadableFile(std::filesystem::path const& path)
{
    // Copied rather than moved, so the original stays in place until a write replaces it. Only the
    // latest such copy is kept, and a failed copy goes unlogged.
    std::filesystem::path broken = path;
    broken += ".broken";
    std::error_code error;
    std::filesystem::copy_file(path, broken, std::filesystem::copy_options::overwrite_existing, error);
    if (!error) {
        Log::instance().addInternal(Logging::WARN, "StateSingleton: the unreadable file is kept as %s",
                                    broken.string());
    }
}

} // namespace

void SystemCounters::ReadVariablesFromStorage()
{
    // The read flag below is set before parsing; this lock makes a write wait until the counters
    // are filled.
    std::lock_guard<std::mutex> const storageLock(m_StorageLock);
    // From here on the counters are what the file said (or 0 without one):
    // writing them back loses nothing.
    m_StorageRead.store(true);
    std::filesystem::path const& path = m_StorageFile;
    Log::instance().addInternal(Logging::INFO, "Reading persistent variables from %s", path.string());

    tinyxml2::XMLDocument document;
    tinyxml2::XMLError const loaded = document.LoadFile(path.c_str());
    if (loaded == tinyxml2::XML_ERROR_FILE_NOT_FOUND || loaded == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED ||
        loaded == tinyxml2::XML_ERROR_FILE_READ_ERROR) {
        Log::instance().addInternal(Logging::ERROR,
                                    "ERROR - variable Storage file not found - reseting persistent variables!");
        std::error_code error;
        // A file that was never there needs no copy; one that exists but could not be read does.
        if (std::filesystem::exists(path, error)) {
            KeepUnreadableFile(path);
        }
        return;
    }
    if (loaded != tinyxml2::XML_SUCCESS) {
        Log::instance().addInternal(Logging::ERROR,
                                    "Could not read file storage file correctly! Reseting persistent variables!");
        KeepUnreadableFile(path);
        return;
    }
    tinyxml2::XMLElement const* data = document.FirstChildElement("Data");
    if (data == nullptr) {
        Log::instance().addInternal(Logging::ERROR, "StateSingleton: line Data not found in variableStorage file!");
        KeepUnreadableFile(path);
        return;
    }
    tinyxml2::XMLElement const* system = data->FirstChildElement("SystemVariables");
    // This return comes before the parts and joint sections, so without SystemVariables those are
    // not loaded either.
    if (system == nullptr) {
        Log::instance().addInternal(Logging::ERROR,
                                    "StateSingleton: line SystemVariables not found in variableStorage file!");
        KeepUnreadableFile(path);
        return;
    }

    struct Counter {
        char const* name;
        SystemVar var;
        bool minutes;
    };
    // The minutes flag only picks the log format: up-times are shown as days, hours and minutes,
    // the program starts as a plain number.
    static constexpr Counter counters[] = {
        {"UpTimeComplete", UpTimeComplete, true}, {"UpTimeLast", UpTimeLast, true},
        {"UpTimeEnabled", UpTimeEnabled, true},   {"UpTimeMotion", UpTimeMotion, true},
        {"ProgramStarts", ProgramStarts, false},
    };
    for (Counter const& counter : counters) {
        int value = 0;
        bool const found = ReadInt(system, counter.name, value);
        // A missing or malformed attribute stores 0 here, whereas the parts and joint counts below
        // keep their present value in that case.
        if (!found) {
            value = 0;
        }
        m_SystemVars[counter.var].store(value);
        if (!found) {
            Log::instance().addInternal(Logging::ERROR, "SystemVariable %s not found: reset to 0!", counter.name);
        } else if (counter.minutes) {
            Log::instance().addInternal(Logging::INFO, "System Variable: %s = %s", counter.name, GetHourString(value));
        } else {
            Log::instance().addInternal(Logging::INFO, "System Variable: %s = %d", counter.name, value);
        }
    }

    tinyxml2::XMLElement const* user = data->FirstChildElement("UserVariables");
    // Only logged, without a return, so the joint counts below are still read.
    if (user == nullptr) {
        Log::instance().addInternal(Logging::ERROR, "LogSingleton: line UserVariables not found in variableStorage file!");
    } else {
        int value = 0;
        if (ReadInt(user, "PartsGood", value)) {
            m_PartsGood = value;
        }
        if (ReadInt(user, "PartsBad", value)) {
            m_PartsBad = value;
        }
    }

    tinyxml2::XMLElement const* directions = data->FirstChildElement("JointDirChanges");
    if (directions == nullptr) {
        Log::instance().addInternal(Logging::ERROR,
                                    "StateSingleton: line JointDirChanges not found in variableStorage file!");
        return;
    }
    std::array<int, 9> changes{};
    {
        static constexpr char const* names[9] = {"J1", "J2", "J3", "J4", "J5", "J6", "J7", "J8", "J9"};
        for (int j = 0; j < 9; ++j) {
            int value = 0;
            if (ReadInt(directions, names[j], value)) {
                m_SystemVars[static_cast<std::size_t>(JointDirChangesJ1 + j)].store(value);
            }
            // Read back from the counter rather than taken from value, so the log line shows what
            // is in effect even for an attribute that was missing.
            changes[static_cast<std::size_t>(j)] = m_SystemVars[static_cast<std::size_t>(JointDirChangesJ1 + j)].load();
        }
    }
    Log::instance().addInternal(Logging::INFO, "System Variable: DirectionChanges = %d %d %d %d %d %d %d %d %d",
                                changes[0], changes[1], changes[2], changes[3], changes[4], changes[5], changes[6],
                                changes[7], changes[8]);
}

} // namespace Corvane
