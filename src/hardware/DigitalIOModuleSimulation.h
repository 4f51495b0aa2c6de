#pragma once

#include "hardware/DigitalIOModule.h"
#include "hardware/SimulationModule.h"

namespace Corvane::Hardware {

// A digital I/O module that exists only in memory.
class DigitalIOModuleSimulation : public SimulationModule, public DigitalIOModule {
public:
    DigitalIOModuleSimulation() = default;
    explicit DigitalIOModuleSimulation(CanId id) : SimulationModule(id) {}
    ~DigitalIOModuleSimulation() override;
};

} // namespace Corvane::Hardware
