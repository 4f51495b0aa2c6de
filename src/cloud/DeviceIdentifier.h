#pragma once

#include <filesystem>
#include <string>

namespace Corvane::Cloud {

// The device's own stable identifier: the first line of the systemd machine
// identifier "/etc/machine-id" (32 hexadecimal characters, written once when
// the system is installed). Empty when the file cannot be read.
class DeviceIdentifier {
public:
    static std::string Read(std::filesystem::path const& file = "/etc/machine-id");
};

} // namespace Corvane::Cloud
