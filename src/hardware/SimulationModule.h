#pragma once

#include "hardware/CanModule.h"

namespace Corvane::Hardware {

// The bus part of a simulated module: only its identifier.
class SimulationModule : public CanModule {
public:
    SimulationModule() = default;
    explicit SimulationModule(CanId id) : CanModule(id) {}
    ~SimulationModule() override;
};

} // namespace Corvane::Hardware
