// File uploads and downloads of a CRI client: the input is what a client
// sends, cut into messages as a connection's reader cuts it and carried out
// on a connection of a robot master in simulation. Whatever the names and
// contents, nothing may be written outside the data directory (a directory
// beside it, reachable through a link inside, keeps its one file), and an
// upload that is not finished when the client goes leaves no temporary
// file behind.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "FuzzCriConnection.h"
#include "FuzzSupport.h"
#include "foundation/FileReplace.h"

using namespace Corvane;
namespace fs = std::filesystem;

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

constexpr char SECRET[] = "kept";

std::set<std::string> Names(fs::path const& directory)
{
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

// The tree lives in memory where the system has a memory file system: a
// finished upload flushes its file to the disk, which on a busy disk takes
// longer than the fuzzer's time limit for one input.
class TreeDirectory {
public:
    TreeDirectory()
    {
        std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/corvane-fuzz.XXXXXX"
                                                           : (Fuzz::WorkDirectory::Path() / "tree.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path = pattern;
    }
    ~TreeDirectory()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TreeDirectory(TreeDirectory const&) = delete;
    TreeDirectory& operator=(TreeDirectory const&) = delete;

    fs::path path;
};

struct Fixture {
    // A fresh data tree: a program, a directory, a link out of the tree to
    // a directory and one to a file there.
    void Reset() const
    {
        fs::remove_all(root);
        fs::remove_all(outside);
        fs::create_directories(root / "Data/Programs/sub");
        fs::create_directories(outside);
        Fuzz::WriteFile(root / "Data/Programs/a.xml", "<Program/>");
        Fuzz::WriteFile(outside / "secret.txt", SECRET);
        fs::create_directory_symlink(outside, root / "Data/out");
        fs::create_symlink(outside / "secret.txt", root / "Data/Programs/link.xml");
    }

    void CheckNothingOutside() const
    {
        Check(Names(tree.path) == std::set<std::string>{"root", "outside"});
        Check(Names(outside) == std::set<std::string>{"secret.txt"});
        Check(!fs::is_symlink(outside / "secret.txt") && fs::file_size(outside / "secret.txt") == sizeof SECRET - 1);
        Check(fs::is_symlink(root / "Data/out") && fs::is_symlink(root / "Data/Programs/link.xml"));
        std::error_code error;
        for (fs::recursive_directory_iterator it(root / "Data", error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            Check(!FileReplace::IsTemporaryName(it->path().filename().string()));
        }
    }

    TreeDirectory const tree;
    fs::path const root = tree.path / "root";
    fs::path const outside = tree.path / "outside";
    // Never started: downloads find the connection closed after their
    // announcement.
    Fuzz::CriConnection const cri{root};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static Fixture fixture;
    fixture.Reset();
    fixture.cri.Feed(data, size);
    // The client goes: an unfinished upload is dropped.
    fixture.cri.connection->uploadFile.Abandon();
    fixture.CheckNothingOutside();
    return 0;
}
