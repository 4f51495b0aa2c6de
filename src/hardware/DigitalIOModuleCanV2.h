#pragma once

#include "hardware/CanV2Module.h"
#include "hardware/DigitalIOModule.h"

namespace Corvane::Hardware {

// A digital I/O module of the own module protocol: eight inputs in byte 7 of
// its answer, eight outputs in byte 7 of its output frame.
class DigitalIOModuleCanV2 : public CanV2Module, public DigitalIOModule {
public:
    DigitalIOModuleCanV2() = default;
    explicit DigitalIOModuleCanV2(CanId id) : CanV2Module(id) {}
    ~DigitalIOModuleCanV2() override;
};

} // namespace Corvane::Hardware
