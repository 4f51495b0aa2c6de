// Received frames: the receive hook on the CAN reader thread, start-up
// messages, events and advanced error information.
#include "hardware/HardwareProtocolDEDEVAD2.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "foundation/Log.h"
#include "hardware/HardwareProtocolDEDEVAD2Wire.h"

namespace Corvane::Hardware {

using namespace DEDEVAD2Wire;

namespace {

// Just under ten seconds, measured from the first message of a series, because repeats do not
// renew the time stamp.
constexpr std::int64_t UNKNOWN_EVENT_WINDOW_NS = 9'999'999'999;

// Event codes 0x70 to 0x79.
constexpr char const* EVENT_LINES[] = {
    "DEDEVAd2: I2TEvent on ID %s (axis %d)! actIntegrator: %d - Max: %d",
    "DEDEVAd2: TempBoard on ID %s (axis %d)! acttemp : %d - Max: %d",
    "DEDEVAd2: TempMotor on ID %s (axis %d)! acttemp : %d - Max: %d",
    "DEDEVAd2: SupplyVoltage on ID %s (axis %d)! actSupplyVoltage : %d - VoltageMin: %d",
    "DEDEVAd2: Vel on ID %s (axis %d)! actVel  : %d - MaxVel: %d",
    "DEDEVAd2: OvercurrentEvent on ID %s (axis %d)! MeasuredCurrent: %d mA - AllowedCurrent: %d mA",
    "DEDEVAd2: ComWDT on ID %s (axis %d)! 0: %d - 0: %d",
    "DEDEVAd2: LAG on ID %s (axis %d)! actPos : %d - cmdPos: %d",
    "DEDEVAd2: Encoder on ID %s (axis %d)! actPass : %d - 0x7E: %d",
    "DEDEVAd2: DriverLowAlign on ID %s (axis %d)! actCurrent : %d - threshold: %d",
};
// The event code minus this value is the index into EVENT_LINES: 0x75 gives 5, the overcurrent
// line. New lines must be added in code order without gaps, and all of them take the ID, the axis
// and two numbers.
constexpr std::uint8_t FIRST_EVENT = 0x70;

// One flag of the advanced error frame: the index of the data byte, the mask within it and the log
// line. The line receives the axis number and the whole byte, not just the flag.
struct AdvancedErrorText {
    unsigned byte;
    std::uint8_t bit;
    char const* line;
};

constexpr AdvancedErrorText ADVANCED_ERRORS[] = {
    {1, 0x01, "Extended motor error on axis %d (0x%2x): Motor not connected"},
    {1, 0x02, "Extended motor error on axis %d (0x%2x): Over current in single phase"},
    {1, 0x04, "Extended motor error on axis %d (0x%2x): Over current in RMS"},
    {2, 0x01, "Extended ADC error on axis %d (0x%2x): ADC offset"},
    {3, 0x01, "Extended Tandor error on axis %d (0x%2x): Check sum error (COM error)"},
    {3, 0x02, "Extended Tandor error on axis %d (0x%2x): Absolute encoder out of range"},
    {3, 0x04, "Extended Tandor error on axis %d (0x%2x): Absolute encoder calibration logic error"},
    {3, 0x08, "Extended Tandor error on axis %d (0x%2x): Absolute encoder calibration is corrupt"},
    {3, 0x40, "Extended Tandor error on axis %d (0x%2x): Absolute encoder contact A failed"},
    {3, 0x80, "Extended Tandor error on axis %d (0x%2x): Absolute encoder contact B failed"},
    {4, 0x01, "Extended control error on axis %d (0x%2x): Max velocity exceeded"},
    {4, 0x02, "Extended control error on axis %d (0x%2x): Could not read all parameters"},
    {4, 0x04, "Extended control error on axis %d (0x%2x): Could not reach alignment current"},
    {4, 0x08, "Extended control error on axis %d (0x%2x): No free rotation after alignment"},
};

// Module type names by hardware id for the start-up log line. No hardware
// ids are known to this controller yet; every id gets the fixed text.
char const* ModuleTypeName(std::uint8_t) { return "unknown module type"; }

// The axis number of start-up and event lines.
int AxisNumberOf(CanId id) { return (id.Id() & ~3) / 16; }

} // namespace

// -------------------------------------------------------- received frames

bool HardwareProtocolDEDEVAD2::ReceiveCallback(CanMessage const& frame)
{
    std::uint8_t const kind = frame.m_Data[0];
    // In normal operation a frame of these kinds under the ID of one of our own modules is taken
    // as a command from another sender, and a serious failure is reported. In other operation
    // modes the check is skipped.
    if ((kind == FRAME_POSITION || kind == 0xBB || kind == 0xFE) &&
        m_Services.OperationModeNow() == static_cast<int>(OperationMode::Normal)) {
        try {
            m_Lists.Load()->ForEachModule([&](auto const& module) {
                if (module->m_CanId == frame.m_Id) {
                    Log::instance().addInternal(Logging::ERROR, "ERROR - alien CAN command detected - ABORT!");
                    m_Services.ReportSeriousFailure("79 alien CAN msg");
                }
            });
        } catch (std::exception const&) {
            // the test ends
        }
    }
    // A command frame is a start-up message only if it begins with 01 02 03 04; other command
    // frames pass through without effect.
    if (kind == FRAME_COMMAND && frame.m_Data[1] == 0x02 && frame.m_Data[2] == 0x03 && frame.m_Data[3] == 0x04) {
        ParseStartUpMessage(frame);
    } else if (kind == FRAME_EVENT) {
        ParseEvent(frame);
    } else if (kind == FRAME_ADVANCED_ERROR) {
        ParseAdvancedErrorInfo(frame);
    }
    return true;
}

void HardwareProtocolDEDEVAD2::ParseStartUpMessage(CanMessage const& frame)
{
    std::uint8_t const hardwareId = frame.m_Data[5];
    int const major = frame.m_Data[6];
    int const minor = frame.m_Data[7];
    // The version is logged twice, as major.minor and as one number: bytes 2 and 5 appear as 2.5
    // and 0x205.
    Log::instance().addInternal(
        Logging::INFO,
        "DEDEVAd2: Received startup message on ID %s (axis %d?): HW-ID '0x%X' '%s', version %d.%d (0x%X)",
        frame.m_Id.to_string(), AxisNumberOf(frame.m_Id), static_cast<unsigned>(hardwareId), ModuleTypeName(hardwareId),
        major, minor, static_cast<unsigned>(major * 256 + minor));
}

void HardwareProtocolDEDEVAD2::ParseEvent(CanMessage const& frame)
{
    if (frame.m_Data[2] != 0) {
        return;
    }
    std::uint8_t const code = frame.m_Data[3];
    // Both words are unsigned, high byte first: the bytes 0x01 0x2C give 300, and 0xFF 0xFF gives
    // 65535 rather than -1.
    int const word1 = BigEndian16(frame, 4);
    int const word2 = BigEndian16(frame, 6);
    std::string const id = frame.m_Id.to_string();
    // The axis number is calculated from the ID alone, so 0x32 gives 3. ParseAdvancedErrorInfo
    // instead counts the position in the axis list, and the two numbers can differ for the same
    // axis.
    int const axis = AxisNumberOf(frame.m_Id);
    // The upper bound follows the size of the table, so an appended line is used without a change
    // here, and codes outside the table go to the repeat counter below.
    if (code >= FIRST_EVENT && code < FIRST_EVENT + std::size(EVENT_LINES)) {
        Log::instance().addInternal(Logging::ERROR, EVENT_LINES[code - FIRST_EVENT], id, axis, word1, word2);
        return;
    }
    // Each CAN ID has one record, which remembers only its latest unknown code. Two codes that
    // alternate on one ID therefore restart the series every time and are logged in full. The
    // record is changed without a lock, so calls must not overlap.
    LastUnknownErrorData& record = m_LastUnknownErrors[frame.m_Id.Id()];
    std::int64_t const stamp =
        std::chrono::duration_cast<std::chrono::nanoseconds>(frame.m_Timestamp.time_since_epoch()).count();
    // A series restarts on another code or once the window has run out, so a steady stream still
    // gives a full line about every ten seconds. The two words are not compared: the same code
    // with new values counts as a repeat.
    if (code != record.code || stamp - record.timestamp > UNKNOWN_EVENT_WINDOW_NS) {
        record.code = code;
        record.word1 = static_cast<std::uint16_t>(word1);
        record.word2 = static_cast<std::uint16_t>(word2);
        record.timestamp = stamp;
        record.count = 1;
        Log::instance().addInternal(
            Logging::ERROR, "DEDEVAd2: unknown error message 0x%02X from ID %s (axis %d)! word1: %d - word2: %d",
            static_cast<unsigned>(code), id, axis, word1, word2);
        return;
    }
    std::uint32_t const count = ++record.count;
    // Thins out the log as a series grows: repeats 2 to 9 are all logged, then 10, 20 and so on up
    // to 90, then only full hundreds. Repeat 57 is silent and 60 is logged; 150 is silent and 200
    // is logged.
    if (count <= 9 || (count <= 99 && count % 10 == 0) || count % 100 == 0) {
        Log::instance().addInternal(Logging::ERROR,
                                    "DEDEVAd2: unknown error message %d from ID %s (axis %d)! word1: %d - word2: %d "
                                    "(repeated %d times, omitting further messages)",
                                    static_cast<int>(code), id, axis, word1, word2, static_cast<int>(count));
    }
}

void HardwareProtocolDEDEVAD2::ParseAdvancedErrorInfo(CanMessage const& frame)
{
    try {
        std::shared_ptr<AxisModuleCanV2> found;
        int number = 0;
        int position = 0;
        m_Lists.Load()->ForEachAxis([&](auto const& axis) {
            ++position;
            // Advanced error frames arrive on the axis ID plus 2, so 0x12 belongs to the axis with
            // ID 0x10. The first match wins, and the shared pointer keeps that axis alive after
            // the list is released.
            if (!found && axis->m_CanId.Id() + 2 == frame.m_Id.Id()) {
                found = axis;
                number = position;
            }
        });
        if (!found) {
            return;
        }
        for (auto const& entry : ADVANCED_ERRORS) {
            std::uint8_t const now = frame.m_Data[entry.byte];
            std::uint8_t const before = found->m_AdvancedErrorInfo[entry.byte];
            // Only a flag that was clear in the previous frame is logged. If a byte goes from 0x01
            // to 0x03, only the line for 0x02 appears, showing 0x03.
            if ((now & entry.bit) != 0 && (before & entry.bit) == 0) {
                Log::instance().addInternal(Logging::ERROR, entry.line, number, static_cast<unsigned>(now));
            }
        }
        // Must come after the comparison, otherwise no flag would ever look new. Copying cleared
        // flags as well lets an error be logged again when it returns.
        std::copy(frame.m_Data.begin(), frame.m_Data.end(), found->m_AdvancedErrorInfo.begin());
    } catch (std::exception const&) {
        // the operation ends
    }
}

} // namespace Corvane::Hardware
