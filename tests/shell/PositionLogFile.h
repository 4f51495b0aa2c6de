// The position log of a controller run ("positionLog.csv": ';' between
// fields, decimal commas) read back for the process tests, and the limits of
// the sample arm that those tests hold it to.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Corvane::Test {

// The sample arm ("SimArm6.xml"): 10 ms cycle, joint and tool limits; jerk
// 2000 deg/s^3 for every joint, 4000 mm/s^3 for the tool.
struct SampleArm {
    static constexpr double CYCLE = 0.010;
    static constexpr std::array<double, 6> JOINT_VEL{45, 40, 50, 60, 70, 80};
    static constexpr std::array<double, 6> JOINT_ACC{300, 300, 300, 400, 400, 400};
    static constexpr double JOINT_JERK = 2000.0;
    static constexpr double CART_VEL = 250.0;
    static constexpr double CART_ACC = 800.0;
    static constexpr double CART_JERK = 4000.0;
    // What the log's six decimals and the tool's float pose near 500 mm add
    // to the tool's jerk read from four rows (up to about 250 mm/s^3).
    static constexpr double CART_JERK_ROUNDING = 300.0;
};

// One complete line of the log: the TCP position and the target joints.
struct PositionLogRow {
    std::array<double, 3> tcp;
    std::array<double, 6> joints;
};

// Every complete line of the log; the line being written is left out.
inline std::vector<PositionLogRow> ReadPositionLog(std::filesystem::path const& file)
{
    std::vector<PositionLogRow> rows;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::vector<double> fields;
        std::stringstream text(line);
        for (std::string field; std::getline(text, field, ';');) {
            std::replace(field.begin(), field.end(), ',', '.');
            fields.push_back(std::strtod(field.c_str(), nullptr));
        }
        if (fields.size() < 19) {
            continue;
        }
        PositionLogRow row{};
        for (std::size_t k = 0; k < 3; ++k) {
            row.tcp[k] = fields[1 + k];
        }
        for (std::size_t j = 0; j < 6; ++j) {
            row.joints[j] = fields[7 + 2 * j];
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace Corvane::Test
