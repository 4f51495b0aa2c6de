#pragma once

#include <random>
#include <string>

// Random version-4 UUID texts. The generator below is shared by the whole
// process without a lock: generate_uuid_v4 must not run in two threads at once.
namespace Corvane::uuid {

extern std::random_device rd;
extern std::mt19937 gen;
extern std::uniform_int_distribution<int> dis;   // one hexadecimal digit, 0..15
extern std::uniform_int_distribution<int> dis2;  // the variant digit, 8..11

// A text of the form xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx in lowercase
// hexadecimal, y being 8, 9, a or b.
std::string generate_uuid_v4();

} // namespace Corvane::uuid
