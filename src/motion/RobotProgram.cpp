/*
 * Answers whether a file is already among a program's direct or indirect callers, by a depth-first
 * walk up the ancestor indices, which point into the list passed in.
 */
#include "motion/RobotProgram.h"

#include <utility>

namespace Corvane::Programs {

RobotProgram::RobotProgram(std::string fileName) : m_FileName(std::move(fileName)) {}

void RobotProgram::AddAncestor(int index)
{
    m_Ancestors.insert(index);
}

void RobotProgram::RemoveAncestor(int index)
{
    // Indices are held once, so a single removal drops the caller however often it was added.
    m_Ancestors.erase(index);
}

bool RobotProgram::IsAncestor(std::string const& file, std::vector<RobotProgram> const& programs) const
{
    std::set<int> visited;
    return IsAncestor(file, programs, visited);
}

bool RobotProgram::IsAncestor(std::string const& file, std::vector<RobotProgram> const& programs,
                              std::set<int>& visited) const
{
    if (m_FileName == file) {
        return true;
    }
    for (int const index : m_Ancestors) {
        // An index outside the list is skipped and the search goes on with the other callers.
        if (index < 0 || index >= static_cast<int>(programs.size())) {
            continue;
        }
        // The loader never builds a cycle of callers; the visited set only
        // keeps a damaged list from recursing without end.
        if (!visited.insert(index).second) {
            continue;
        }
        if (programs[static_cast<std::size_t>(index)].IsAncestor(file, programs, visited)) {
            return true;
        }
    }
    return false;
}

} // namespace Corvane::Programs
