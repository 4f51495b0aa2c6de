#pragma once

#include <array>
#include <memory>

#include "hardware/HardwareProtocol.h"

namespace Corvane {

// A hardware protocol without modules and without a bus: never connected,
// no inputs, outputs dropped. It stands in until Init has created the
// robot's protocol, so the robot master always has one.
class IdleHardwareProtocol : public Hardware::HardwareProtocol {
public:
    IdleHardwareProtocol();

    std::shared_ptr<Hardware::AxisModule> GetRobotAxis(unsigned i) override;
    std::shared_ptr<Hardware::DigitalIOModule> GetDigitalIOModule(unsigned i) override;
    int GetRobotAxisCount() const override;
    bool GetConnectionStatus() const override;
    void SetDigitalOutputs(std::array<bool, 64> const& outputs) override;
    void GetDigitalInputs(std::array<bool, 64>& inputs) const override;
};

} // namespace Corvane
