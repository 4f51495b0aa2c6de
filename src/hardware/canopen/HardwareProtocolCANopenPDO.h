#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hardware/CANInterface.h"
#include "hardware/CanMessage.h"
#include "hardware/canopen/AxisModuleCanOpen.h"
#include "hardware/canopen/DigitalIOModuleCanOpen.h"

namespace Corvane::Hardware {

class HardwareProtocolCANopenSDO;

// The process data objects of the CANopen protocol: the receive PDOs it
// sends (set-points, outputs) and the transmit PDOs of the nodes it
// evaluates (status word, position, error register and mode; supply and
// temperature; motor currents; inputs). Multi-byte values are little
// endian. Sending runs on the control thread, parsing on the CAN reader
// thread.
class HardwareProtocolCANopenPDO {
public:
    // Length of every drive TPDO as the set-up maps it.
    static constexpr unsigned DRIVE_TPDO_LENGTH = 8;

    HardwareProtocolCANopenPDO(std::shared_ptr<CANInterface> bus, HardwareProtocolCANopenSDO* sdo);

    // Where the receive PDOs go instead of straight to the bus; set before
    // any frame is sent. Empty: the bus.
    using Transmit = std::function<void(CanId, int, std::uint8_t const*)>;
    void SetTransmit(Transmit transmit) { m_Transmit = std::move(transmit); }

    // A value in drive units, truncated toward zero and saturated at the
    // int32 limits (NaN gives 0).
    static std::int32_t ToInt32(double value);
    // Set-point in joint units to drive units: value x scale + zero.
    static std::int32_t ToDriveUnits(double value, double gearScale, double gearZero);
    // Motor current in mA from the two components in A: the magnitude of
    // the vector (I_a, I_b) in open loop, (I_d, I_q) in closed loop, as the
    // SDO answers of the same objects give it; at most the largest int.
    static double MotorCurrent(float component1, float component2);

    // RPDO1 with the target (IPO and CSP axes only).
    void SendPosPDO(AxisModuleCanOpen const& axis, double target);
    // RPDO1 of a profile position axis: the target (bytes 0-3), then the
    // control word (bytes 4-5) that carries the new-set-point bit.
    void SendProfilePositionPDO(AxisModuleCanOpen const& axis, std::int32_t target, std::uint16_t controlWord);
    // RPDO1 with the target velocity (velocity profiles only).
    void SendVelPDO(AxisModuleCanOpen const& axis, double velocity);
    // RPDO1 with the output bytes of the module, as many as it has output
    // groups and its mapping holds.
    void SendDIOPDO(DigitalIOModuleCanOpen const& module);

    // A transmit PDO of an axis; `base` is the COB-ID minus the node id. A
    // frame whose length is not the mapped one is dropped. True when the
    // frame was evaluated.
    bool ParsePDO(std::shared_ptr<AxisModuleCanOpen> axis, int base, CanMessage const& frame);
    bool ParseDIOPDO(DigitalIOModuleCanOpen& module, int base, CanMessage const& frame);

    // The most entries one mapping of the object list holds (subindex 1 up).
    int m_MaxMappedEntries = 4;

private:
    void Write(int id, int length, std::uint8_t const* data) const;
    void WriteInt32(int id, std::int32_t value) const;

    std::shared_ptr<CANInterface> m_Can;
    Transmit m_Transmit;
    HardwareProtocolCANopenSDO* m_SDO;
};

} // namespace Corvane::Hardware
