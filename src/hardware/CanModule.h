#pragma once

#include "hardware/CanId.h"

namespace Corvane::Hardware {

// The bus part of a module: its CAN identifier (node identifier or base
// identifier of its frames, as the protocol defines it). A concrete module
// derives from its bus part first, then from its function part.
class CanModule {
public:
    CanModule() = default;
    explicit CanModule(CanId id) : m_CanId(id) {}
    virtual ~CanModule() = default;
    CanModule(CanModule const&) = delete;
    CanModule& operator=(CanModule const&) = delete;

    CanId m_CanId{0};
};

} // namespace Corvane::Hardware
