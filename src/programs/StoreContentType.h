#pragma once

namespace Corvane::Programs {

// Which half of a position a writer supplies, and so which half the memory
// computes from it.
enum StoreContentType : int {
    STORE_NUMBER = 0,    // stored as passed (numbers)
    STORE_JOINTS = 1,    // joints are the source: pose and A, B, C are computed
    STORE_CARTESIAN = 2, // pose is the source: the joints are computed
    STORE_ALL = 3,       // pose and joints stored as passed
};

} // namespace Corvane::Programs
