/*
 * Loads a tool's description from an XML file and simulates the position of its gripper. Init sets
 * presets, reads the file over them and then derives the tool transform, its inverse and the scale
 * from percent to hardware units. From then on the state is a target and a current value in
 * percent: SetTargetValue and JogGripper change the target, Update moves the current value towards
 * it and converts it to hwPosition. SetHWPosition goes the other way, from a hardware position
 * back to percent.
 */
#include "kinematics/Tool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/ResolveInside.h"

namespace Corvane {

namespace {

// The overload with an error code does not throw on file system errors; an unreadable path simply
// counts as not a regular file.
bool IsRegularFile(std::filesystem::path const& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A 1-based output number of the tool file as a 0-based channel; 0 and
// negative numbers are kept as they are.
int ChannelFromFile(int number) { return number > 0 ? number - 1 : number; }

} // namespace

void Tool::SetPresets()
{
    busId = 112;
    gearScale = -10.0F;
    gearZero = 210.0F;
    hwPosition = 0.0F;
    hwScale = 0.0F;
    targetValue = 30.0F;
    joint = 0.0F;
    motionVel = 3.0F;
    motionMin = 0.0F;
    motionMax = 70.0F;
}

// Looks the name up in the same way as Init but does not open the file, so a true result says
// nothing about whether its content is valid.
bool Tool::CheckConfigFileExists(std::string const& toolName, Kinematics::DataDirectories const& directories)
{
    return static_cast<bool>(
        Foundation::ResolveInside(directories.Tools(), toolName, Foundation::PathKind::RegularFile));
}

void Tool::Fail(char const* logLine, char const* reason) const
{
    Log::addError(logLine);
    services.failures.SeriousFailure(reason);
}

// Callers pass in the current values and copy them back to the members only on true. One bad
// number therefore rejects the whole group: with a valid MotionMin and an infinite MotionMax,
// neither is taken over.
template <std::size_t N>
bool Tool::ReadNumbers(tinyxml2::XMLElement const* line, std::array<char const*, N> const& attributes,
                       std::array<float, N>& values) const
{
    for (std::size_t i = 0; i < N; ++i) {
        // A missing or unparsable attribute keeps the value it has.
        line->QueryFloatAttribute(attributes[i], &values[i]);
        if (!std::isfinite(values[i])) {
            Fail((std::string("Tool: attribute \"") + attributes[i] + "\" in line \"" + line->Name() +
                  "\" of tool file is not a valid number: " + line->Attribute(attributes[i]))
                     .c_str(),
                 "42 Tool Ini file not valid");
            return false;
        }
    }
    return true;
}

void Tool::Init(std::string const& toolName)
{
    name = toolName;
    SetPresets();

    // Used for messages only; the file is opened through the path that ResolveInside returns.
    std::string const shown = services.directories.Tools().string() + "/" + toolName;
    auto const file =
        Foundation::ResolveInside(services.directories.Tools(), toolName, Foundation::PathKind::RegularFile);
    if (file) {
        ReadFile(file.path, shown);
    } else {
        Log::addInfo("Tool: reading ini file \"" + shown + "\"");
        Fail(("Tool: could not find tool ini file: " + shown).c_str(), "41 Tool Ini file not found");
    }

    // The rotation takes its angles in the order C, B, A. These lines must follow the reading, as
    // the transform, its inverse and hwScale all depend on values from the file.
    tcp.SetRotationABCDeg(offsetC, offsetB, offsetA);
    tcp.SetTranslation(offsetX, offsetY, offsetZ);
    tcpInverse = tcp.Inverse();
    // Hardware units per percent: a range of 0 to 70 gives 0.7, so joint 30 stands for position
    // 21.
    hwScale = (motionMax - motionMin) / 100.0F;

    Log::instance().addInternal(Logging::INFO,
                                "   Offsets: x: %.1lf  y: %.1lf  z: %.1lf  -   a: %.1lf  b: %.1lf  c: %.1lf", offsetX,
                                offsetY, offsetZ, offsetA, offsetB, offsetC);
    if (motion == "rotationaltwofinger") {
        Log::instance().addInternal(Logging::INFO,
                                    "  RotationalTwoFinger : motionVel %.1lf - motionMin %.1lf - motionMax %.1lf",
                                    motionVel, motionMin, motionMax);
    }
}

// For a robot without a tool: the transform is the identity and hwScale stays 0 from the presets,
// so Update always yields motionMin as the hardware position.
void Tool::InitEmpty()
{
    SetPresets();
    tcp = DataTypes::Matrix44();
    tcpInverse = tcp.Inverse();
    Log::addInfo("   Offsets: x: 0.0  y: 0.0  z: 0.0  -  a: 0.0  b: 0.0  c: 0.0");
}

// Takes the path as given, without looking it up in the tools directory, and only fills in the
// fields; tcp, tcpInverse and hwScale are computed in Init.
void Tool::ReadConfigFile(std::string const& path) { ReadFile(path, path); }

// Reads OFFSET, KINEMATIC and INTERFACE in that order and stops at the first problem. Lines read
// before it stay in effect: without INTERFACE, the offsets and motion of the file are still taken
// over.
void Tool::ReadFile(std::filesystem::path const& file, std::string const& shown)
{
    Log::addInfo("Tool: reading ini file \"" + shown + "\"");

    // Only a regular file can be opened for reading here: a directory of
    // that name counts as missing.
    std::FILE* probe = IsRegularFile(file) ? std::fopen(file.c_str(), "rb") : nullptr;
    if (probe == nullptr) {
        Fail(("Tool: could not find tool ini file: " + shown).c_str(), "41 Tool Ini file not found");
        return;
    }
    std::fclose(probe);

    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(file.c_str()) != tinyxml2::XML_SUCCESS) {
        Fail(("Tool: could not read tool ini file XML code correctly: " + shown).c_str(),
             "42 Tool Ini file not valid");
        return;
    }

    tinyxml2::XMLElement const* root = doc.FirstChildElement("Tool");
    if (root == nullptr) {
        Fail("Tool: line \"Tool\" not found in tool ini file!", "43 Tool Ini file not complete");
        return;
    }

    tinyxml2::XMLElement const* offset = root->FirstChildElement("OFFSET");
    if (offset == nullptr) {
        Fail("Tool: line \"OFFSET\" not found in .ini file!", "44 Tool Ini file not complete");
        return;
    }
    std::array<float, 6> offsets{};
    if (!ReadNumbers(offset, {"OffsetX", "OffsetY", "OffsetZ", "OffsetA", "OffsetB", "OffsetC"}, offsets)) {
        return;
    }
    offsetX = offsets[0];
    offsetY = offsets[1];
    offsetZ = offsets[2];
    offsetA = offsets[3];
    offsetB = offsets[4];
    offsetC = offsets[5];

    tinyxml2::XMLElement const* kinematic = root->FirstChildElement("KINEMATIC");
    if (kinematic == nullptr) {
        Fail("Tool: line \"KINEMATIC\" not found in ini file!", "45 Tool Ini file not complete");
        return;
    }
    char const* motionText = kinematic->Attribute("Motion");
    if (motionText == nullptr) {
        // Set before Fail, so motion has a defined value even if the failure handling throws.
        motion = "none";
        Fail("Tool: attribute \"Motion\" not found in line \"Kinematic\" of tool file!",
             "46 Tool Ini file not complete");
        return;
    }
    // Lower case makes the comparisons here and in Init independent of how the file spells the
    // word. A motion that matches no branch leaves the range and speed as they were.
    motion = StringUtils::ToLower(motionText);
    if (motion == "rotationaltwofinger" || motion == "rotational" || motion == "linear") {
        std::array<float, 3> range{motionMin, motionMax, motionVel};
        if (!ReadNumbers(kinematic, {"MotionMin", "MotionMax", "MotionVel"}, range)) {
            return;
        }
        motionMin = range[0];
        motionMax = range[1];
        motionVel = range[2];
    } else if (motion == "digital") {
        std::array<float, 1> velocity{motionVel};
        if (!ReadNumbers(kinematic, {"MotionVel"}, velocity)) {
            return;
        }
        motionVel = velocity[0];
    }

    tinyxml2::XMLElement const* interfaceLine = root->FirstChildElement("INTERFACE");
    if (interfaceLine == nullptr) {
        Fail("Tool: line \"INTERFACE\" not found in ini file!", "47 Tool Ini file not complete");
        return;
    }
    char const* protocolText = interfaceLine->Attribute("Protocol");
    if (protocolText == nullptr) {
        protocol = "none";
        Fail("Tool: attribute \"Protocol\" not found in line \"INTERFACE\" of tool file!",
             "48 Tool Ini file not complete");
        return;
    }
    protocol = StringUtils::ToLower(protocolText);
    if (protocol == "bus") {
        // A missing or unreadable BusID leaves busId unchanged.
        interfaceLine->QueryIntAttribute("BusID", &busId);
        std::array<float, 2> gear{gearScale, gearZero};
        if (!ReadNumbers(interfaceLine, {"GearScale", "GearZero"}, gear)) {
            return;
        }
        gearScale = gear[0];
        gearZero = gear[1];
    } else if (protocol == "digital") {
        int number = 0;
        // number is shared by both queries, so the result must be checked: otherwise a missing
        // ChannelOpenClose would reuse the number of ChannelEnable. A file value of 1 becomes
        // channel 0.
        if (interfaceLine->QueryIntAttribute("ChannelEnable", &number) == tinyxml2::XML_SUCCESS) {
            channelEnable = ChannelFromFile(number);
        }
        if (interfaceLine->QueryIntAttribute("ChannelOpenClose", &number) == tinyxml2::XML_SUCCESS) {
            channelOpenClose = ChannelFromFile(number);
        }
    }
}

void Tool::SetTargetValue(float percent) { targetValue = std::clamp(percent, 0.0F, 100.0F); }

// Moves only the target; Update then brings the joint along. With motionVel 3 and factor -1, a
// target of 2 stops at 0 instead of reaching -1.
void Tool::JogGripper(float factor)
{
    // The factor gives the direction; a negative speed in the tool file must
    // not reverse it.
    targetValue = std::clamp(targetValue + std::fabs(motionVel) * factor, 0.0F, 100.0F);
}

// Each call moves joint by at most one step, so the speed depends on how often it is called: from
// 0 to a target of 30 with motionVel 3 takes ten calls.
void Tool::Update()
{
    // The step is the magnitude of motionVel: a negative speed in the tool
    // file must not drive the joint away from its target.
    float const step = std::fabs(motionVel);
    float const diff = targetValue - joint;
    // Landing exactly on the target avoids swinging around it: with step 3 and target 10 the joint
    // goes 3, 6, 9, 10 rather than on to 12.
    if (step > std::fabs(diff)) {
        joint = targetValue;
    } else if (diff > 0.0F) {
        joint += step;
    } else if (diff < 0.0F) {
        joint -= step;
    }
    hwPosition = std::fma(hwScale, joint, motionMin);
}

// Converts the present joint value without moving it towards the target.
void Tool::UpdateNoVel() { hwPosition = motionMin + hwScale * joint; }

void Tool::SetHWPosition(float hardwarePosition)
{
    hwPosition = hardwarePosition;
    // A zero scale would divide by zero, so without a positive range only hwPosition changes.
    // Otherwise the target follows the joint, so that the next Update does not pull it back. With
    // a range of 0 to 70, position 21 gives joint 30; the result is not clamped, so 77 gives 110.
    if (hwScale > 0.0F) {
        joint = (hardwarePosition - motionMin) / hwScale;
        targetValue = joint;
    }
}

} // namespace Corvane
