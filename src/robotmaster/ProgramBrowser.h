#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "robotmaster/CommandResult.h"

namespace Corvane {

class RobotOperations;

// The operator's cursor over the programs directory, shared by the
// pendant's and the console's keys, the PLC's coils and registers and a CRI
// client's directory changes: the directory it stands in, the sorted
// listing of it (directories first, then case-insensitive order; hidden
// names skipped; "../" first below the top), the selected entry and the
// selections saved on entering directories. It reads the directory on its
// caller's thread under its own lock; nothing of it belongs to the control
// cycle. Loading a program is a command handed to the caller's robot
// (Commands::OpenProgram), carried out where every load is.
class ProgramBrowser {
public:
    struct Settings {
        // The programs directory; the browser never leaves it.
        std::filesystem::path programs;
        // Shows a name on the pendant's file-name line; nothing when empty.
        std::function<void(std::string const&)> displayFilename;
    };

    // What opening an entry did.
    struct Opened {
        // The entry opened, relative to the programs directory.
        std::string name;
        // The name was a directory: the cursor entered it (or went up),
        // nothing was loaded.
        bool directory = false;
        // The load's result (Done for a directory).
        CommandResult result = CommandResult::Done();
    };

    explicit ProgramBrowser(Settings settings);

    // The entries of the current directory, read anew (a directory that
    // cannot be opened lists nothing).
    std::vector<std::string> Listing();
    // The count of entries of the current directory, read anew.
    int EntryCount();

    // Moves the selection within the entries counted by the last reading
    // of the directory (before the first one it stays at 0).
    void Next();
    void Previous();
    // Selects entry `index` as it is (the directory is not read).
    void Select(int index);
    int Selected() const;
    // The selected entry, relative to the programs directory ("n/a" outside
    // the listing, "storage01.xml" when the directory cannot be read).
    std::string SelectedName();
    // Shows the last component of the selected entry on the pendant.
    void ShowSelectedName();
    // Whether the selected entry is a regular file.
    bool SelectedIsFile();
    // The current directory relative to the programs directory ("" at the
    // top, else ending in "/").
    std::string Path() const;
    // Back to the top, the first entry selected, the saved selections
    // forgotten.
    void GotoBaseDirectory();
    // "../" or ".." go up and restore the selection saved on entering; any
    // other path (relative to the programs directory, ending in "/") is
    // entered, saving the selection. A path containing ".." is refused with
    // a WARN line and the current directory kept.
    void Enter(std::string const& path);

    // Enters `name` when it ends in "/"; else hands `robot` the load of the
    // program (Commands::OpenProgram; with `awaitParse` answered after the
    // parse) and gives its result.
    Opened Open(RobotOperations& robot, std::string const& name, bool awaitParse);
    // Opens the selected entry (the load not awaited).
    Opened OpenSelected(RobotOperations& robot);

private:
    int ListLocked(int index, std::string* name, std::vector<std::string>* all);
    std::string SelectedLocked();

    Settings const m_Settings;
    mutable std::mutex m_Mutex;
    std::string m_Path;
    int m_Selected = 0;
    int m_Entries = 0;
    std::vector<int> m_SavedSelections;
};

} // namespace Corvane
