#pragma once

#include <string>

namespace Corvane::Hardware {

// One object of the SDO object list: an object the controller reads or
// writes on its drives and I/O modules, with the data size a write uses.
struct SDOparameter {
    enum Access : int {
        ReadOnly = 0,
        ReadWrite = 2,
    };

    int index = 0;
    int subIndex = 0;
    std::string name; // documents the row
    bool flag = true; // false for the "Number of ..." rows of 0x1003, 0x6000 and 0x6200
    int sizeCode = 0; // data size: 0 = 1 byte, 1 = 2 bytes, 2 = 3 bytes, 3 = 4 bytes
    int access = ReadOnly;

    // Bytes a download of this object carries; 0 for a size code outside 0..3.
    int ByteCount() const { return sizeCode >= 0 && sizeCode <= 3 ? sizeCode + 1 : 0; }
};

} // namespace Corvane::Hardware
