#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/HardwareProtocol.h"
#include "hardware/canopen/AxisModuleCanOpen.h"
#include "hardware/canopen/CanOpenModule.h"
#include "hardware/canopen/DigitalIOModuleCanOpen.h"
#include "hardware/canopen/HardwareProtocolCANopenSDO.h"

namespace Corvane::Hardware {

// The hardware protocol for CiA 402 drives and CiA 401 digital I/O modules
// on the CAN bus. This part holds what the protocol knows before it talks
// to the bus: the node records (robot axes, external axes, I/O modules),
// the node-id map that routes received frames to them, the protocol's lines
// of the robot configuration file, the parameter file downloaded at connect
// ("CANopenParameter.xml" next to the robot configuration file), and the
// run-time changes of external axes and I/O modules. Its SDO client is
// m_SDO.
//
// Source files: HardwareProtocolCANopen.cpp (records, map, lists),
// ...Config.cpp (robot configuration file), ...ParameterFile.cpp
// (parameter download and read-back).
//
// Locking: m_BusMutex (the base's recursive mutex) guards the lists and
// every bus exchange. The node-id map has a small lock of its own, held only
// to swap the map or to look one node up, so the CAN reader thread never
// waits for a connect that holds the bus mutex.
class HardwareProtocolCANopen : public HardwareProtocol {
public:
    using CANopenProfile = AxisModuleCanOpen::CANopenProfile;
    static constexpr int ID_MAP_SIZE = 128;
    static constexpr char const* PARAMETER_FILE_NAME = "CANopenParameter.xml";

    // The profile of the robot axes of a protocol type ("CANopen",
    // "CANopen_IPO", "CANopen_CSP", "CANopen_Position"); Unknown for any
    // other text.
    static CANopenProfile ProfileOfProtocolType(std::string const& protocolType);

    // rootPath: the directory the data tree ("Data/Robots/...") lies in;
    // empty is the working directory.
    HardwareProtocolCANopen(std::shared_ptr<CANInterface> bus, CANopenProfile profile,
                            HardwareServices services = {}, std::filesystem::path rootPath = {});
    ~HardwareProtocolCANopen() override;

    std::shared_ptr<AxisModule> GetRobotAxis(unsigned i) override;
    std::shared_ptr<AxisModule> GetExternalAxis(unsigned i) override;
    std::shared_ptr<DigitalIOModule> GetDigitalIOModule(unsigned i) override;
    int GetRobotAxisCount() const override;
    int GetExternalAxisCount() const override;
    int GetDigitalIOModuleCount() const override;

    // Stores name and type, then reads the protocol's lines of the robot
    // configuration file.
    void Init(std::string const& robotName, std::string const& robotType, std::string const& robotFilePath) override;
    // Failures become serious-failure reasons; the first one ends the
    // reading, leaving the node map empty.
    void ReadConfigFile(std::string const& path);

    // Rebuilds the node-id map from all modules: for every node id the last
    // module with that id in the combined order.
    void UpdateIdMap();
    // The module of a node id; empty for an unmapped or out-of-range id.
    std::shared_ptr<CanOpenModule> GetModuleById(int nodeId) const;

    // Add: a negative or past-the-end index appends; an index naming an
    // existing module updates it (same node id) or replaces it. Remove: a
    // negative index removes the last module, an index past the end removes
    // nothing. Node ids outside 1..127 are refused.
    void AddExternalJoint(ExternalAxis const& axis, int index) override;
    void RemoveExternalJoint(int index) override;
    void AddDIOModule(CanId id, int index) override;
    void RemoveDIOModule(int index) override;
    // First input and output numbers of the I/O modules, in list order.
    void ReconfigureDIONumbers();

    // Downloads the entries of the parameter file of the robot type to the
    // nodes, then asks every axis for its homing and limit values. A
    // missing file is normal; a broken one is a serious failure.
    void InitCANopenParameterFile(std::string const& robotType);
    std::filesystem::path ParameterFilePath(std::string const& robotType) const;

    // The status texts under each module's own lock.
    void GetErrors(std::array<std::string, STATUS_COUNT>& texts) override;

    // The connection is the bus interface's open state.
    bool GetConnectionStatus() const override;
    // The cyclic I/O exchange is not built yet: outputs are not sent and
    // every input reads false.
    void SetDigitalOutputs(std::array<bool, 64> const& outputs) override;
    void GetDigitalInputs(std::array<bool, 64>& inputs) const override;

    CANopenProfile m_Profile;
    HardwareProtocolCANopenSDO m_SDO;
    std::vector<std::shared_ptr<AxisModuleCanOpen>> m_RobotAxes;
    std::vector<std::shared_ptr<AxisModuleCanOpen>> m_ExternalAxes;
    std::vector<std::shared_ptr<DigitalIOModuleCanOpen>> m_DIOModules;

    // Settings of the robot configuration file's BusConfiguration line.
    bool m_UsePDOs = true;
    int m_CycleTimeMS = 20;
    float m_GapMS = 0.0f;
    float m_SyncGapMS = 0.0f;
    bool m_Verbose = false;
    bool m_AllowAlienMessages = false;

private:
    // Disables the motors before a change of the module lists.
    void DisableMotorsForChange();

    std::filesystem::path m_RootPath;
    mutable std::mutex m_IdMapLock;
    std::vector<std::shared_ptr<CanOpenModule>> m_IdMap;
};

} // namespace Corvane::Hardware
