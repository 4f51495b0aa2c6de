#pragma once

#include <array>
#include <memory>
#include <string>

#include "hardware/AxisModuleSimulation.h"
#include "hardware/DigitalIOModuleSimulation.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/ModuleListManager.h"

namespace tinyxml2 {
class XMLDocument;
} // namespace tinyxml2

namespace Corvane::Hardware {

// The hardware without hardware: modules that exist only in memory. Axes
// take their set-points at once, referencing and set-to-zero succeed at
// once, enabling and disabling change only the error words, digital I/O
// does nothing. It reads the joint lines of the robot configuration file as
// the module protocol does, so a configuration runs with the same joints in
// simulation. It never touches the real bus: it talks to a bus-less
// interface of its own.
//
// Threads: SetJoints only try-locks m_BusMutex; list changes lock it. The
// lists are published as snapshots, so the status reads and the commands
// take no lock.
class HardwareProtocolSimulation : public HardwareProtocol {
public:
    using Lists = ModuleLists<AxisModuleSimulation, DigitalIOModuleSimulation>;
    using Modules = ModuleListManager<AxisModuleSimulation, DigitalIOModuleSimulation>;

    static constexpr int MAX_ROBOT_AXES = 6;
    static constexpr int MAX_EXTERNAL_AXES = 3;
    static constexpr int MAX_TOOL_AXES = 3;
    static constexpr int MAX_PLATFORM_AXES = 4;

    // `unused` is the bus the other protocols would take; the simulation
    // builds its own.
    explicit HardwareProtocolSimulation(std::shared_ptr<CANInterface> unused = nullptr, HardwareServices services = {});
    ~HardwareProtocolSimulation() override;

    std::shared_ptr<AxisModule> GetRobotAxis(unsigned i) override;
    std::shared_ptr<AxisModule> GetExternalAxis(unsigned i) override;
    std::shared_ptr<AxisModule> GetToolAxis(unsigned i) override;
    std::shared_ptr<AxisModule> GetPlatformAxis(unsigned i) override;
    std::shared_ptr<DigitalIOModule> GetDigitalIOModule(unsigned i) override;
    int GetRobotAxisCount() const override;
    int GetExternalAxisCount() const override;
    int GetToolAxisCount() const override;
    int GetPlatformAxisCount() const override;
    int GetDigitalIOModuleCount() const override;
    void TakeModuleView(ModuleView& view) override;

    void Init(std::string const& robotName, std::string const& robotType, std::string const& configFile) override;
    void ReadConfigFile(std::string const& path);
    void ReadConfig(tinyxml2::XMLDocument const& document);
    std::string AddExternalJoint(ExternalAxis const& axis, int index) override;
    void AddTool(CanId id, float gearScale, float gearZero, int index) override;
    void AddPlatform(int count) override;
    std::string AddDIOModule(CanId id, int index) override;
    void RemoveExternalJoint(int index) override;
    void RemoveTool(int index) override;
    void RemoveDIOModule(int index) override;
    void ReconfigureDIONumbers();

    void Connect() override;
    void Disconnect() override;
    bool GetConnectionStatus() const override;
    void GetError(std::string& text, std::string& shortCode) override;
    void EnableMotors(bool on) override;
    bool IsMotorsEnabled() override;
    void ResetError() override;
    void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis) override;
    void SetToZeroPos(std::shared_ptr<AxisModule> axis) override;
    void SetPlatformJointsToZeroPos() override;
    void PlaceAxesWithoutTorque(std::array<double, 9> const& joints) override;
    void SetJoints(DataTypes::RobotState const& state) override;
    void GetJoints(DataTypes::RobotState* state) override;
    void SetDigitalOutputs(std::array<bool, 64> const& outputs) override;
    void GetDigitalInputs(std::array<bool, 64>& inputs) const override;

    void CheckReferencingStatus();
    void WriteAxis(std::shared_ptr<AxisModuleSimulation> const& axis, double position, double velocity,
                   double override);
    void WriteAxisPosition(std::shared_ptr<AxisModuleSimulation> const& axis, double position);
    void WriteAxisVelocity(std::shared_ptr<AxisModuleSimulation> const& axis, double velocity, double factor);

private:
    void ConfigFailure(std::string const& fatalLine, std::string const& reason);

    Modules m_Lists;
    // The simulated axes start referenced: the first referencing finds the
    // robot referenced already and has nothing to announce.
    std::atomic<bool> m_RobotReferenced{true};
};

} // namespace Corvane::Hardware
