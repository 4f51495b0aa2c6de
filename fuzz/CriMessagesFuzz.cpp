// The CRI command interpreter: the input is what a client sends, cut into
// messages as a connection's reader cuts it, each carried out by
// ParseMessage on a connection of a robot master in simulation (no control
// cycle). A request that fails throws by design (the reader would end the
// connection); everything else must be answered or ignored.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "FuzzCriConnection.h"
#include "FuzzSupport.h"

using namespace Corvane;

namespace {

struct Fixture {
    Fixture()
    {
        std::filesystem::create_directories(root / "Data/Programs/sub");
        std::ofstream(root / "Data/Programs/a.xml") << "<Program/>";
    }

    std::filesystem::path const root = Fuzz::WorkDirectory::Path();
    Fuzz::CriConnection const cri{root};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static Fixture const fixture;
    fixture.cri.Feed(data, size);
    return 0;
}
