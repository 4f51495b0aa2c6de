/*
 * Builds UUID texts digit by digit from one process-wide generator, which is seeded once when the
 * globals are initialised.
 */
#include "foundation/uuid.h"

#include <sstream>

namespace Corvane::uuid {

// Must stay above gen, whose initialiser draws its seed from it.
std::random_device rd;
std::mt19937 gen(rd());
std::uniform_int_distribution<int> dis(0, 15);
std::uniform_int_distribution<int> dis2(8, 11);

std::string generate_uuid_v4()
{
    std::ostringstream ss;
    ss << std::hex;
    auto digits = [&ss](int count) {
        for (int i = 0; i < count; ++i) {
            ss << dis(gen);
        }
    };
    digits(8);
    ss << "-";
    digits(4);
    ss << "-4";
    digits(3);
    ss << "-";
    ss << dis2(gen);
    digits(3);
    ss << "-";
    digits(12);
    return ss.str();
}

} // namespace Corvane::uuid
