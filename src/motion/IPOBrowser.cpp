// The program browser: listing the programs directory, the selected entry,
// changing directories and loading the selected program.
#include "motion/IPO.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "foundation/StringUtils.h"

namespace Corvane::Programs {

// --- Program browser ------------------------------------------------------------------

namespace {

// Left in the caller's string only when the directory cannot be opened.
constexpr char const* BROWSER_PRESET = "storage01.xml";
// Shown for an index outside the listing, including any index into an empty one.
constexpr char const* BROWSER_NONE = "n/a";

bool IsUp(std::string const& path) { return path == "../" || path == ".."; }

} // namespace

// The result ends in a slash, so an entry name can be appended directly.
std::string IPO::GetProgramsDirectoryAbsolute() const
{
    std::string text = m_Services.directories.Programs().string();
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return text;
}

// The caller holds m_BrowserMutex. Rereads the directory on each call, returns the entry count and
// stores it in m_ProgShowEntries, which bounds ProgShowCntIncrease. If the directory cannot be
// opened, the count is 0 and *name stays untouched.
int IPO::ListLocked(int index, std::string* name)
{
    std::filesystem::path const directory = m_Services.directories.Programs() / m_ProgPath;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) {
        std::fprintf(stderr, "could not open dir: %s\n", error.message().c_str());
        m_ProgShowEntries = 0;
        return 0;
    }
    std::vector<std::string> entries;
    if (!m_ProgPath.empty()) {
        entries.emplace_back("../");
    }
    // A failed increment turns the iterator into the end iterator, so the loop finishes with the
    // entries read so far.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string const file = it->path().filename().string();
        if (file.empty() || file[0] == '.') {
            continue;
        }
        // An entry whose kind cannot be read is listed as a file, without a slash.
        std::error_code kindError;
        bool const isDirectory = it->is_directory(kindError);
        // Entries carry the path from the programs directory, and the trailing slash is what
        // LoadDirectoryOrProgram recognises a directory by: in "a/", the directory b becomes
        // "a/b/".
        entries.push_back(m_ProgPath + file + (isDirectory ? "/" : ""));
    }
    // Directory iteration has no defined order; sorting gives an index its meaning from one call
    // to the next.
    std::sort(entries.begin(), entries.end(), &StringUtils::FileComparator);
    int const count = static_cast<int>(entries.size());
    if (name != nullptr) {
        *name = index >= 0 && index < count ? entries[static_cast<std::size_t>(index)] : BROWSER_NONE;
    }
    m_ProgShowEntries = count;
    return count;
}

int IPO::GetFilename(int index, std::string* name)
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    return ListLocked(index, name);
}

void IPO::ProgShowCntIncrease()
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    // The bound is the count from the latest listing: with 3 entries the index stops at 2, with
    // none it does not move.
    if (m_ProgShowCnt + 1 < m_ProgShowEntries) {
        ++m_ProgShowCnt;
    }
}

void IPO::ProgShowCntDecrease()
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    if (m_ProgShowCnt > 0) {
        --m_ProgShowCnt;
    }
}

// The caller holds m_BrowserMutex, which is not recursive.
std::string IPO::SelectedEntryLocked()
{
    std::string name = BROWSER_PRESET;
    ListLocked(m_ProgShowCnt, &name);
    return name;
}

std::string IPO::GetCurrentProgShowName()
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    return SelectedEntryLocked();
}

void IPO::SendCurrentProgShowName()
{
    std::string name;
    int selected = 0;
    {
        // The name and its index are read under one lock so they match; logging and sending happen
        // after it is released.
        std::lock_guard<std::mutex> const guard(m_BrowserMutex);
        name = SelectedEntryLocked();
        selected = m_ProgShowCnt;
    }
    if (name.size() > 1) {
        // The search starts before the last character to skip a directory's own slash: "a/b/" is
        // sent as "b/", while "../" has no earlier slash and stays whole.
        std::size_t const slash = name.rfind('/', name.size() - 2);
        if (slash != std::string::npos) {
            name = name.substr(slash + 1);
        }
    }
    Log::instance().addInternal(Logging::INFO, "IPO:     Sending selected filename %d: %s", selected, name);
    m_Services.messages.DisplayFilename(name);
}

void IPO::SetProgPath(std::string const& path)
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    if (IsUp(path)) {
        // Cuts the last directory: "a/b/" becomes "a/", and "a/" becomes the empty base path.
        std::size_t const slash = m_ProgPath.size() > 1 ? m_ProgPath.rfind('/', m_ProgPath.size() - 2) : std::string::npos;
        m_ProgPath = slash == std::string::npos ? std::string() : m_ProgPath.substr(0, slash + 1);
        // Going up restores the index that was selected when the directory was entered.
        if (!m_ProgShowCntStack.empty()) {
            m_ProgShowCnt = m_ProgShowCntStack.back();
            m_ProgShowCntStack.pop_back();
        }
        return;
    }
    if (path.find("..") != std::string::npos) {
        // Only "../" may go up: a path through ".." could leave the program
        // directory.
        Log::addWarn("IPO: Changing to a relative path is not supported!");
        return;
    }
    m_ProgPath = path;
    m_ProgShowCntStack.push_back(m_ProgShowCnt);
}

Motion::IpoResult IPO::LoadDirectoryOrProgram(std::string const& name, std::string* failure)
{
    // A client's name: every line shows it escaped.
    std::string const shown = StringUtils::ForLog(name, 1024);
    // Tested before the ".." check below, so that "../" reaches SetProgPath.
    if (!name.empty() && name.back() == '/') {
        Log::instance().addInternal(Logging::INFO, "IPO: Changing program directory %s", shown);
        SetProgPath(name);
        SendCurrentProgShowName();
        return Motion::IpoResult::DirectoryChanged;
    }
    if (name.find("..") != std::string::npos) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Program file %s is outside the program directory!", shown);
        return Motion::IpoResult::OutsideProgramDirectory;
    }
    if (m_IpoType == IPO_MAIN && m_Moving.load()) {
        // Stopping at once would drop the path at speed.
        Log::instance().addInternal(Logging::ERROR, "IPO: Cannot load program %s: %s", shown,
                                    Motion::ResultText(Motion::IpoResult::RobotMoving));
        return Motion::IpoResult::RobotMoving;
    }
    Log::instance().addInternal(Logging::INFO, "IPO: Loading program %s", shown);
    // Reached only after every refusal above, so a refused name leaves the current program as it
    // is.
    StopAtOnce(USER, "");
    DeleteAll();
    OffsetReset();
    // Passing a failure string selects the awaited load; without one the load is asynchronous.
    return failure != nullptr ? LoadProgramAwaited(name, false, failure) : LoadProgramAsync(name, false);
}

Motion::IpoResult IPO::LoadCurrentDirectoryOrProgram() { return LoadDirectoryOrProgram(GetCurrentProgShowName()); }

void IPO::GotoBasedir()
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    m_ProgPath.clear();
    m_ProgShowCnt = 0;
    m_ProgShowCntStack.clear();
    std::string scratch;
    // Called for its side effect: m_ProgShowEntries must match the base directory again.
    ListLocked(0, &scratch);
}

bool IPO::IsSelectedEntryAFile()
{
    std::string const entry = GetCurrentProgShowName();
    // Links are followed, so a link to a regular file counts as a file; a missing entry gives
    // false.
    return std::filesystem::status(GetProgramsDirectoryAbsolute() + entry).type() ==
           std::filesystem::file_type::regular;
}

std::string IPO::GetProgPath() const
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    return m_ProgPath;
}

int IPO::GetProgShowCnt() const
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    return m_ProgShowCnt;
}

} // namespace Corvane::Programs
