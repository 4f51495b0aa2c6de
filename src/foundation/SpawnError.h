/*
 * Gives failed spawns their own exception type, which handlers for OSError also catch.
 */
#pragma once

#include <string>

#include "foundation/OSError.h"

namespace Corvane::subprocess {

// posix_spawn itself failed.
class SpawnError : public OSError {
public:
    explicit SpawnError(std::string const& message);
    ~SpawnError() override;
};

} // namespace Corvane::subprocess
