#pragma once

#include <cstdint>
#include <string>

namespace tinyxml2 {
class XMLElement;
}

namespace Corvane::Hardware {

// One `Parameter` entry of the CANopen parameter file: a value downloaded
// to one object of one node when the bus connects.
//
// An entry is valid when its node id is at least 1 and addresses an SDO
// channel (0x600 + node id within the 11-bit range), its object index is a
// hexadecimal number of 1 to 0xFFFF, its subindex one of 0 to 0xFF, its
// size 1, 2 or 4 bytes and its value a signed 32-bit decimal number. A
// missing attribute reads as -1 (the name as "None"); hexadecimal texts may
// start with "0x".
struct CanOpenParameterEntry {
    int nodeId = -1;
    std::string name = "None";
    int index = -1;
    int subIndex = -1;
    int size = -1;
    std::int32_t value = -1;
    bool valid = false;

    static CanOpenParameterEntry FromElement(tinyxml2::XMLElement const& element);
    // A hexadecimal number, the whole text ("6098", "0x6098"); -1 for a
    // missing or malformed text or one above `max`.
    static long ParseHex(char const* text, long max);
};

} // namespace Corvane::Hardware
