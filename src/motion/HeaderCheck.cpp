/*
 * Compares what a program's header says about its robot with the robot at hand and returns a
 * verdict carrying the texts to show and log; it logs nothing itself. The version number is read
 * first, then a header with nothing to compare is skipped, and the rest passes a chain of tests in
 * which the first mismatch decides the message. Errors met while reading the version travel with
 * whichever verdict is returned.
 */
#include "motion/HeaderCheck.h"

#include <cstdio>

#include "foundation/StringUtils.h"

namespace Corvane::Motion {

namespace {

// Backslashes become slashes; only the text after the last slash is kept.
std::string LastPathComponent(std::string const& text)
{
    // Programs may carry a path in either separator style: "C:\arms\A6" and "arms/A6" both give
    // "A6".
    return StringUtils::SplitGetLast(StringUtils::Replace(text, "\\", "/"), "/");
}

HeaderVerdict Failure(std::vector<std::string> info, std::vector<std::string> errors, std::string operatorText,
                      std::string failure)
{
    HeaderVerdict verdict;
    verdict.outcome = HeaderVerdict::Outcome::Failed;
    verdict.operatorText = std::move(operatorText);
    verdict.failure = std::move(failure);
    verdict.infoLines = std::move(info);
    verdict.errorLines = std::move(errors);
    return verdict;
}

} // namespace

HeaderVerdict CheckHeader(HeaderAttributes const& header, SystemIdentity const& system)
{
    std::vector<std::string> errors;
    // Starts at the required version, so a text without the marker, or with an unreadable number,
    // passes the version tests below.
    int version = REQUIRED_SOFTWARE_VERSION;
    std::size_t const marker = header.software.find("V902-");
    if (marker != std::string::npos) {
        int parsed = 0;
        // Reads from the marker on and stops at the first character after the digits:
        // "V902-12-003" gives 12.
        if (std::sscanf(header.software.c_str() + marker, "V902-%d", &parsed) == 1) {
            version = parsed;
        } else {
            errors.emplace_back("Could not parse software version number in program");
        }
    }

    // All four must be missing; a header that has just a software text is skipped too, whatever
    // version it names.
    if (header.velocitySetting < 0 && header.robotName.empty() && header.robotType.empty()
        && header.gripperType.empty()) {
        HeaderVerdict verdict;
        verdict.outcome = HeaderVerdict::Outcome::Skipped;
        verdict.warnLines = {"Information on robot name/type/gripper not found, skipping consistency check."};
        verdict.errorLines = std::move(errors);
        return verdict;
    }

    std::string const programType = LastPathComponent(header.robotType);
    std::string const systemType = LastPathComponent(system.robot.type);
    std::string const& systemName = system.robot.name;
    std::string const& systemGripper = system.robot.gripper;

    char line[1024];
    std::vector<std::string> info{"IPO.LoadProgram: Consistency check:"};
    std::snprintf(line, sizeof line,
                  "System:   Robot Name=\"%s\"  type=\"%s\" gripper=\"%s\" velocitySetting=\"%d\" sw "
                  "version=\"%s\"",
                  systemName.c_str(), systemType.c_str(), systemGripper.c_str(), system.velocitySetting,
                  Version::GetSoftwareVersion().c_str());
    info.emplace_back(line);
    std::snprintf(line, sizeof line,
                  "Program:  Robot Name=\"%s\"  type=\"%s\" gripper=\"%s\" velocitySetting=\"%d\" sw version=\"%s\"",
                  header.robotName.c_str(), programType.c_str(), header.gripperType.c_str(),
                  static_cast<int>(header.velocitySetting), header.software.c_str());
    info.emplace_back(line);

    // An attribute the header leaves out counts as a match.
    bool const nameOk = header.robotName.empty() || header.robotName == systemName;
    bool const typeOk = programType.empty() || programType == systemType;
    bool const gripperOk = header.gripperType.empty() || header.gripperType == systemGripper;

    // Meant for a version that differs: whatever is not older is reported as newer.
    auto versionFailure = [&] {
        std::string text = version < REQUIRED_SOFTWARE_VERSION
            ? "Version check failed: program was created with older version of Wexplan/Ovix (need "
            : "Version check failed: program was created with newer version of Wexplan/Ovix (need ";
        text.append("V").append(std::to_string(REQUIRED_SOFTWARE_VERSION)).append("-XXX)");
        return Failure(info, errors, "Error: wrong program version", text);
    };
    char const* const differentRobot = "Consistency check failed: program was created for a different robot type!";

    // The order sets which of several mismatches is reported: version, then robot name or type,
    // then the velocity setting. With header 2, system 1 and the right version, a matching robot
    // gives "wrong config", another name "different robot".
    if (header.velocitySetting >= 0 && header.velocitySetting != system.velocitySetting) {
        if (version != REQUIRED_SOFTWARE_VERSION) {
            return versionFailure();
        }
        if (nameOk && typeOk) {
            return Failure(info, errors, "Error: prog uses wrong config",
                           "Consistency check failed: program was created for a different velocity/voltage setting!");
        }
        return Failure(info, errors, "Error: prog for different robot", differentRobot);
    }
    if (version != REQUIRED_SOFTWARE_VERSION) {
        return versionFailure();
    }
    if (!nameOk || !typeOk) {
        return Failure(info, errors, "Error: prog for different robot", differentRobot);
    }
    // Reached when version, setting, name and type raise no objection, so a gripper mismatch is
    // reported only if it is the sole one.
    if (!gripperOk) {
        return Failure(info, errors, "Error: prog uses wrong gripper",
                       "Consistency check failed: program was created for a different gripper type!");
    }
    // The outcome keeps its default, Passed; errorLines may still hold the version parse error.
    HeaderVerdict verdict;
    verdict.infoLines = std::move(info);
    verdict.infoLines.emplace_back("Consistency verified.");
    verdict.errorLines = std::move(errors);
    return verdict;
}

} // namespace Corvane::Motion
