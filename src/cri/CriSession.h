#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

namespace Corvane::Cri {

// What the main loop and the request handlers keep of one client, apart
// from its socket: its role (active or passive), its jog values with their
// watchdog, and its pending request for the main loop. Every member may be
// called from any thread; time comes from the clock handed in.
class CriSession {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t JOG_VALUES = 9;
    static constexpr int WATCHDOG_ARMED = 100;

    // The main loop's pending request of this client: a main command code
    // (0: none), its parameter and value.
    struct PendingRequest {
        int code = 0;
        int parameter = 0;
        float value = 0.0F;
    };

    // What a look at the jog watchdog found.
    enum class Watchdog {
        // Not armed yet (no ALIVEJOG so far) or ended.
        Resting,
        // Armed, and an ALIVEJOG came within the time.
        Alive,
        // Armed, and none came for longer than the time: the watchdog has
        // ended and the jog values are zero; reported once.
        Expired,
    };

    // An armed watchdog expires when no ALIVEJOG came for `jogWatchdog` on
    // `clock` (steady_clock::now when empty).
    CriSession(std::chrono::milliseconds jogWatchdog, Clock clock);

    std::chrono::steady_clock::time_point Now() const;

    // --- Jog values and watchdog ---------------------------------------------
    // One watchdog step, then the last received jog values.
    Watchdog GetJogValues(std::array<float, JOG_VALUES>& out);
    void ResetJogValues();
    // An ALIVEJOG came: arms the watchdog.
    void ResetWatchdog();
    // The connection ends: the watchdog rests for good.
    void EndWatchdog();
    void SetJogValue(std::size_t axis, float value);

    // --- Role -------------------------------------------------------------------
    bool IsActive() const { return !m_Passive.load(); }
    // True when the role changed.
    bool SetActive(bool active);

    // --- Pending request -------------------------------------------------------
    // Sets the request; the code last, so the main loop never takes a code
    // with an older parameter.
    void SetRequest(int code, int parameter);
    void SetRequestCode(int code);
    int RequestParameter() const { return m_RequestParameter.load(); }
    // The pending request, cleared.
    PendingRequest TakeRequest();
    void ClearRequest() { m_RequestCode.store(0); }

private:
    std::chrono::milliseconds const m_JogWatchdog;
    Clock const m_Clock;
    std::array<std::atomic<float>, JOG_VALUES> m_ReceivedJogValues{};
    // 0: before the first ALIVEJOG, -1: ended, otherwise armed.
    std::atomic<int> m_WatchdogCounter{0};
    // When the watchdog was last armed (Now(), since the clock's epoch).
    std::atomic<std::chrono::steady_clock::rep> m_LastAlive{0};
    std::atomic<bool> m_Passive{false};
    std::atomic<int> m_RequestCode{0};
    std::atomic<int> m_RequestParameter{0};
    std::atomic<float> m_RequestValue{0.0F};
};

} // namespace Corvane::Cri
