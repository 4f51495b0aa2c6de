#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane {

namespace Programs {
class IPO;
}

// The file names of an interpreter's loaded programs, the main one first:
// what the control cycle cannot copy without allocating, kept beside its
// published status as an immutable snapshot counted by the interpreter's
// count of program-list changes (RobotStatus::Interpreter::programList).
// A load or an unload moves that count; the first reader after it takes a
// new copy under the list's lock on its own thread, the others share it.
// The cycle never reads it.
class ProgramFileList {
public:
    struct Files {
        std::uint64_t changes = 0;
        std::vector<std::string> names;
        // The name of program `index`; empty for one that is not loaded.
        std::string const& Name(int index) const;
    };
    using Snapshot = std::shared_ptr<Files const>;

    explicit ProgramFileList(Programs::IPO const& ipo);

    // The names as they are now (count at or after any state published
    // before the call).
    Snapshot Read() const;

private:
    Programs::IPO const& m_Ipo;
    mutable std::mutex m_Lock;
    mutable Snapshot m_Current;
};

} // namespace Corvane
