#pragma once

#include <chrono>
#include <cstdint>

#include "motion/IPO.h"

namespace Corvane {

// What the control cycle publishes with each state besides the state
// itself: the run information of the interpreters and the flags of the
// hardware and its commands. Fixed fields only, filled by the cycle without
// a lock or an allocation; a reader gets them with the state of the same
// cycle (PublishedRobotState), so a line made of both shows one moment.
struct RobotStatus {
    // One interpreter as a client sees it; the defaults are those of an
    // interpreter that never ran.
    struct Interpreter {
        Programs::IPO::RunState runState = Programs::IPO::STOPPED;
        Programs::IPO::ReplayMode replayMode = Programs::IPO::REPEAT;
        Programs::IPO::StopReason lastStopReason = Programs::IPO::SHUTDOWN;
        // Loaded programs (the main one and its sub-programs); 0 when none.
        int programCount = 0;
        // The program that runs or would run next, its command count and
        // the command under way (-1 for none).
        int activeProgram = 0;
        int commandCount = 0;
        int currentCommand = -1;
        // The count of the program list's changes this state saw: the file
        // names of ProgramFileList with the same count belong to it.
        std::uint64_t programList = 0;
    };
    enum class Which { Main, Logic };

    Interpreter main;
    Interpreter logic;
    // How long the last main program ran.
    std::chrono::steady_clock::duration lastProgramDuration{};
    // The override in percent, and the jog motion type
    // (RobotOperations::MotionType), as the cycle found them.
    float overridePercent = 100.0F;
    int motionMode = 0;
    // The flags last, together: the record has no padding between them.
    // What a program error does to the main program: true stops it.
    bool mainStopsOnError = true;
    // The program that follows a reference-all runs.
    bool referencingProgramRunning = false;
    // A hardware protocol is installed; without one the motors read as
    // unknown and the bus as connected. Before the cycle's first status the
    // bus reads as not connected: nothing may take it for a working one.
    bool hasProtocol = false;
    bool motorsEnabled = false;
    bool busConnected = false;
    bool zeroTorque = false;
    // Some axis moves (a program, a direct move or a jog).
    bool moving = false;
    // A hardware command runs or waits.
    bool commandRunning = false;

    Interpreter const& Of(Which which) const { return which == Which::Main ? main : logic; }
};

} // namespace Corvane
