#pragma once

namespace Corvane::Cri {

class Request;
class RequestContext;

// "CONFIG" sub-commands around the robot: its tool, the referencing
// program, the virtual box, the cameras, the Modbus server and the cloud
// telemetry client.
class ConfigPeripherals {
public:
    static void GetTool(RequestContext& connection, Request const& request);
    static void SetTool(RequestContext& connection, Request const& request);
    static void GetReferencingProgram(RequestContext& connection, Request const& request);
    static void SetReferencingProgram(RequestContext& connection, Request const& request);
    static void GetVBox(RequestContext& connection, Request const& request);
    static void SetVBox(RequestContext& connection, Request const& request);
    static void GetCameras(RequestContext& connection, Request const& request);
    static void SetCamera(RequestContext& connection, Request const& request);
    static void ClearCameras(RequestContext& connection, Request const& request);
    static void GetModbus(RequestContext& connection, Request const& request);
    static void SetModbus(RequestContext& connection, Request const& request);
    static void GetCloud(RequestContext& connection, Request const& request);
    // The password travels only in this request; it reaches no log line and
    // no reply.
    static void SetCloudConnection(RequestContext& connection, Request const& request);
    static void SetCloudInfo(RequestContext& connection, Request const& request);
    // The broker and its CA file: "CONFIG CloudBroker "<broker>" "<CA file>"".
    static void GetCloudBroker(RequestContext& connection, Request const& request);
    // Two quoted texts, the broker and the CA file (empty: the default);
    // both are checked before either changes.
    static void SetCloudBroker(RequestContext& connection, Request const& request);
};

} // namespace Corvane::Cri
