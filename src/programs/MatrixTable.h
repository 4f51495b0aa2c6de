#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/PublishedBuffer.h"
#include "programs/MatrixDefinition.h"
#include "programs/StoredState.h"
#include "programs/VariableTable.h"

namespace Corvane::Programs {

// The named palletising grids of the program memory: CAPACITY slots made
// with the table, one writing thread at a time (the memory's writer), any
// number of readers that take no lock and never make the writer wait.
// Each slot is a double buffer of plain words (Foundation::PublishedBuffer):
// a reader copies a grid whole or not at all. Defining, replacing and
// removing grids neither locks nor allocates, and nothing is freed: a
// removed grid's slot is marked free and reused by the next definition.
// Names are exact here (the memory lower-cases them), at most
// VariableTable::MAX_NAME long.
class MatrixTable {
public:
    static constexpr std::size_t CAPACITY = 64;
    static constexpr std::size_t MAX_NAME = VariableTable::MAX_NAME;

    enum class SetResult { Stored, NameTooLong, Full };

    // --- Readers, any thread ------------------------------------------------------------------
    bool Contains(std::string_view name) const;
    // Copies the grid of that name into out; false when there is none.
    bool Read(std::string_view name, MatrixDefinition& out) const;

    // --- The writer ----------------------------------------------------------------------------
    // Defines or replaces the grid of that name.
    SetResult Set(std::string_view name, MatrixDefinition const& definition, bool keep);
    // Removes every grid without keep.
    void RemoveUnkept();

private:
    // A grid as plain words.
    struct Grid {
        StoredState origin;
        float vectorB[3];
        float vectorC[3];
        float abcB[3];
        float abcC[3];
        std::int32_t cntX;
        std::int32_t cntY;
        double factorX;
        double factorY;
    };
    struct Header {
        std::uint32_t used;
        std::uint32_t keep;
        std::uint32_t length;
        char name[MAX_NAME + 1];
    };
    struct Entry {
        Header header;
        Grid grid;
    };

    // The slot holding name, or CAPACITY.
    std::size_t Find(std::string_view name) const;
    bool HeaderOf(std::size_t slot, Header& out) const;
    static bool Names(Header const& header, std::string_view name);

    std::array<Foundation::PublishedBuffer<Entry>, CAPACITY> m_Slots;
    // Slots ever used: the readers look no further.
    std::atomic<std::size_t> m_HighWater{0};
    // The writer's: the entry it fills.
    Entry m_Scratch{};
};

} // namespace Corvane::Programs
