#pragma once

// What the kinematics tests share: searching the log entries the CRI writer
// collected (see support/LogCapture.h), a clean robot state, robot
// configuration files and pose comparison.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Matrix44.h"
#include "robotmaster/StateSingleton.h"
#include "support/LogCapture.h"

namespace Corvane::Test {

// How many entries contain part.
inline int CountContaining(std::vector<LogLine> const& lines, std::string const& part)
{
    int n = 0;
    for (auto const& line : lines) {
        n += line.second.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

inline bool Logged(std::vector<LogLine> const& lines, std::string const& part)
{
    return CountContaining(lines, part) > 0;
}

// Operation mode 0, no serious-failure reason and an empty log.
inline void ResetRobotState()
{
    StateSingleton::m_Instance.m_OperationMode.store(0);
    StateSingleton::SetSeriousFailReason("");
    TakeLogLines();
}

// Writes a robot configuration file whose Robot element holds body; returns
// its path.
inline std::string WriteRobotConfiguration(std::filesystem::path const& path, std::string const& body)
{
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<Robot>\n" << body << "</Robot>\n";
    return path.string();
}

// Every element of two poses: the translation within lengthTolerance, all
// others within axisTolerance. The failure shows both matrices.
inline ::testing::AssertionResult SamePose(DataTypes::Matrix44 const& actual, DataTypes::Matrix44 const& expected,
                                           float lengthTolerance, float axisTolerance)
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float const eps = c == 3 && r < 3 ? lengthTolerance : axisTolerance;
            if (!(std::fabs(actual(r, c) - expected(r, c)) <= eps)) {
                return ::testing::AssertionFailure()
                       << "element (" << r << "," << c << ") " << actual(r, c) << " != " << expected(r, c) << "\n"
                       << actual.ToString() << "expected\n"
                       << expected.ToString();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace Corvane::Test
