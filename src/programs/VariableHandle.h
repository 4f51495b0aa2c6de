#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Corvane::Programs {

// A program variable named once and found again without a search: the
// memory records where the variable stood (its slot) and in which
// arrangement of the variables (the generation). While nothing has been
// removed since, a look-up through the handle goes straight to the slot;
// otherwise the memory finds the name again and updates the handle.
class VariableHandle {
public:
    VariableHandle() = default;
    // The name is kept lower-cased, as the memory stores names.
    explicit VariableHandle(std::string_view name);

    std::string const& Name() const { return m_Name; }

private:
    friend class ProgramMemory;

    std::string m_Name;
    std::size_t m_Index = 0;
    // 0: not resolved yet.
    std::uint64_t m_Generation = 0;
};

} // namespace Corvane::Programs
