#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>

#include "foundation/Matrix44.h"
#include "kinematics/KinematicServices.h"

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Corvane {

// The gripper or other tool on the robot flange: its TCP offset (flange to
// TCP and back), its motion range and speed, how it is driven, and its own
// joint in percent (0 at the start of the motion range, 100 at its end) that
// follows a target value at a limited speed. Every kinematic model carries
// one; it is copied by assignment.
class Tool {
public:
    // Presets, then the tool file <toolName> in the tool directory of
    // services, then the TCP transforms. A name that leads out of the tool
    // directory (absolute, through ".." or a link) or is no regular file counts
    // as missing. A broken file is reported to services as a serious failure
    // (reasons 41 to 48, a number that is not finite as 42); the tool keeps
    // what was read up to the failure.
    void Init(std::string const& toolName);
    // No tool: presets, identity TCP, hwScale 0.
    void InitEmpty();
    // Reads the tool file at path; the first problem ends the reading.
    void ReadConfigFile(std::string const& path);
    // True when the tool file of that name is a regular file inside the tool
    // directory.
    static bool CheckConfigFileExists(std::string const& toolName, Kinematics::DataDirectories const& directories);

    // Target in percent, limited to 0..100.
    void SetTargetValue(float percent);
    // Moves the target by |motionVel| * factor, limited to 0..100.
    void JogGripper(float factor);
    // One control-cycle step of the tool joint towards its target.
    void Update();
    // Recomputes the hardware position from the present joint.
    void UpdateNoVel();
    // Takes over a hardware position; with a usable scale the joint and the
    // target follow it.
    void SetHWPosition(float hardwarePosition);

    float GetJoint() const { return joint; }
    float GetHWPosition() const { return hwPosition; }

    // Tool directory and failure reports; the owning kinematic hands in its
    // own (RobotKinematic::SetServices).
    Kinematics::KinematicServices services;

    std::string name;
    // "rotationaltwofinger", "rotational", "linear", "digital" or "none".
    std::string motion;
    // "bus", "digital" or "none".
    std::string protocol;
    float offsetX = 0.0F;
    float offsetY = 0.0F;
    float offsetZ = 0.0F;
    // In the tool file A turns about X and C about Z (the reverse of the
    // robot pose convention): tcp rotation = Rz(offsetC).Ry(offsetB).Rx(offsetA).
    float offsetA = 0.0F;
    float offsetB = 0.0F;
    float offsetC = 0.0F;
    DataTypes::Matrix44 tcp;
    DataTypes::Matrix44 tcpInverse;
    int busId = -1;
    float gearScale = 0.0F;
    float gearZero = 0.0F;
    // 0-based digital outputs (1-based in the tool file).
    int channelEnable = -1;
    int channelOpenClose = -1;
    float targetValue = 0.0F;
    float joint = 0.0F;
    // Change of the tool joint per control cycle, percent.
    float motionVel = 0.0F;
    // Hardware positions at 0 and 100 percent.
    float motionMin = 0.0F;
    float motionMax = 0.0F;
    float hwPosition = 0.0F;
    // Hardware units per percent.
    float hwScale = 1.0F;

private:
    void SetPresets();
    // Reads the tool file at file, naming it shown in the log.
    void ReadFile(std::filesystem::path const& file, std::string const& shown);
    void Fail(char const* logLine, char const* reason) const;
    // Reads number attributes of a tool-file line into values (a missing or
    // unparsable one keeps its value). A value that is not finite is
    // reported as "42 Tool Ini file not valid" and gives false; values may
    // then hold part of what was read, so callers copy them out only on true.
    template <std::size_t N>
    bool ReadNumbers(tinyxml2::XMLElement const* line, std::array<char const*, N> const& attributes,
                     std::array<float, N>& values) const;
};

} // namespace Corvane
