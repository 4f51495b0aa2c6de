/*
 * Hands out the interpreter's program names as a shared snapshot, copied again only when the
 * interpreter's change count has moved.
 */
#include "robotmaster/ProgramFileList.h"

#include "motion/IPO.h"

namespace Corvane {

std::string const& ProgramFileList::Files::Name(int index) const
{
    // Static, because the function returns a reference that must outlive the call.
    static std::string const none;
    if (index < 0 || index >= static_cast<int>(names.size())) {
        return none;
    }
    return names[static_cast<std::size_t>(index)];
}

ProgramFileList::ProgramFileList(Programs::IPO const& ipo) : m_Ipo(ipo) {}

ProgramFileList::Snapshot ProgramFileList::Read() const
{
    std::lock_guard<std::mutex> const guard(m_Lock);
    if (!m_Current || m_Current->changes != m_Ipo.ProgramListChanges()) {
        auto files = std::make_shared<Files>();
        // The call fills in the count along with the names, and the next Read compares against it.
        files->names = m_Ipo.GetProgramFileNames(files->changes);
        m_Current = std::move(files);
    }
    return m_Current;
}

} // namespace Corvane
