#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace Corvane {

// Process-wide state: the base directory of every file, the operation state
// with the text of a serious failure, and the path by which operator messages
// reach the CRI clients. Plain data with public members; there is one static
// instance, m_Instance.
class StateSingleton {
public:
    // Operation state: 0 normal, 1 serious failure, 2 CAN bridge.
    using operationMode = int;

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

    // Base directory: every file of the program is addressed relative to it.
    std::filesystem::path m_RootPath;
    std::atomic<operationMode> m_OperationMode{0};
    // Written through SetSeriousFailReason only.
    std::string m_SeriousFailReason;
    // Persistent counters of good and bad parts, mirrored by the program
    // variables "#parts-good" and "#parts-bad" (under the memory's lock).
    int m_PartsGood = 0;
    int m_PartsBad = 0;
    // Hands a text to every CRI client; installed once during start-up.
    std::function<void(std::string const&)> m_ServerMessageCallback;

private:
    std::mutex m_SeriousFailReasonLock;
};

} // namespace Corvane
