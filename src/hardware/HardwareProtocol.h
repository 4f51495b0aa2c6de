#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "hardware/AxisModule.h"
#include "hardware/CANInterface.h"
#include "hardware/CanId.h"
#include "hardware/DigitalIOModule.h"
#include "hardware/ExternalAxis.h"
#include "hardware/HardwareModule.h"
#include "hardware/HardwareServices.h"
#include "hardware/JointErrorCode.h"
#include "hardware/ModuleView.h"

namespace Corvane::Hardware {

// The robot's hardware as the robot master sees it, whatever bus protocol
// drives it. All modules are addressed in one combined order: robot axes,
// external axes, tool axes, platform axes (together the axes), then the
// digital I/O modules. Status arrays hold 16 entries; entries past the
// modules that exist show ModuleDead (errors) or 0.
//
// Locking: m_BusMutex guards every protocol's module lists and bus
// exchange. The cyclic SetJoints and SendSync only try-lock it and skip the
// cycle when it is held; configuration changes and commands lock it and may
// hold it for long (the module protocol holds it only while it writes a
// frame; its commands serialise on a lock of their own). The CAN reader thread (receive hooks) never takes it,
// so a command holding it may join the reader (Disconnect). The helpers of
// this class take no lock: each looks at the module lists once
// (TakeModuleView) and walks that view, so the status reads of the control
// cycle cost no lock and no reference count per module.
class HardwareProtocol {
public:
    static constexpr std::size_t STATUS_COUNT = 16;
    using ErrorCodes = std::array<JointErrorCode, STATUS_COUNT>;

    // Hands the services' operation state on to the bus; call before the
    // bus is connected.
    explicit HardwareProtocol(std::shared_ptr<CANInterface> can, HardwareServices services = {});
    virtual ~HardwareProtocol();
    HardwareProtocol(HardwareProtocol const&) = delete;
    HardwareProtocol& operator=(HardwareProtocol const&) = delete;

    // Module lists; an index past the end throws std::out_of_range.
    virtual std::shared_ptr<AxisModule> GetRobotAxis(unsigned i) = 0;
    virtual std::shared_ptr<AxisModule> GetExternalAxis(unsigned i);
    virtual std::shared_ptr<AxisModule> GetToolAxis(unsigned i);
    virtual std::shared_ptr<AxisModule> GetPlatformAxis(unsigned i);
    virtual std::shared_ptr<DigitalIOModule> GetDigitalIOModule(unsigned i) = 0;
    virtual int GetRobotAxisCount() const = 0;
    virtual int GetExternalAxisCount() const;
    virtual int GetToolAxisCount() const;
    virtual int GetPlatformAxisCount() const;
    virtual int GetDigitalIOModuleCount() const;

    // Stores name and type and reads the protocol's lines of the robot
    // configuration file.
    virtual void Init(std::string const& robotName, std::string const& robotType, std::string const& configFile);

    // Add: an index naming an existing module replaces or updates it, a
    // negative or past-the-end index appends. Remove: a negative index
    // removes the last module, an index past the end removes nothing.
    // AddExternalJoint and AddDIOModule: the reason when the protocol
    // refuses the module (the lists then stay as they were); empty when it
    // was taken.
    virtual std::string AddExternalJoint(ExternalAxis const& axis, int index);
    virtual void AddTool(CanId id, float gearScale, float gearZero, int index);
    virtual void AddPlatform(int count);
    virtual std::string AddDIOModule(CanId id, int index);
    virtual void RemoveExternalJoint(int index);
    virtual void RemoveTool(int index);
    virtual void RemoveDIOModule(int index);
    // Makes the DIO modules carry exactly these CAN identifiers, in order,
    // keeping the modules of the common prefix. Stops at the first module
    // the protocol refuses and returns its reason (empty when all were
    // taken); the modules before it stay.
    virtual std::string SetDIOModules(std::vector<int> const& canIds);

    virtual void Connect();
    // Closes the bus without waiting (the control cycle calls it): the bus
    // counts as closed at once and its reader ends by itself.
    virtual void Disconnect();
    virtual bool GetConnectionStatus() const = 0;

    // A long status text and a short code ("no error", "NoError").
    virtual void GetError(std::string& text, std::string& shortCode);
    virtual void GetErrors(std::array<std::string, STATUS_COUNT>& texts);
    virtual void GetErrorCodes(ErrorCodes& codes);
    virtual void GetCurrents(std::array<int, STATUS_COUNT>& currents);
    virtual void GetTemperatures(std::array<float, STATUS_COUNT>& board, std::array<float, STATUS_COUNT>& motor);
    virtual void ResetError();
    virtual void AlignMotors();
    virtual void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis);
    // References again every joint of the reference-all sequence, then
    // resets the errors.
    virtual void ReferenceReset();
    virtual void EnableMotors(bool on);
    virtual bool IsMotorsEnabled();
    virtual void SendSync();
    virtual void SetJoints(DataTypes::RobotState const& state);
    virtual void GetJoints(DataTypes::RobotState* state);
    virtual void SetToZeroPos(std::shared_ptr<AxisModule> axis);
    virtual void SetPlatformJointsToZeroPos();
    // Puts the robot and external axes that hold no position (the bus not
    // connected yet, or the motors off) at `joints` (nine values, degrees or
    // mm): where the project says the arm stands. Only the simulation can;
    // real axes report where they are, and this does nothing.
    virtual void PlaceAxesWithoutTorque(std::array<double, 9> const& joints);
    virtual void RestartMotorController(std::shared_ptr<AxisModule> axis);
    virtual void RestartModules();
    virtual float GetSupplyVoltage();
    virtual float GetFrequency();
    virtual void SetDigitalOutputs(std::array<bool, 64> const& outputs) = 0;
    virtual void GetDigitalInputs(std::array<bool, 64>& inputs) const = 0;
    // Clears the outputs that reach no module, so that the published state
    // shows only outputs that are really set. The base clears none.
    virtual void MaskUncarriedOutputs(std::array<bool, 64>& outputs) const;
    virtual bool GetZeroContact(int axis);
    virtual bool GetCalibFlag(int axis);

    // Fills `view` from one look at the module lists. A protocol that keeps
    // its lists as a snapshot (ModuleListSnapshot) hands that over, which
    // takes no lock and allocates nothing; the base asks the accessors above
    // for each module.
    virtual void TakeModuleView(ModuleView& view);

    // Robot, external, tool and platform axes together.
    int GetAllAxisCount() const;
    // Axis i of the combined order; std::out_of_range "axis index out of
    // range" past the axes.
    std::shared_ptr<AxisModule> GetAxis(unsigned i);
    // As GetAxis, then the DIO modules.
    std::shared_ptr<HardwareModule> GetModule(unsigned i);
    // The short code of GetError; empty when the protocol gives none.
    virtual std::string GetErrorShort();
    // Cyclic exchanges that did not reach the modules since the start (a
    // protocol that cannot skip one counts none).
    virtual std::uint64_t SkippedExchanges() const { return 0; }
    // The protocol's own counters of late exchanges and of the bus, for the
    // cycle statistics line: fields that follow its skipped exchanges, each
    // led by ", " (empty when the protocol counts none). Not for the cycle.
    virtual std::string ExchangeStatisticsText() const { return {}; }
    // The same into `out`, for the control cycle (one caller thread): it
    // answers without allocating once `out` has grown to the longest code.
    // The base asks GetError, whose long text goes to a buffer of the
    // protocol that holds ERROR_TEXT_ROOM characters from the start (a
    // longer one grows it once); a protocol whose GetError may wait for a
    // lock overrides it.
    virtual void CopyErrorShort(std::string& out);
    static constexpr std::size_t ERROR_TEXT_ROOM = 63;
    bool IsReferencing();
    // Every robot and external axis referenced (true when there are none).
    bool IsReferenced();
    // Entry k: referenced flag of robot and external axis k; all := every
    // one of them referenced. Entries past those axes stay as they were.
    void GetReferenceStatus(std::array<bool, STATUS_COUNT>& perAxis, bool& all);

    std::shared_ptr<CANInterface> m_Can;
    std::string m_RobotName;
    std::string m_RobotType;
    std::atomic<int> m_SupplyVoltage{0};
    std::atomic<int> m_CurrentTotal{0};
    std::atomic<std::uint32_t> m_EStopBits{0};
    std::atomic<bool> m_Aligned{false};
    std::atomic<bool> m_Referenced{false};
    std::atomic<bool> m_ReferencingMandatory{true};
    std::atomic<bool> m_AxesReady{false};

protected:
    // The one mutex of every protocol (see the class comment).
    std::recursive_mutex m_BusMutex;
    HardwareServices m_Services;

private:
    // The long text CopyErrorShort has no use for; the cycle's thread only.
    std::string m_CycleErrorText;
};

} // namespace Corvane::Hardware
