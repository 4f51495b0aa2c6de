/*
 * Gathers a command and its options call by call, then passes both on in run(). The setters return
 * a reference to the builder itself, so a chain begun on a temporary must finish within the same
 * full expression.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/CompletedProcess.h"
#include "foundation/RunOptions.h"

namespace Corvane::subprocess {

// Fluent front end of run(): RunBuilder({"zip", "-r", a, b}).cwd(base).check(true).run().
class RunBuilder {
public:
    explicit RunBuilder(std::vector<std::string> command);

    RunBuilder& cin(RedirectTarget const& target);
    RunBuilder& cout(RedirectTarget const& target);
    RunBuilder& cerr(RedirectTarget const& target);
    RunBuilder& cwd(std::string const& directory);
    RunBuilder& timeout(double seconds);
    RunBuilder& check(bool enabled);
    // Replaces the map from an earlier call; nothing is merged.
    RunBuilder& env(std::map<std::string, std::string> const& variables);

    CompletedProcess run() const;

private:
    RunOptions m_Options;
    std::vector<std::string> m_Command;
};

} // namespace Corvane::subprocess
