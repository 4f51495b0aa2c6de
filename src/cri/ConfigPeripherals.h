#pragma once

namespace Corvane {
class CRIServer;
}

namespace Corvane::Cri {

class Request;

// "CONFIG" sub-commands around the robot: its tool, the referencing
// program, the virtual box, the cameras, the Modbus server and the cloud
// telemetry client.
class ConfigPeripherals {
public:
    static void GetTool(CRIServer& connection, Request const& request);
    static void SetTool(CRIServer& connection, Request const& request);
    static void GetReferencingProgram(CRIServer& connection, Request const& request);
    static void SetReferencingProgram(CRIServer& connection, Request const& request);
    static void GetVBox(CRIServer& connection, Request const& request);
    static void SetVBox(CRIServer& connection, Request const& request);
    static void GetCameras(CRIServer& connection, Request const& request);
    static void SetCamera(CRIServer& connection, Request const& request);
    static void ClearCameras(CRIServer& connection, Request const& request);
    static void GetModbus(CRIServer& connection, Request const& request);
    static void SetModbus(CRIServer& connection, Request const& request);
    static void GetCloud(CRIServer& connection, Request const& request);
    // The password travels only in this request; it reaches no log line and
    // no reply.
    static void SetCloudConnection(CRIServer& connection, Request const& request);
    static void SetCloudInfo(CRIServer& connection, Request const& request);
    // The broker and its CA file: "CONFIG CloudBroker "<broker>" "<CA file>"".
    static void GetCloudBroker(CRIServer& connection, Request const& request);
    // Two quoted texts, the broker and the CA file (empty: the default);
    // both are checked before either changes.
    static void SetCloudBroker(CRIServer& connection, Request const& request);
};

} // namespace Corvane::Cri
