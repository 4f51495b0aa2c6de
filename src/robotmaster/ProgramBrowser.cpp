/*
 * Keeps a cursor, made of a relative directory, an index and a stack of saved indexes, and turns
 * it into entry names by reading the directory again when a name, list or count is asked for. The
 * private Locked methods expect m_Mutex to be held, and the public ones take it. Opening an entry
 * either moves the cursor or submits a load to the robot, decided by the name's trailing slash
 * alone. The mutex is not recursive, so methods that build on other public ones call them without
 * holding it.
 */
#include "robotmaster/ProgramBrowser.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "foundation/StringUtils.h"
#include "robotmaster/RobotCommand.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane {

namespace {

constexpr char const* BROWSER_PRESET = "storage01.xml";
constexpr char const* BROWSER_NONE = "n/a";

bool IsUpward(std::string const& path) { return path == "../" || path == ".."; }

} // namespace

ProgramBrowser::ProgramBrowser(Settings settings) : m_Settings(std::move(settings)) {}

// The one place that reads the directory; the caller holds m_Mutex. When the directory cannot be
// opened it returns 0 and leaves *name and *all untouched, which SelectedLocked relies on. A
// successful reading also renews m_Entries, the bound for Next.
int ProgramBrowser::ListLocked(int index, std::string* name, std::vector<std::string>* all)
{
    std::error_code error;
    std::filesystem::directory_iterator it(m_Settings.programs / m_Path, error);
    if (error) {
        std::fprintf(stderr, "could not open dir: %s\n", error.message().c_str());
        m_Entries = 0;
        return 0;
    }
    std::vector<std::string> entries;
    if (!m_Path.empty()) {
        entries.emplace_back("../");
    }
    // increment(error) does not throw; on a failure the iterator becomes the end iterator, and the
    // entries read so far are listed.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string const file = it->path().filename().string();
        if (file.empty() || file[0] == '.') {
            continue;
        }
        // An entry whose kind cannot be found out counts as no directory and is listed without a
        // slash.
        std::error_code kindError;
        bool const isDirectory = it->is_directory(kindError);
        // Entries carry the current directory, so they can go straight to Enter or a load: in
        // "a/", the file "b.xml" becomes "a/b.xml" and the directory "c" becomes "a/c/".
        entries.push_back(m_Path + file + (isDirectory ? "/" : ""));
    }
    // The index refers to the sorted order, so sorting must come before the lookup below.
    std::sort(entries.begin(), entries.end(), &StringUtils::FileComparator);
    int const count = static_cast<int>(entries.size());
    if (name != nullptr) {
        *name = index >= 0 && index < count ? entries[static_cast<std::size_t>(index)] : BROWSER_NONE;
    }
    m_Entries = count;
    if (all != nullptr) {
        *all = std::move(entries);
    }
    return count;
}

std::vector<std::string> ProgramBrowser::Listing()
{
    std::lock_guard<std::mutex> const guard(m_Mutex);
    std::vector<std::string> entries;
    ListLocked(0, nullptr, &entries);
    return entries;
}

int ProgramBrowser::EntryCount()
{
    std::lock_guard<std::mutex> const guard(m_Mutex);
    return ListLocked(0, nullptr, nullptr);
}

void ProgramBrowser::Next()
{
    std::lock_guard<std::mutex> const guard(m_Mutex);
    // With three entries counted the selection stops at 2.
    if (m_Selected + 1 < m_Entries) {
        ++m_Selected;
    }
}

void ProgramBrowser::Previous()
{
    std::lock_guard<std::mutex> const guard(m_Mutex);
    if (m_Selected > 0) {
        --m_Selected;
    }
}

void ProgramBrowser::Select(int index)
{
    std::lock_guard<std::mutex> const guard(m_Mutex);
    // The index is not checked here; one outside the listing shows up later as "n/a".
    m_Selected = index;
}

int ProgramBrowser::Selected() const
{
    std::lock_guard<std::mutex> const guard(m_Mutex);
    return m_Selected;
}

std::string ProgramBrowser::SelectedLocked()
{
    // Survives only if ListLocked cannot open the directory; otherwise it is overwritten.
    std::string name = BROWSER_PRESET;
    ListLocked(m_Selected, &name, nullptr);
    return name;
}

std::string ProgramBrowser::SelectedName()
{
    std::lock_guard<std::mutex> const guard(m_Mutex);
    return SelectedLocked();
}

void ProgramBrowser::ShowSelectedName()
{
    std::string name;
    int selected = 0;
    {
        // Name and index are taken under one lock so that they match; it is released before
        // displayFilename runs, so that callback may use the browser.
        std::lock_guard<std::mutex> const guard(m_Mutex);
        name = SelectedLocked();
        selected = m_Selected;
    }
    if (name.size() > 1) {
        // Starting at size - 2 skips a trailing slash: "a/b/" finds the slash at 1 and shows "b/".
        // The size test above keeps the subtraction from wrapping.
        std::size_t const slash = name.rfind('/', name.size() - 2);
        if (slash != std::string::npos) {
            name = name.substr(slash + 1);
        }
    }
    Log::instance().addInternal(Logging::INFO, "Program browser: Sending selected filename %d: %s", selected, name);
    if (m_Settings.displayFilename) {
        m_Settings.displayFilename(name);
    }
}

bool ProgramBrowser::SelectedIsFile()
{
    std::string const entry = SelectedName();
    std::error_code error;
    return std::filesystem::status(m_Settings.programs / entry, error).type() == std::filesystem::file_type::regular;
}

std::string ProgramBrowser::Path() const
{
    std::lock_guard<std::mutex> const guard(m_Mutex);
    return m_Path;
}

void ProgramBrowser::GotoBaseDirectory()
{
    std::lock_guard<std::mutex> const guard(m_Mutex);
    m_Path.clear();
    m_Selected = 0;
    m_SavedSelections.clear();
    // Read for the count alone, so that Next works within the top directory at once.
    ListLocked(0, nullptr, nullptr);
}

void ProgramBrowser::Enter(std::string const& path)
{
    std::lock_guard<std::mutex> const guard(m_Mutex);
    if (IsUpward(path)) {
        // Cuts the last component: "a/b/" finds the slash at 1 and leaves "a/"; "a/" finds none
        // and leaves the top, where going up again changes nothing.
        std::size_t const slash = m_Path.size() > 1 ? m_Path.rfind('/', m_Path.size() - 2) : std::string::npos;
        m_Path = slash == std::string::npos ? std::string() : m_Path.substr(0, slash + 1);
        // With nothing saved, the selection keeps its index.
        if (!m_SavedSelections.empty()) {
            m_Selected = m_SavedSelections.back();
            m_SavedSelections.pop_back();
        }
        return;
    }
    if (path.find("..") != std::string::npos) {
        // Only "../" may go up: a path through ".." could leave the
        // programs directory.
        Log::addWarn("Program browser: Changing to a relative path is not supported!");
        return;
    }
    m_Path = path;
    m_SavedSelections.push_back(m_Selected);
}

ProgramBrowser::Opened ProgramBrowser::Open(RobotOperations& robot, std::string const& name, bool awaitParse)
{
    if (!name.empty() && name.back() == '/') {
        Log::instance().addInternal(Logging::INFO, "Program browser: Changing program directory %s",
                                    StringUtils::ForLog(name, 1024));
        Enter(name);
        // Besides the display, this reads the new directory, so m_Entries fits it for the next key
        // press.
        ShowSelectedName();
        return Opened{name, true, CommandResult::Done()};
    }
    return Opened{name, false, robot.Submit(Commands::OpenProgram{name, awaitParse})};
}

ProgramBrowser::Opened ProgramBrowser::OpenSelected(RobotOperations& robot)
{
    // SelectedName has released the lock by the time Open runs, which Enter needs in order to take
    // it.
    return Open(robot, SelectedName(), false);
}

} // namespace Corvane
