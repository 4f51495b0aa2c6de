/*
 * Declares a set of static request handlers that read and change the robot's configuration. A
 * handler gets the sender's context and the parsed request, and returns nothing, so a result or
 * refusal has to travel through the context and not to the caller. The class holds no data, so
 * nothing is remembered in it between a Set request and a later Get. The one helper maps a float
 * angle to one of four whole-degree values.
 */
#pragma once

namespace Corvane::Cri {

// The handlers take both types by reference, so declarations are enough here and includers stay
// free of their headers.
class Request;
class RequestContext;

// "CONFIG" sub-commands of the robot itself: axes, digital IO modules,
// output defaults, IO and global-signal names, joint limits, gantry
// lengths, brake, the program error reaction and external axes.
class ConfigRobot {
public:
    // The handlers share one signature and therefore one plain function pointer type; changing a
    // parameter of one takes it out of that type.
    static void GetAxes(RequestContext& connection, Request const& request);
    static void GetDIOModules(RequestContext& connection, Request const& request);
    static void SetDIOModules(RequestContext& connection, Request const& request);
    static void GetDOutDefaults(RequestContext& connection, Request const& request);
    static void SetDOutDefaults(RequestContext& connection, Request const& request);
    static void GetInputNames(RequestContext& connection, Request const& request);
    static void GetOutputNames(RequestContext& connection, Request const& request);
    static void GetGSigNames(RequestContext& connection, Request const& request);
    static void SetInputNames(RequestContext& connection, Request const& request);
    static void SetOutputNames(RequestContext& connection, Request const& request);
    static void SetGSigNames(RequestContext& connection, Request const& request);
    static void GetKinematicLimits(RequestContext& connection, Request const& request);
    static void SetKinematicLimits(RequestContext& connection, Request const& request);
    static void GetGantryLength(RequestContext& connection, Request const& request);
    static void SetGantryLength(RequestContext& connection, Request const& request);
    static void GetBrake(RequestContext& connection, Request const& request);
    static void SetBrake(RequestContext& connection, Request const& request);
    static void GetProgramDefaultState(RequestContext& connection, Request const& request);
    static void SetProgramDefaultState(RequestContext& connection, Request const& request);
    static void SetExternalAxis(RequestContext& connection, Request const& request);
    static void GetExternalAxes(RequestContext& connection, Request const& request);

    // The stored angle of a direction angle: one of 0, 90, 180, 270.
    static int DirectionQuadrant(float angle);
};

} // namespace Corvane::Cri
