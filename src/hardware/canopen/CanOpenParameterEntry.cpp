/*
 * Turns one XML element into a parameter entry. Attributes that are missing or unreadable leave a
 * -1 behind, and the ranges are checked together at the end, so a bad entry comes back with valid
 * false and no exception.
 */
#include "hardware/canopen/CanOpenParameterEntry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <tinyxml2.h>

namespace Corvane::Hardware {

namespace {

constexpr long MAX_INDEX = 0xFFFF;
constexpr long MAX_SUBINDEX = 0xFF;
// 0x600 + node id must stay an 11-bit identifier.
constexpr int MAX_SDO_NODE = 0x7FF - 0x600;

} // namespace

long CanOpenParameterEntry::ParseHex(char const* text, long max)
{
    if (text == nullptr) {
        return -1;
    }
    char const* digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits += 2;
    }
    // strtol itself would skip leading blanks and accept a sign, so the first character must
    // already be a digit.
    if (!std::isxdigit(static_cast<unsigned char>(digits[0]))) {
        return -1; // empty, signed or not a number
    }
    // An overflow shows only in errno, which strtol never clears.
    errno = 0;
    char* end = nullptr;
    long const value = std::strtol(digits, &end, 16);
    if (errno != 0 || *end != '\0' || value > max) {
        return -1;
    }
    return value;
}

CanOpenParameterEntry CanOpenParameterEntry::FromElement(tinyxml2::XMLElement const& element)
{
    CanOpenParameterEntry entry;
    // -1 is also a legal value, so a missing one is remembered here.
    bool complete = true;

    int node = -1;
    if (element.QueryIntAttribute("NodeID", &node) == tinyxml2::XML_SUCCESS) {
        entry.nodeId = node;
    }
    if (char const* name = element.Attribute("Name")) {
        entry.name = name;
    }
    entry.index = static_cast<int>(ParseHex(element.Attribute("AdressHex"), MAX_INDEX));
    entry.subIndex = static_cast<int>(ParseHex(element.Attribute("SubAdressHex"), MAX_SUBINDEX));
    int size = -1;
    if (element.QueryIntAttribute("SizeInByte", &size) == tinyxml2::XML_SUCCESS) {
        entry.size = size;
    }
    // Read as 64 bits so that a number such as 2147483648 is noticed and refused.
    std::int64_t value = 0;
    if (element.QueryInt64Attribute("ValueDec", &value) == tinyxml2::XML_SUCCESS &&
        value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
        entry.value = static_cast<std::int32_t>(value);
    } else {
        complete = false; // never download a value nobody wrote
    }

    entry.valid = complete && entry.nodeId >= 1 && entry.nodeId <= MAX_SDO_NODE && entry.index >= 1 &&
                  entry.subIndex >= 0 && (entry.size == 1 || entry.size == 2 || entry.size == 4);
    return entry;
}

} // namespace Corvane::Hardware
