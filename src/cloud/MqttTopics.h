/*
 * Gives the cloud client's MQTT topics their fixed endings. Each text starts with a slash, so the
 * topic base must not end in one: "user/ann/robot/c1" and "/Basics/Type" make
 * "user/ann/robot/c1/Basics/Type".
 */
#pragma once

#include <string>

// Topic suffixes, each appended to the client's topic base
// "user/<user name>/robot/<client identifier>".
namespace Corvane::Cloud::MqttTopics {

// Inline, so all translation units that include the header share one string object.
inline std::string const BasicsRobotName = "/Basics/RobotName";
inline std::string const BasicsRobotOwner = "/Basics/RobotOwner";
inline std::string const BasicsConnectionStatus = "/Basics/ConnectionStatus";
inline std::string const BasicsSWVersion = "/Basics/SWVersion";
// Here and in the next line the constant's name has an "SW" that the topic text lacks.
inline std::string const BasicsSWDeviceID = "/Basics/DeviceID";
inline std::string const BasicsSWType = "/Basics/Type";
inline std::string const BasicsModuleCount = "/Basics/ModuleCount";
// The seven status and five statistics topics from here on stand in the same order as the twelve
// texts that TelemetryData compares.
inline std::string const StatusLastMessageTopic = "/Status/LastMessage";
inline std::string const StatusErrorStringTopic = "/Status/ErrorString";
inline std::string const StatusErrorCodesTopic = "/Status/ErrorCodes";
inline std::string const StatusTemperaturesPCBTopic = "/Status/TemperaturesPCB";
inline std::string const StatusProgramRunningTopic = "/Status/ProgramRunning";
inline std::string const StatusSubProgramsTopic = "/Status/SubPrograms";
inline std::string const StatusCurrentCommandTopic = "/Status/CurrentCommand";
inline std::string const StatisticsUpTimeCompleteTopic = "/Statistics/UpTimeComplete";
inline std::string const StatisticsUpTimeLastTopic = "/Statistics/UpTimeLast";
inline std::string const StatisticsUpTimeEnabledTopic = "/Statistics/UpTimeEnabled";
inline std::string const StatisticsUpTimeMotionTopic = "/Statistics/UpTimeMotion";
inline std::string const StatisticsProgramStartsTopic = "/Statistics/ProgramStarts";
inline std::string const ImageEnvironmentTopic = "/Pictures/2DEnvironment";
inline std::string const ImageWorkareaTopic = "/Pictures/2DWorkarea";

} // namespace Corvane::Cloud::MqttTopics
