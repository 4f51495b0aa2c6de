#pragma once

#include <string>

#include "robotmaster/RobotFileSettings.h"

namespace Corvane {

// The result codes of reading the robot file.
enum ConfigResult : int {
    CONFIG_OK = 0,
    CONFIG_NOT_FOUND = 2,
    CONFIG_NOT_VALID = 3,
    CONFIG_NO_ROBOT = 4,
    CONFIG_NO_BUS = 5,
    CONFIG_NO_PROTOCOL = 6,
    CONFIG_NO_CYCLE_TIME = 7,
    CONFIG_NO_KINEMATIC = 8,
    CONFIG_NO_KINEMATIC_TYPE = 9,
};

// What a read gave: the settings, the code and, for any code but CONFIG_OK,
// the reason of the serious failure it raises. A failed read's settings
// hold what was read before the missing line and the path.
struct RobotFileRead {
    RobotFileSettings settings;
    ConfigResult code = CONFIG_OK;
    std::string reason;

    bool Ok() const { return code == CONFIG_OK; }
};

// Reads the robot file into a RobotFileSettings value. The required lines
// are checked in the file's order (Robot, BusConfiguration with Protocol and
// CycleTimeMS, Kinematic with Type); the first one missing ends the read
// with its code, after a FATAL log line. Every other line is optional: a
// line or attribute the file lacks keeps the value of `base` (the settings
// in force) or, where the file format says so, its own default. Pure apart
// from its log lines.
class RobotFileReader {
public:
    static RobotFileRead Read(std::string const& path, RobotFileSettings base);
};

} // namespace Corvane
