#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "programs/Command.h"

namespace Corvane::Programs {

// One loaded program file: its name, its commands (the index in m_Commands is
// the command index every flow link uses) and how it was called.
//
// A copy shares the commands with the original.
class RobotProgram {
public:
    RobotProgram() = default;
    explicit RobotProgram(std::string fileName);

    void AddAncestor(int index);
    void RemoveAncestor(int index);

    // True when this program's file name is `file`, or when one of its
    // callers (ancestor indices that are valid in `programs`) is named `file`
    // or has such an ancestor itself. Names are compared exactly.
    bool IsAncestor(std::string const& file, std::vector<RobotProgram> const& programs) const;

    // Relative to the program directory: for the main program the name given
    // to the load request, for a sub-program the name resolved against the
    // directory of its caller.
    std::string m_FileName;
    std::vector<std::shared_ptr<Command>> m_Commands;
    // Written by the interpreter at each call and by a start-at request.
    int m_ParentProgram = 0;
    // Command index in the parent at which execution continues when this
    // program ends; -2 when the parent ends with it.
    int m_ReturnCommand = Command::NO_SUCCESSOR;
    // Indices of the programs that call this one.
    std::set<int> m_Ancestors;

private:
    bool IsAncestor(std::string const& file, std::vector<RobotProgram> const& programs, std::set<int>& visited) const;
};

} // namespace Corvane::Programs
