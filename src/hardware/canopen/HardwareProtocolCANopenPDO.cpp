/*
 * Turns set-points and output bits into CAN frames, and received process data back into values of
 * the axis and I/O modules. Each send method packs its payload and passes it through Write, which
 * picks the transmit callback or the bus. ParsePDO and ParseDIOPDO decode by base identifier and
 * store straight into the module. The status word of an axis goes on to the SDO object, so homing
 * is tracked in one place whether the word came by PDO or by SDO. That object's parameter list
 * must be filled before construction, because the constructor counts the mapping entries in it.
 */
#include "hardware/canopen/HardwareProtocolCANopenPDO.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hardware/canopen/HardwareProtocolCANopenSDO.h"

namespace Corvane::Hardware {

namespace {

constexpr int TPDO1 = 0x180;
constexpr int TPDO2 = 0x280;
constexpr int TPDO3 = 0x380;
constexpr int RPDO1 = 0x200;

// Reads four bytes, lowest first, starting at offset. Nothing is checked here, so offset + 3 must
// lie inside the data. The top byte is cast before its shift because a byte promoted to int would
// overflow at 24 bits.
std::int32_t Int32At(CanMessage const& frame, int offset)
{
    auto const& d = frame.m_Data;
    auto const offsetIndex = static_cast<std::size_t>(offset);
    std::uint32_t const value = d[offsetIndex] | d[offsetIndex + 1] << 8 | d[offsetIndex + 2] << 16 |
        static_cast<std::uint32_t>(d[offsetIndex + 3]) << 24;
    return static_cast<std::int32_t>(value);
}

} // namespace

void HardwareProtocolCANopenPDO::Write(int id, int length, std::uint8_t const* data) const
{
    if (m_Transmit) {
        m_Transmit(CanId(id), length, data);
    } else {
        m_Can->WriteMessage(CanId(id), length, data);
    }
}

void HardwareProtocolCANopenPDO::WriteInt32(int id, std::int32_t value) const
{
    auto const bits = static_cast<std::uint32_t>(value);
    std::uint8_t const bytes[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                   static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    Write(id, 4, bytes);
}

HardwareProtocolCANopenPDO::HardwareProtocolCANopenPDO(std::shared_ptr<CANInterface> bus,
                                                       HardwareProtocolCANopenSDO* sdo)
    : m_Can(std::move(bus)), m_SDO(sdo)
{
    if (m_SDO != nullptr) {
        int rows = 0;
        for (SDOparameter const& row : m_SDO->Parameters()) {
            // Subindex 0 is left out because it holds the number of entries, not an entry. The
            // count replaces the default of 4 and caps the bytes SendDIOPDO sends; a list without
            // such rows gives 0 and so no output frames.
            rows += row.index == 0x1600 && row.subIndex >= 1 ? 1 : 0;
        }
        m_MaxMappedEntries = rows;
    }
}

std::int32_t HardwareProtocolCANopenPDO::ToInt32(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    // Clamping comes before the cast, as converting an out-of-range double to an integer is
    // undefined: 3e9 becomes 2147483647, and -3.7 becomes -3.
    return static_cast<std::int32_t>(std::trunc(std::clamp(value, low, high)));
}

std::int32_t HardwareProtocolCANopenPDO::ToDriveUnits(double value, double gearScale, double gearZero)
{
    return ToInt32(value * gearScale + gearZero);
}

double HardwareProtocolCANopenPDO::MotorCurrent(float component1, float component2)
{
    // The factor 1000000 turns square amperes into square milliamperes, so 3 A and 4 A give
    // 25000000 and a root of 5000 mA.
    float const power = 1000000.0f * component1 * component1 + 1000000.0f * component2 * component2;
    // Currents are reported as whole milliamperes in an int: a reading past
    // that or none at all (a broken frame: hundreds of kA, NaN) stops at its
    // largest value.
    double const magnitude = std::sqrt(static_cast<double>(power));
    double const largest = static_cast<double>(std::numeric_limits<int>::max());
    // The comparison is false for NaN, which therefore takes the limit too; a test written the
    // other way round would let NaN through.
    return magnitude < largest ? magnitude : largest;
}

void HardwareProtocolCANopenPDO::SendPosPDO(AxisModuleCanOpen const& axis, double target)
{
    // Loaded once so that both comparisons see the same profile even if another thread changes it.
    // The target is only truncated and limited here, not scaled, so it must already be in drive
    // units.
    auto const profile = axis.m_Profile.load();
    if (profile != AxisModuleCanOpen::IPO && profile != AxisModuleCanOpen::CSP) {
        return;
    }
    WriteInt32(RPDO1 + axis.m_CanId.Id(), ToInt32(target));
}

void HardwareProtocolCANopenPDO::SendProfilePositionPDO(AxisModuleCanOpen const& axis, std::int32_t target,
                                                        std::uint16_t controlWord)
{
    auto const value = static_cast<std::uint32_t>(target);
    std::uint8_t const bytes[6] = {static_cast<std::uint8_t>(value),       static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24),
                                   static_cast<std::uint8_t>(controlWord), static_cast<std::uint8_t>(controlWord >> 8)};
    Write(RPDO1 + axis.m_CanId.Id(), 6, bytes);
}

void HardwareProtocolCANopenPDO::SendVelPDO(AxisModuleCanOpen const& axis, double velocity)
{
    auto const profile = axis.m_Profile.load();
    if (profile != AxisModuleCanOpen::Velocity && profile != AxisModuleCanOpen::CSV) {
        return;
    }
    WriteInt32(RPDO1 + axis.m_CanId.Id(), ToInt32(velocity));
}

void HardwareProtocolCANopenPDO::SendDIOPDO(DigitalIOModuleCanOpen const& module)
{
    int const groups = std::min({module.m_OutputSubindexCount.load(), 8, m_MaxMappedEntries});
    if (groups <= 0) {
        return;
    }
    std::uint64_t const outputs = module.m_Outputs.load();
    std::uint8_t bytes[8] = {};
    for (int i = 0; i < groups; ++i) {
        // Group 0 is the lowest byte: two groups with outputs 0xA1B2 send B2, then A1.
        bytes[i] = static_cast<std::uint8_t>(outputs >> (8 * i));
    }
    Write(RPDO1 + module.m_CanId.Id(), groups, bytes);
}

bool HardwareProtocolCANopenPDO::ParsePDO(std::shared_ptr<AxisModuleCanOpen> axis, int base, CanMessage const& frame)
{
    if (frame.m_Length != DRIVE_TPDO_LENGTH) {
        return false; // not the mapping the set-up wrote (a drive's factory mapping)
    }
    switch (base) {
    case TPDO1: {
        // The count goes through single precision, as for object 0x6064 in the SDO parser, so both
        // paths give the same position. The formula undoes ToDriveUnits: scale 100 and zero 50
        // turn 1050 back into 10.
        auto const raw = static_cast<float>(Int32At(frame, 2));
        axis->m_ActualPosition = (static_cast<double>(raw) - axis->m_GearZero.load()) / axis->m_GearScale.load();
        std::uint8_t const errorRegister = frame.m_Data[6];
        axis->m_ErrorRegister = errorRegister;
        if (m_SDO != nullptr) {
            m_SDO->ParseStatusWord(axis, frame.m_Data[0] | frame.m_Data[1] << 8);
            if (errorRegister != 0) {
                // The register gives only the kind of error; the newest entry of the error field
                // holds its code, and the answer is logged by the SDO parser.
                m_SDO->RequestSDO(axis->m_CanId, 0x1003, 1);
            }
        }
        axis->m_ActualProfile = AxisModuleCanOpen::ProfileFromModeOfOperation(static_cast<std::int8_t>(frame.m_Data[7]));
        axis->m_ErrorCode = 0;
        return true;
    }
    case TPDO2:
        // Same fields and factors as object 0x4014: 48000 gives 48.0 and, below, 253 gives 25.3.
        axis->m_PowerVoltage = static_cast<double>(static_cast<float>(Int32At(frame, 0)) * 0.001f);
        axis->m_TemperatureBoard = static_cast<double>(static_cast<float>(Int32At(frame, 4)) * 0.1f);
        return true;
    case TPDO3: {
        float const c1 = static_cast<float>(Int32At(frame, 0)) / 1000.0f;
        float const c2 = static_cast<float>(Int32At(frame, 4)) / 1000.0f;
        axis->m_Current1 = c1;
        axis->m_Current2 = c2;
        axis->m_Current = MotorCurrent(c1, c2);
        return true;
    }
    default:
        return false;
    }
}

bool HardwareProtocolCANopenPDO::ParseDIOPDO(DigitalIOModuleCanOpen& module, int base, CanMessage const& frame)
{
    if (base != TPDO1) {
        return false;
    }
    // The group count comes from the SDO answer to 0x6000:0. A frame shorter than that count
    // limits the loop, and the groups it lacks read as 0 because m_Inputs is replaced as a whole.
    int const groups = std::min({module.m_InputSubindexCount.load(), 8, static_cast<int>(frame.m_Length)});
    std::uint64_t inputs = 0;
    for (int i = 0; i < groups; ++i) {
        inputs |= std::uint64_t{frame.m_Data[static_cast<std::size_t>(i)]} << (8 * i);
    }
    module.m_Inputs = inputs;
    module.m_ErrorCode = 0;
    return true;
}

} // namespace Corvane::Hardware
