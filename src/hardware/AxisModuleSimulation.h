#pragma once

#include "hardware/AxisModule.h"
#include "hardware/SimulationModule.h"

namespace Corvane::Hardware {

// An axis that exists only in memory: it is where it is told to be.
class AxisModuleSimulation : public SimulationModule, public AxisModule {
public:
    AxisModuleSimulation() = default;
    explicit AxisModuleSimulation(CanId id) : SimulationModule(id) {}
    ~AxisModuleSimulation() override;
};

} // namespace Corvane::Hardware
