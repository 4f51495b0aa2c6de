/*
 * Turns a program file and the sub-programs it calls into linked command lists. Load clears the
 * state of an earlier load, then LoadFile resolves, parses and records one file, and LoadElements
 * walks its elements, preparing commands and passing them to a BlockLinker made for that file. A
 * sub-program call goes through LoadSubProgram back into LoadFile, so files are read depth first,
 * and m_Programs, m_CommandCount and m_FirstFailure span the whole recursion. Errors inside a file
 * travel as exceptions up to the catch in LoadFile, which reports them and returns false; a
 * calling file then fails in turn.
 */
#include "motion/ProgramLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "foundation/ResolveInside.h"
#include "motion/CommandSub.h"
#include "motion/SoftLimitCheck.h"
#include "programs/CommandIf.h"
#include "programs/CommandLoop.h"
#include "programs/CommandMatrix.h"
#include "programs/Parser.h"

namespace Corvane::Motion {

using Programs::Command;
using Programs::RobotProgram;

namespace {

// The longest part of a program's file name a log line or message shows.
constexpr std::size_t PROGRAM_NAME_SHOWN = 1024;

std::string UnknownCommand(std::string const& element)
{
    char text[256];
    // snprintf cuts the text at 255 characters. The fixed words take 40 of them, so an element
    // name of up to 215 characters appears whole, and a longer one costs the end of the message.
    std::snprintf(text, sizeof text, "Unknown or invalid command '%s' in program", element.c_str());
    return text;
}

// The error of an element the loader refuses, with the command's reason and
// the element's line where the command gave one.
std::string InvalidCommand(std::string const& element, tinyxml2::XMLElement const& xml, Command const* command)
{
    // A null command means that no object could be created for the element name. Without a reason
    // to add, the plain message has to do, and the line number is left out too.
    if (command == nullptr || command->m_ReadError.empty()) {
        return UnknownCommand(element);
    }
    return UnknownCommand(element) + ", line " + std::to_string(xml.GetLineNum()) + ": " + command->m_ReadError;
}

// Conditions are evaluated by a recursive parser on the control thread:
// texts beyond its limits are refused when the program is read.
void CheckConditions(tinyxml2::XMLElement const* element)
{
    // An absent attribute passes. The exception is rethrown with the attribute and element names,
    // since the parser sees only the condition text and could not say where it stood.
    for (char const* name : {"Condition", "AbortCondition"}) {
        if (char const* condition = element->Attribute(name)) {
            try {
                BooleanLogicParser::Parser::CheckLimits(condition);
            } catch (std::invalid_argument const& e) {
                throw std::runtime_error(std::string("Invalid ") + name + " in " + element->Name() + ": " + e.what());
            }
        }
    }
}

} // namespace

// m_Elements is initialised from m_Settings, not from the parameter, which has been moved from by
// then. This relies on m_Settings being declared before m_Elements in the class.
ProgramLoader::ProgramLoader(LoaderSettings settings)
    : m_Settings(std::move(settings)), m_Elements(m_Settings.services.Elements())
{
}

HeaderAttributes ProgramLoader::ReadHeader(tinyxml2::XMLElement const* header)
{
    // An absent attribute becomes an empty string, because building a std::string from a null
    // pointer is undefined.
    auto attribute = [header](char const* name) {
        char const* value = header->Attribute(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    HeaderAttributes attributes;
    attributes.software = attribute("Software");
    attributes.robotType = attribute("RobotType");
    attributes.robotName = attribute("RobotName");
    attributes.gripperType = attribute("GripperType");
    // Without the attribute the field keeps its default. strtol reads leading digits only: "50"
    // and "50 %" both give 50, and a text without a number gives 0.
    if (char const* value = header->Attribute("VelocitySetting")) {
        attributes.velocitySetting = std::strtol(value, nullptr, 10);
    }
    return attributes;
}

void ProgramLoader::Report(std::string const& text) const { m_Settings.services.messages.ToDisplayAndClients(text); }

LoadOutcome ProgramLoader::Load(std::string const& file, bool quiet)
{
    m_Programs.clear();
    m_FirstFailure.clear();
    m_CommandCount = 0;
    LoadOutcome outcome;
    if (!LoadFile(0, file, quiet, -1)) {
        // m_FirstFailure holds the line of the innermost file that failed, which names the cause
        // better than the caller's line. The programs read up to then stay out of the outcome.
        outcome.failure =
            m_FirstFailure.empty() ? "Could not parse program " + StringUtils::ForLog(file, PROGRAM_NAME_SHOWN) : m_FirstFailure;
        return outcome;
    }
    if (m_Programs.empty() || m_Programs[0].m_Commands.empty()) {
        outcome.failure = "No commands in program";
        return outcome;
    }
    outcome.programs = std::move(m_Programs);
    return outcome;
}

// Refuses in two ways: a condition beyond the parser's limits throws, while an invalid command or
// a target outside the soft limits returns false, and the caller then builds the message from
// m_ReadError. Validity is tested after ReadXML, and the maxima and the velocity cap are applied
// only to a command that passed.
bool ProgramLoader::PrepareCommand(Command& command, tinyxml2::XMLElement* element, bool quiet,
                                   Programs::ElementOptions options) const
{
    if (m_Settings.robotJoints >= 0) {
        command.m_NrRobotJoints = m_Settings.robotJoints;
        command.m_NrExternalJoints = m_Settings.externalJoints;
    }
    CheckConditions(element);
    // No command logs itself: a program of many commands would push the
    // whole log history out. The load logs its programs' sizes instead.
    (void)quiet;
    command.ReadXML(element, true);
    command.m_Ipo = m_Settings.owner;
    command.m_Memory = m_Settings.memory;
    command.m_UserFrames = m_Settings.services.userFrames;
    command.m_InLogicProgram = m_Settings.logicProgram;
    if (!command.m_Valid) {
        return false;
    }
    std::array<float, 9> target{};
    // Only a target written out in the program can be compared at load time; where
    // LiteralJointTarget returns false, nothing is checked here.
    if (m_Settings.softLimits && command.LiteralJointTarget(target)) {
        std::string const reason =
            SoftLimitViolation(target, *m_Settings.softLimits, command.m_NrRobotJoints, command.m_NrExternalJoints);
        if (!reason.empty()) {
            // The reason goes into m_ReadError so that InvalidCommand can append it together with
            // the element's line.
            command.m_Valid = false;
            command.m_ReadError = reason;
            Log::instance().addInternal(Logging::ERROR, "%s: %s", m_Settings.name, reason);
            return false;
        }
    }
    if (options.jointMaxima) {
        command.InitJointMaxVelocities(m_Settings.jointVelocityMax.data());
    }
    if (options.velocityCapped) {
        // Caps from above only: with a maximum of 100, a velocity of 150 becomes 100 and one of 80
        // stays 80. The comparison is made in double, the type of the limit.
        command.m_Velocity =
            static_cast<float>(std::min(static_cast<double>(command.m_Velocity), m_Settings.cartVelocityMax));
    }
    return true;
}

bool ProgramLoader::LoadFile(int programIndex, std::string const& file, bool quiet, int parent)
{
    std::string const& name = m_Settings.name;
    // The name as every line and message shows it: a name with a line feed
    // (from a client, or a program's sub-program) forges no log line.
    std::string const shown = StringUtils::ForLog(file, PROGRAM_NAME_SHOWN);
    // Declared outside the try block so that the catch can still count the commands read before
    // the failure.
    BlockLinker linker;
    try {
        // Names of up to three characters count as empty: "abc" is refused, "a.xml" goes on.
        if (file.size() <= 3) {
            std::string const message = name + " - Empty filename to load!";
            Log::addError(message);
            Report(message);
            throw std::runtime_error("Empty filename!");
        }
        std::filesystem::path const directory = m_Settings.services.directories.Programs();
        Log::instance().addInternal(Logging::INFO, "%s: Starting to read program from %s", name,
                                    StringUtils::ForLog((directory / file).string(), PROGRAM_NAME_SHOWN));

        // Links are resolved: the file must lie inside the program directory
        // and be a regular file.
        auto const resolved = Foundation::ResolveInside(directory, file, Foundation::PathKind::RegularFile);
        if (resolved.status == Foundation::Containment::Outside) {
            std::string const message = name + " - Program outside the program directory: " + shown;
            Log::addError(message);
            Report(message);
            throw std::runtime_error("Program file " + shown + " is outside the program directory!");
        }
        if (!resolved) {
            std::string const message = name + " - Program not found: " + shown;
            Log::addError(message);
            Report(message);
            throw std::runtime_error("Program file " + shown + " not found!");
        }
        std::error_code error;
        // The call has to stand left of the ||, since it sets the error code tested on the right.
        // On failure file_size returns the largest value, not 0, so the size alone would not show
        // it.
        if (std::filesystem::file_size(resolved.path, error) == 0 || error) {
            std::string const message = "File empty: " + shown;
            Log::addError(message);
            Report(message);
            throw std::runtime_error("Program file " + shown + " empty!");
        }
        // The document owns every element and ends with the try block, so no element pointer may
        // be kept beyond LoadElements.
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.LoadFile(resolved.path.string().c_str()) != tinyxml2::XML_SUCCESS) {
            Log::addError("XML parsing failed!");
            Report("XML parsing failed!");
            throw std::runtime_error("XML parsing failed!");
        }

        // The entry is added before its elements are read: sub-programs need their caller's index
        // for the ancestor check, and the error event needs the file name.
        m_Programs.emplace_back(file);
        if (parent >= 0) {
            m_Programs.back().AddAncestor(parent);
        }
        int const ownIndex = static_cast<int>(m_Programs.size()) - 1;

        tinyxml2::XMLElement* const root = document.FirstChildElement("Program");
        tinyxml2::XMLElement* const first = root != nullptr ? root->FirstChildElement() : nullptr;
        if (first == nullptr) {
            throw std::runtime_error("No entries in program");
        }
        LoadElements(ownIndex, first, quiet, linker);
        // The program is looked up again by index because sub-programs loaded meanwhile may have
        // grown m_Programs and moved its entries. Its commands are stored only once the whole file
        // has been read and linked.
        m_Programs.at(static_cast<std::size_t>(ownIndex)).m_Commands = linker.TakeCommands();

        if (!quiet) {
            Log::instance().addInternal(
                Logging::INFO, "%s: %s %s read: %d commands", name, parent >= 0 ? "Sub-program" : "Program", shown,
                static_cast<int>(m_Programs[static_cast<std::size_t>(ownIndex)].m_Commands.size()));
        }
        if (m_Settings.announceLoaded) {
            // Sub-programs finish inside LoadElements, so their messages come before that of the
            // program calling them.
            Report("Program loaded: " + shown);
        }
        return true;
    } catch (std::exception const& e) {
        std::string const line = "Could not parse program " + shown + ": " + e.what();
        Log::addError(line);
        Report("Error in loading");
        // Keeps the first line only. If a sub-program is not found, its own "not found" line
        // stays, and the caller's later "Loading sub program failed" is just logged and reported.
        if (m_FirstFailure.empty()) {
            m_FirstFailure = line;
        }
        // A file that failed before its entry was added has no program at this index, so the
        // bounds are tested before the file name is read.
        if (programIndex >= 0 && programIndex < static_cast<int>(m_Programs.size()) && m_Settings.errorEvent) {
            RobotProgram const& failed = m_Programs[static_cast<std::size_t>(programIndex)];
            m_Settings.errorEvent(static_cast<int>(linker.Commands().size()), programIndex, failed.m_FileName, line);
        }
        return false;
    }
}

void ProgramLoader::LoadElements(int programIndex, tinyxml2::XMLElement* first, bool quiet, BlockLinker& linker)
{
    using BlockKind = BlockLinker::BlockKind;
    auto blockHead = [&](std::shared_ptr<Command> head, std::string const& name, tinyxml2::XMLElement* element) {
        if (!PrepareCommand(*head, element, quiet)) {
            throw std::runtime_error(InvalidCommand(name, *element, head.get()));
        }
        return head;
    };

    for (tinyxml2::XMLElement* element = first; element != nullptr; element = element->NextSiblingElement()) {
        // Relaxed order is enough, as the flag stands alone and no other data is read on the
        // strength of it.
        if (m_Settings.ended != nullptr && m_Settings.ended->load(std::memory_order_relaxed)) {
            throw std::runtime_error("load ended, the controller shuts down");
        }
        std::string const name = element->Name();
        // Counted before the command is built, closing elements such as EndLoop and Else included.
        // With a limit of 100000, the element numbered 100001 ends the load, whichever file it is
        // in.
        if (name != "Header" && ++m_CommandCount > m_Settings.maxCommands) {
            throw std::runtime_error("more than " + std::to_string(m_Settings.maxCommands) +
                                     " commands, the limit of a program");
        }
        if (name == "Header") {
            CheckHeader(element, quiet);
        } else if (name == "Loop") {
            linker.Open(BlockKind::Loop, blockHead(std::make_shared<Programs::CommandLoop>(), name, element));
        } else if (name == "Matrix") {
            linker.Open(BlockKind::Matrix, blockHead(std::make_shared<Programs::CommandMatrix>(), name, element));
        } else if (name == "If") {
            linker.Open(BlockKind::If, blockHead(std::make_shared<Programs::CommandIf>(), name, element));
        } else if (name == "EndLoop") {
            linker.Close(BlockKind::Loop);
        } else if (name == "MatrixEnd") {
            linker.Close(BlockKind::Matrix);
        } else if (name == "Else") {
            linker.Else();
        } else if (name == "EndIf") {
            linker.Close(BlockKind::If);
        } else if (name == "Sub") {
            auto sub = std::make_shared<Programs::CommandSub>();
            if (!PrepareCommand(*sub, element, quiet)) {
                throw std::runtime_error(InvalidCommand(name, *element, sub.get()));
            }
            // m_File is used only after PrepareCommand has read the element. The called program is
            // loaded completely before the next element of this one, and the call joins the linker
            // only if that succeeded.
            sub->m_ProgramIndex = LoadSubProgram(programIndex, sub->m_File, quiet);
            sub->m_Messages = m_Settings.services.messages;
            linker.Add(sub);
        } else {
            Programs::ElementRegistry::Entry const* entry = m_Elements ? m_Elements->Find(name) : nullptr;
            std::shared_ptr<Command> command = entry != nullptr ? entry->create(m_Settings.elementContext) : nullptr;
            // An unknown name leaves both entry and command null; testing the command first keeps
            // entry->options from being reached through a null pointer.
            if (!command || !PrepareCommand(*command, element, quiet, entry->options)) {
                throw std::runtime_error(InvalidCommand(name, *element, command.get()));
            }
            linker.Add(command);
        }
    }
    linker.Finish();
}

int ProgramLoader::LoadSubProgram(int programIndex, std::string const& subFile, bool quiet)
{
    if (m_Programs.at(static_cast<std::size_t>(programIndex)).IsAncestor(subFile, m_Programs)) {
        throw std::runtime_error("Sub program loop");
    }
    // The size includes the main program. With a maximum of 200, a size of 200 (main and 199
    // sub-programs) still passes, and at 201 the call is refused.
    if (static_cast<int>(m_Programs.size()) > m_Settings.maxPrograms) {
        throw std::runtime_error("Max number of programs reached");
    }
    int called = -1;
    for (std::size_t i = 0; i < m_Programs.size(); ++i) {
        if (m_Programs[i].m_FileName == subFile) {
            called = static_cast<int>(i);
            break;
        }
    }
    if (called >= 0) {
        // A program already held under this name is not read again; it only gains the caller as a
        // further ancestor.
        m_Programs[static_cast<std::size_t>(called)].AddAncestor(programIndex);
    } else {
        // Relative to the directory of the calling program.
        std::filesystem::path const caller(m_Programs.at(static_cast<std::size_t>(programIndex)).m_FileName);
        // A call to "sub.xml" from "cell/main.xml" gives "cell/sub.xml", still relative to the
        // program directory.
        std::string const resolved = (caller.parent_path() / subFile).generic_string();
        // LoadFile appends its program at the end, so the present size is the index it will get.
        called = static_cast<int>(m_Programs.size());
        if (!LoadFile(called, resolved, quiet, programIndex)) {
            throw std::runtime_error("Loading sub program failed");
        }
    }
    if (m_Programs.at(static_cast<std::size_t>(called)).m_Commands.empty()) {
        throw std::runtime_error("No commands in sub program");
    }
    return called;
}

void ProgramLoader::CheckHeader(tinyxml2::XMLElement const* header, bool quiet) const
{
    // Returns before the header is read, so a header that does not fit cannot fail the load with
    // this setting.
    if (m_Settings.ignoreConsistencyCheck) {
        Log::addWarn("IPO: Consistency check skipped (flagIgnoreConsistencyCheck in project file is set to true)");
        return;
    }
    HeaderVerdict const verdict =
        Motion::CheckHeader(ReadHeader(header), SystemIdentity{m_Settings.identity, m_Settings.velocitySetting});
    for (std::string const& line : verdict.errorLines) {
        Log::addError(line);
    }
    // Quiet drops warnings and information only; error lines are logged regardless, and a failed
    // verdict still throws.
    if (!quiet) {
        for (std::string const& line : verdict.warnLines) {
            Log::addWarn(line);
        }
        for (std::string const& line : verdict.infoLines) {
            Log::addInfo(line);
        }
    }
    if (verdict.outcome == HeaderVerdict::Outcome::Failed) {
        Report(verdict.operatorText);
        throw std::runtime_error(verdict.failure);
    }
}

} // namespace Corvane::Motion
