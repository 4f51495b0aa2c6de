#pragma once

// What the kinematics tests share: searching the log entries the CRI writer
// collected (see support/LogCapture.h), recording the serious failures a
// kinematic or tool reports, robot configuration files and pose comparison.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "hardware/ExternalAxis.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicServices.h"
#include "kinematics/Tool.h"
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

// Hands out kinematic services whose failure reporter records the reasons;
// copies of the services (clones, tools) record into the same list.
class FailureRecorder {
public:
    Kinematics::KinematicServices Services(std::filesystem::path const& root = {}) const
    {
        Kinematics::KinematicServices services;
        services.directories.root = root;
        services.failures.seriousFailure = [reasons = m_Reasons](std::string const& reason) {
            reasons->push_back(reason);
        };
        return services;
    }
    // The kinematic (or tool), now reporting here.
    template <typename T> T& Watch(T& reporter, std::filesystem::path const& root = {}) const
    {
        reporter.SetServices(Services(root));
        return reporter;
    }

    bool Failed() const { return !m_Reasons->empty(); }
    // The last reason; empty when none was reported.
    std::string Last() const { return m_Reasons->empty() ? std::string() : m_Reasons->back(); }
    std::vector<std::string> const& Reasons() const { return *m_Reasons; }
    void Clear() const { m_Reasons->clear(); }

private:
    std::shared_ptr<std::vector<std::string>> m_Reasons = std::make_shared<std::vector<std::string>>();
};

// Writes a robot configuration file whose Robot element holds body; returns
// its path.
inline std::string WriteRobotConfiguration(std::filesystem::path const& path, std::string const& body)
{
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<Robot>\n" << body << "</Robot>\n";
    return path.string();
}

// E1 as a dependent linear track (default limits) along the direction
// directionAngleToY degrees from the base's Y axis, the robot base lz0 above it.
inline Hardware::ExternalAxis TrackE1(std::int32_t directionAngleToY, double lz0)
{
    Hardware::ExternalAxis track;
    track.Number = 0;
    track.Kinematic = Hardware::ExternalAxis::ExternalAxisKinematic::Dependent;
    track.DirectionAngleToY = directionAngleToY;
    track.lz0 = lz0;
    return track;
}

// The tool's TCP turned by A, B, C (degrees) and moved by offset, with its
// inverse.
inline void SetTcp(Tool& tool, double a, double b, double c, DataTypes::Vector3 const& offset)
{
    tool.tcp.SetRotationABCDeg(a, b, c);
    tool.tcp.SetTranslation(offset);
    tool.tcpInverse = tool.tcp.Inverse();
}

// The code of the kinematic error an action throws, 0 when it throws none.
inline int KinematicErrorCode(std::function<void()> const& action)
{
    try {
        action();
    } catch (Kinematic::KinematicException const& e) {
        return e.GetErrorCode();
    }
    return 0;
}

// Into (-180, 180], for comparing angles.
inline double Wrap180(double degrees)
{
    double const w = std::fmod(degrees, 360.0);
    return w > 180.0 ? w - 360.0 : (w <= -180.0 ? w + 360.0 : w);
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
