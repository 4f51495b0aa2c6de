#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "programs/MemoryPosition.h"

namespace Corvane {

namespace Cri {

// The periodic texts of one publishing pass that are the same for every
// connection: each is formatted by the first connection that sends it in
// the pass and handed to the others as it is. Main thread only.
class PassTexts {
public:
    // A new pass: the texts of the last one are built anew when asked for.
    void NextPass();
    // The VARIABLES line of this pass (PeriodicMessages::Variables) of the
    // variables copy gives; copy is called once per pass.
    std::string const& Variables(std::function<std::vector<Programs::MemoryPosition>()> const& copy);
    // How often a text was formatted since the start (for tests).
    int VariablesBuilt() const { return m_VariablesBuilt; }

private:
    std::optional<std::string> m_Variables;
    int m_VariablesBuilt = 0;
};

} // namespace Cri
} // namespace Corvane
