#pragma once

namespace Corvane {

// The command codes of the main loop, as every source (the pendant, the
// console, a CRI client) hands them over; any other code does nothing.
struct MainCommands {
    enum Code : int {
        NONE = 0,
        START_PROGRAM = 2,
        PAUSE_PROGRAM = 3,
        STOP_PROGRAM = 4,
        DELETE_PROGRAM = 5,
        REPLAY_SINGLE = 7,
        REPLAY_REPEAT = 8,
        REPLAY_STEP = 9,
        RESET = 10,
        RESET_AND_ENABLE = 11,
        DISABLE_MOTORS = 12,
        SET_JOINTS_TO_ZERO = 13,
        TOGGLE_MOTION_MODE = 14,
        REFERENCE_JOINT = 15,
        REFERENCE_ALL = 16,
        ALIGN_MOTORS = 17,
        MOTION_MODE_JOINT = 21,
        MOTION_MODE_CART_BASE = 22,
        MOTION_MODE_CART_TOOL = 23,
        MOTION_MODE_PLATFORM = 24,
        DOUT_ON = 31,
        DOUT_OFF = 32,
        OVERRIDE = 33,
        TEACH_LINEAR = 50,
        TEACH_NOTHING_51 = 51,
        TEACH_JOINT = 52,
        TEACH_NOTHING_53 = 53,
        TEACH_WAIT = 54,
        TEACH_GRIPPER = 55,
        TEACH_DOUT = 56,
        TEACH_NOTHING_57 = 57,
        START_SINGLE = 61,
        START_REPEAT = 62,
        BROWSER_NEXT = 80,
        BROWSER_PREVIOUS = 81,
        BROWSER_LOAD = 82,
        BROWSER_WRITE = 83,
        BROWSER_SHOW = 84,
        SHUTDOWN = 99,
        CAN_DUMP = 100,
        POSLOG_START = 101,
        POSLOG_STOP = 102,
    };
};

} // namespace Corvane
