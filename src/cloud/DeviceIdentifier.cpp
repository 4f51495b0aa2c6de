#include "cloud/DeviceIdentifier.h"

#include <fstream>

namespace Corvane::Cloud {

std::string DeviceIdentifier::Read(std::filesystem::path const& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return {};
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

} // namespace Corvane::Cloud
