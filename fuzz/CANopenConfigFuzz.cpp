// The CANopen protocol's lines of the robot configuration file: the input is
// a robot configuration file, read by the protocol on a simulated bus as at
// start-up (BusConfiguration with its joints, Referencing). The node map
// built from it is then looked up for every node id and the modules' status
// texts are read. The bus stays disconnected, so nothing waits for an answer.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/HardwareServices.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

using namespace Corvane;
using Hardware::HardwareProtocolCANopen;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const path = Fuzz::WorkDirectory::Path() / "Data" / "Robots" / "FuzzBot" / "FuzzBot.xml";
    Fuzz::WriteFile(path, Fuzz::Text(data, size));

    Hardware::HardwareServices services;
    services.seriousFailure = [](std::string const&) {};
    services.sleep = [](std::chrono::milliseconds) {};
    auto bus = std::make_shared<Hardware::CANInterfaceSimulation>();
    HardwareProtocolCANopen protocol(bus, HardwareProtocolCANopen::ProfileOfProtocolType("CANopen_IPO"), services,
                                     Fuzz::WorkDirectory::Path());
    protocol.Init("Fuzz", "FuzzBot", path.string());

    for (int id = -1; id <= HardwareProtocolCANopen::ID_MAP_SIZE; ++id) {
        (void)protocol.GetModuleById(id);
    }
    std::array<std::string, Hardware::HardwareProtocol::STATUS_COUNT> texts;
    protocol.GetErrors(texts);
    return 0;
}
