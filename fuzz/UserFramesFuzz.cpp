// The user-frames file: the input is "userFrames.xml" of the data
// directory, read (and written back in normal form) as at start-up. The
// frames that were read are then looked up, activated and one is deleted
// (which rewrites the file).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "robotmaster/UserFrameStore.h"

using namespace Corvane;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::filesystem::path const dataDir = Fuzz::WorkDirectory::Path() / "Data";
    std::filesystem::create_directories(dataDir);
    // A broken file of an earlier input would change how this one is kept.
    std::filesystem::remove(dataDir / "userFrames.xml.broken");
    Fuzz::WriteFile(dataDir / "userFrames.xml", Fuzz::Text(data, size));

    UserFrameStore frames;
    frames.Open(dataDir);
    try {
        std::string active;
        for (auto const& [name, frame] : frames.CloneFrames()) {
            (void)frames.GetUserFrame(name);
            frames.SetActiveFrame(name);
            (void)frames.GetActiveUserFrame(active);
        }
        frames.SetActiveFrame("#tool");
        (void)frames.GetActiveUserFrame(active);
        auto const stored = frames.CloneFrames();
        if (!stored.empty()) {
            frames.DeleteUserFrame(stored.begin()->first);
        }
        frames.SetActiveFrame("#base");
    } catch (std::exception const&) {
        // An unknown frame name: the documented answer.
    }
    return 0;
}
