// Errors and status: decoding module error words into texts and codes, the
// collected error text, and the status LED.
#include "hardware/HardwareProtocolDEDEVAD2.h"

#include <ctime>

#include "foundation/Log.h"

namespace Corvane::Hardware {

namespace {

constexpr std::int32_t LED_ID = 1;

struct ErrorBitText {
    std::uint32_t bit;
    char const* longText;
    char const* shortCode;
};

// Table order is output order, both in DecodeErrorCode and in the fallback of GetErrorShort.
// Overtemp together with Encoder gives " - temp - encoder error" and "TEMP_ENC".
constexpr ErrorBitText ERROR_BITS[] = {
    {JointErrorCode::Overtemp, " - temp", "TEMP"},
    {JointErrorCode::EStop, " - estop / low supply", "_ESTOP"},
    {JointErrorCode::MotorNotEnabled, " - motor not enabled", "_MNE"},
    {JointErrorCode::ComWatchdog, " - comm watch dog", "_COM"},
    {JointErrorCode::PositionLag, " - position lag", "_LAG"},
    {JointErrorCode::Encoder, " - encoder error", "_ENC"},
    {JointErrorCode::Overcurrent, " - over current", "_OC"},
    {JointErrorCode::DriverError, " - driver/svm", "_DRV"},
    {JointErrorCode::BusDead, " - bus dead", "_BUS"},
    {JointErrorCode::ModuleDead, " - module dead", "_DEAD"},
    {JointErrorCode::NotReady, " - not ready", "_NOTREADY"},
};

} // namespace

// ------------------------------------------------------- errors and status

void HardwareProtocolDEDEVAD2::DecodeErrorCode(int errorWord, std::string& longText, std::string& shortCode)
{
    longText.clear();
    shortCode.clear();
    for (auto const& entry : ERROR_BITS) {
        if ((static_cast<std::uint32_t>(errorWord) & entry.bit) != 0) {
            longText += entry.longText;
            shortCode += entry.shortCode;
        }
    }
    // A word whose set bits all lack a table entry also ends here. EvaluateStatus compares against
    // this exact text, so the two literals must stay the same.
    if (longText.empty()) {
        longText = "no error";
        shortCode = "NoError";
    }
}

// The lock covers the error counter and the last status text, which EvaluateStatus changes. Each
// call counts as one evaluation, so polling more often uses up the error tolerance sooner.
void HardwareProtocolDEDEVAD2::GetError(std::string& longText, std::string& shortCode)
{
    std::lock_guard<std::mutex> const lock(m_StatusMutex);
    std::string text;
    EvaluateStatus(text, shortCode);
    longText.assign("Status: ");
    longText += text;
}

std::string HardwareProtocolDEDEVAD2::GetErrorShort()
{
    std::string code;
    // Never waits: when the lock is not obtained, the short code is rebuilt from m_ReportedStatus,
    // without a new evaluation and without advancing the error counter.
    std::unique_lock<std::mutex> const lock(m_StatusMutex, std::try_to_lock);
    if (lock.owns_lock()) {
        std::string text;
        EvaluateStatus(text, code);
        return code;
    }
    // Another caller evaluates the status right now: its last result.
    std::int64_t const reported = m_ReportedStatus.load();
    // The stored status is -1 for not connected, 0 for no error, and otherwise the combined error
    // word. The signed 64-bit type keeps a word with its top bit set from looking negative.
    if (reported < 0) {
        code = "NotConnected";
    } else if (reported == 0) {
        code = "NoError";
    } else {
        for (auto const& entry : ERROR_BITS) {
            if ((static_cast<std::uint64_t>(reported) & entry.bit) != 0) {
                code += entry.shortCode;
            }
        }
    }
    return code;
}

// Callers must hold m_StatusMutex. The module words and the controller's own conditions are merged
// into one word, decoded, filtered through the error counter and then published; the log and the
// LED follow only when the text changes.
void HardwareProtocolDEDEVAD2::EvaluateStatus(std::string& text, std::string& code)
{
    m_GearPlayActive.store(false);
    std::uint32_t combined = 0;
    auto const lists = m_Lists.Load();
    if (!m_Can->IsConnected()) {
        text = "not connected";
        code = "NotConnected";
        m_ReportedStatus.store(-1);
    } else {
        int number = 0;
        std::int64_t const now = std::time(nullptr);
        lists->ForEachModule([&](auto const& module) {
            ++number;
            std::uint32_t const word = module->m_ErrorCode.load();
            // The time stamp is kept per module, so a lasting low supply is logged again only
            // after more than ten seconds, and one module does not silence another.
            if ((word & JointErrorCode::EStop) != 0 && now - module->m_LowSupplyLogTime.load() > 10) {
                module->m_LowSupplyLogTime.store(now);
                Log::instance().addInternal(Logging::INFO, "DEDEVAd2: low supply in module %d", number);
            }
            combined |= word;
        });
        if (!m_AxesReady.load()) {
            combined |= JointErrorCode::MotorNotEnabled;
        }
        // Both low bits must be set and no others; 1 or 2 alone already counts as an emergency
        // stop.
        if (m_EStopBits.load() != 3) {
            combined |= JointErrorCode::EStop;
        }
        if (m_ExchangeStalled.load()) {
            // The modules' set-points stopped coming: their watchdog's error.
            combined |= JointErrorCode::ComWatchdog;
        }
        DecodeErrorCode(static_cast<int>(combined), text, code);
        if (text == "no error") {
            m_CntHWError = 0;
        } else if (m_CntHWError <= 4) {
            ++m_CntHWError;
            Log::instance().addInternal(Logging::INFO, "DEDEVAd2: allowing NoError, cntHWError: %d/%d - Error: %s",
                                        m_CntHWError, 5, text);
            // One dump for each run of errors, taken at its first failing evaluation, before the
            // error is reported to callers.
            if (m_CntHWError == 1) {
                m_Can->WriteCanDump();
            }
        }
        if (text == "no error" || m_CntHWError <= 4) {
            text = "no error";
            code = "NoError";
            m_GearPlayActive.store(true);
            m_ReportedStatus.store(0);
        } else {
            m_ReportedStatus.store(combined);
        }
    }
    if (text != m_LastStatusText) {
        std::string codes;
        if (combined != 0) {
            codes = ", codes:";
            // These are the raw module words. Bits added by the controller are not in them, so
            // every listed code can be 0 although the combined word is not.
            lists->ForEachModule([&](auto const& module) {
                codes += ' ';
                codes += std::to_string(module->m_ErrorCode.load());
            });
        }
        Log::instance().addInternal(Logging::INFO, "CAN status changed: %s, cntHWError: %d%s", text, m_CntHWError,
                                    codes);
        SetLED(static_cast<int>(combined));
        m_LastStatusText = text;
    }
}

void HardwareProtocolDEDEVAD2::SetLED(int errorWord)
{
    // BusDead is masked out first, so MotorNotEnabled plus BusDead still gives the colour 220, 95,
    // 0, and BusDead alone gives the same colour as no error.
    auto const word = static_cast<std::uint32_t>(errorWord) & ~JointErrorCode::BusDead;
    if (word == 0) {
        SetLED(0, 150, 0);
    } else if (word == JointErrorCode::MotorNotEnabled) {
        SetLED(220, 95, 0);
    } else {
        SetLED(150, 0, 0);
    }
}

void HardwareProtocolDEDEVAD2::SetLED(unsigned char red, unsigned char green, unsigned char blue)
{
    m_Can->WriteMessage(CanId(LED_ID), 8, 0x01, 0x30, 0x00, red, green, blue, 0x00, 0x00);
}

} // namespace Corvane::Hardware
