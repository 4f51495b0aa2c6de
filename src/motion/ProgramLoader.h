#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "motion/BlockLinker.h"
#include "motion/HeaderCheck.h"
#include "motion/IpoServices.h"
#include "motion/RobotProgram.h"
#include "motion/SoftLimitCheck.h"
#include "programs/ElementRegistry.h"

namespace Corvane::Programs {
class IPO;
class ProgramMemory;
} // namespace Corvane::Programs

namespace Corvane::Motion {

// Everything a load needs of its interpreter, copied when the load starts,
// so the load runs on its own thread without touching the interpreter.
struct LoaderSettings {
    // The name in log lines ("IPO", "LogicIPO", "MoveToIPO").
    std::string name = "IPO";
    // The main interpreter tells the operator "Program loaded: <file>".
    bool announceLoaded = false;
    // The commands belong to the logic program.
    bool logicProgram = false;
    // Written into every command as m_Ipo: the interpreter that applies the
    // commands' pause and stop requests.
    Programs::IPO* owner = nullptr;
    Programs::ProgramMemory* memory = nullptr;
    // Robot joints and external axes of the kinematic; negative: the
    // commands keep their defaults (no kinematic installed).
    int robotJoints = -1;
    int externalJoints = -1;
    double cartVelocityMax = 100.0;
    // The soft limits (minimum, maximum) of the nine joints in the user's
    // convention; a joint target written in the program must lie within
    // them. Nothing: no kinematic installed, not checked.
    std::optional<SoftLimits> softLimits;
    std::array<double, 9> jointVelocityMax{};
    // The program header is checked against these.
    RobotIdentity identity;
    int velocitySetting = -1;
    bool ignoreConsistencyCheck = false;
    // Sub-programs beyond the main program.
    int maxPrograms = 200;
    // Commands of a load, its sub-programs' included (each element of the
    // files but the header); a program with more is refused at load, before
    // its further commands are built.
    std::size_t maxCommands = DEFAULT_MAX_COMMANDS;
    static constexpr std::size_t DEFAULT_MAX_COMMANDS = 100'000;
    // Set when the process ends: the load stops at its next command and
    // fails. Nothing: never stopped. Outlives the load.
    std::atomic<bool> const* ended = nullptr;
    Programs::ElementContext elementContext;
    // Directories, operator messages, user frames and program elements.
    IpoServices services;
    // Event 13 of a file that failed: the number of commands read, the
    // program index, its file name and the error line.
    std::function<void(int command, int program, std::string const& file, std::string const& text)> errorEvent;
};

// The programs of a load, or why there are none.
struct LoadOutcome {
    // Index 0 the main program (with at least one command), then its
    // sub-programs; empty when the load failed.
    std::vector<Programs::RobotProgram> programs;
    // The first error line of a failed load ("Could not parse program ...");
    // "No commands in program" for a file without commands.
    std::string failure;

    bool Succeeded() const { return failure.empty(); }
};

// Reads a program file with its sub-programs into RobotProgram objects: XML
// in, programs out. Every failure is logged, told to the operator and sent
// as an error event, as the interpreter has always reported them; the
// outcome carries the first failure's line. One loader serves one load.
class ProgramLoader {
public:
    explicit ProgramLoader(LoaderSettings settings);

    // Loads `file` (relative to the program directory) as the main program.
    LoadOutcome Load(std::string const& file, bool quiet);

    // Prepares a command read from `element`: joint counts, ReadXML, owner,
    // memory, user frames, logic flag, then the limits of `options`. False
    // when the command is not valid.
    bool PrepareCommand(Programs::Command& command, tinyxml2::XMLElement* element, bool quiet,
                        Programs::ElementOptions options = {}) const;

    // The attributes of a "Header" element.
    static HeaderAttributes ReadHeader(tinyxml2::XMLElement const* header);

private:
    // Loads one file as program `programIndex`; parent is the calling
    // program or -1. False after a failure (reported inside).
    bool LoadFile(int programIndex, std::string const& file, bool quiet, int parent);
    void LoadElements(int programIndex, tinyxml2::XMLElement* first, bool quiet, BlockLinker& linker);
    int LoadSubProgram(int programIndex, std::string const& subFile, bool quiet);
    // Throws std::runtime_error when the header does not fit the robot.
    void CheckHeader(tinyxml2::XMLElement const* header, bool quiet) const;
    void Report(std::string const& text) const;

    LoaderSettings m_Settings;
    std::shared_ptr<Programs::ElementRegistry const> m_Elements;
    std::vector<Programs::RobotProgram> m_Programs;
    std::string m_FirstFailure;
    // Commands of this load so far, of every file.
    std::size_t m_CommandCount = 0;
};

} // namespace Corvane::Motion
