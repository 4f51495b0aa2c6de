#pragma once

namespace Corvane {
class CRIServer;
}

namespace Corvane::Cri {

class Request;

// "CONFIG" sub-commands of the robot itself: axes, digital IO modules,
// output defaults, IO and global-signal names, joint limits, gantry
// lengths, brake, the program error reaction and external axes.
class ConfigRobot {
public:
    static void GetAxes(CRIServer& connection, Request const& request);
    static void GetDIOModules(CRIServer& connection, Request const& request);
    static void SetDIOModules(CRIServer& connection, Request const& request);
    static void GetDOutDefaults(CRIServer& connection, Request const& request);
    static void SetDOutDefaults(CRIServer& connection, Request const& request);
    static void GetInputNames(CRIServer& connection, Request const& request);
    static void GetOutputNames(CRIServer& connection, Request const& request);
    static void GetGSigNames(CRIServer& connection, Request const& request);
    static void SetInputNames(CRIServer& connection, Request const& request);
    static void SetOutputNames(CRIServer& connection, Request const& request);
    static void SetGSigNames(CRIServer& connection, Request const& request);
    static void GetKinematicLimits(CRIServer& connection, Request const& request);
    static void SetKinematicLimits(CRIServer& connection, Request const& request);
    static void GetGantryLength(CRIServer& connection, Request const& request);
    static void SetGantryLength(CRIServer& connection, Request const& request);
    static void GetBrake(CRIServer& connection, Request const& request);
    static void SetBrake(CRIServer& connection, Request const& request);
    static void GetProgramDefaultState(CRIServer& connection, Request const& request);
    static void SetProgramDefaultState(CRIServer& connection, Request const& request);
    static void SetExternalAxis(CRIServer& connection, Request const& request);
    static void GetExternalAxes(CRIServer& connection, Request const& request);

    // The stored angle of a direction angle: one of 0, 90, 180, 270.
    static int DirectionQuadrant(float angle);
};

} // namespace Corvane::Cri
