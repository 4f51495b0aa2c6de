#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "programs/MemoryPosition.h"

namespace Corvane {

namespace Cri {

// The periodic texts that are the same for every connection: each is
// formatted by the first connection that sends it and handed to the others
// as it is. Main thread only.
class PassTexts {
public:
    // The VARIABLES line is formatted again once it is this many passes
    // old. Each connection sends it every 20 passes and on connecting, at
    // its own pass: with clients connecting all the time (a flood of them)
    // a line per pass, every variable copied and formatted, held the passes
    // up for everyone. Its values are then at most this many passes older.
    static constexpr int VARIABLES_REUSE_PASSES = 10;

    // A new pass.
    void NextPass();
    // The VARIABLES line (PeriodicMessages::Variables) of the variables
    // copy gives, formatted in this pass or in one of the last
    // VARIABLES_REUSE_PASSES - 1; copy is called only to format it.
    std::string const& Variables(std::function<std::vector<Programs::MemoryPosition>()> const& copy);
    // How often a text was formatted since the start (for tests).
    int VariablesBuilt() const { return m_VariablesBuilt; }

private:
    std::optional<std::string> m_Variables;
    long m_Pass = 0;
    long m_VariablesPass = 0;
    int m_VariablesBuilt = 0;
};

} // namespace Cri
} // namespace Corvane
