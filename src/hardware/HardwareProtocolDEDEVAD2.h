#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hardware/AxisModuleCanV2.h"
#include "hardware/DigitalIOModuleCanV2.h"
#include "hardware/FramePacer.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/ModuleListManager.h"
#include "hardware/ShutdownRequestWorker.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Corvane::Hardware {

// The controller's own module protocol, versions 2 ("DEDEVAD2") and 3
// ("QRBCANV3"); both behave the same on the bus, the version only names the
// protocol in the first log line of the configuration.
//
// Identifiers per module with base identifier N: set-points and commands to
// N, answers from N + 1, advanced errors from N + 2, temperatures from
// N + 3; the status LED on 1, the main board on 6, the shutdown request on
// 0xFF. Multi-byte values are big-endian.
//
// Threads: commands and set-up operations run one at a time under
// m_SequenceMutex, which they hold across their pauses; the control cycle
// never takes it. m_BusMutex is held only while frames are written, so the
// cycle keeps exchanging set-points while a command waits between frames.
// Without a frame gap (GapMS 0) the cycle writes its set-point frames
// itself and only try-locks m_BusMutex, skipping the exchange in the moment
// a command writes a frame. With a gap, a sender thread writes every frame,
// the cycle's set-point batches and the commands' frames between them,
// keeping GapMS after each; the cycle only hands its batch over, which may
// wait while the batch before still goes out, and a cycle that finds a
// batch still waiting skips its exchange. The
// module lists are published as snapshots, so the receive hook (CAN reader
// thread), GetJoints, the digital I/O and IsMotorsEnabled read them without
// a lock. GetError serialises its callers with a lock of its own, which
// the cycle's GetErrorShort only tries.
class HardwareProtocolDEDEVAD2 : public HardwareProtocol {
public:
    using Lists = ModuleLists<AxisModuleCanV2, DigitalIOModuleCanV2>;
    using Modules = ModuleListManager<AxisModuleCanV2, DigitalIOModuleCanV2>;

    // Repeat suppression of unknown event frames, one per identifier.
    struct LastUnknownErrorData {
        std::uint8_t code = 0;
        std::uint16_t word1 = 0;
        std::uint16_t word2 = 0;
        std::int64_t timestamp = 0; // steady clock, nanoseconds
        std::uint32_t count = 1;
    };

    // The robot state holds six robot joints, three external and three tool
    // axes; a configuration with more is refused.
    static constexpr int MAX_ROBOT_AXES = 6;
    static constexpr int MAX_EXTERNAL_AXES = 3;
    static constexpr int MAX_TOOL_AXES = 3;
    static constexpr int MAX_PLATFORM_AXES = 4;

    HardwareProtocolDEDEVAD2(std::shared_ptr<CANInterface> bus, int version, HardwareServices services = {});
    ~HardwareProtocolDEDEVAD2() override;

    // Module lists.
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

    // Configuration and set-up.
    void Init(std::string const& robotName, std::string const& robotType, std::string const& path) override;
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
    void DisableIfEnabled(std::string const& reason);

    // Connection and the cyclic exchange.
    void Connect() override;
    void Disconnect() override;
    bool GetConnectionStatus() const override;
    void PingModules();
    void SetJoints(DataTypes::RobotState const& state) override;
    void GetJoints(DataTypes::RobotState* state) override;
    void SetDigitalOutputs(std::array<bool, 64> const& outputs) override;
    void GetDigitalInputs(std::array<bool, 64>& inputs) const override;
    // Outputs 0-7 (robot axis 0), 10-17 (robot axis 3) and the first eight
    // of every DIO module reach the bus; the others are cleared.
    void MaskUncarriedOutputs(std::array<bool, 64>& outputs) const override;

    // Set-points of one axis (the control cycle, under the bus mutex).
    void WriteAxis(std::shared_ptr<AxisModuleCanV2> const& axis, double position, double velocity, double override);
    void WriteAxisPosition(std::shared_ptr<AxisModuleCanV2> const& axis, double position);
    void WriteAxisVelocity(std::shared_ptr<AxisModuleCanV2> const& axis, double velocity, double override);
    void WriteAxisTorque(std::shared_ptr<AxisModuleCanV2> const& axis);
    double CompensateGearPlay(std::shared_ptr<AxisModuleCanV2> const& axis, double setPoint);
    // Waits (not on the control cycle) until the frames handed to the
    // sender are out and the pause after the last has passed, at most
    // `timeout`; false on time-out.
    bool WaitFramesSent(std::chrono::milliseconds timeout) const;
    // The set-point frames of one cycle (one per axis and I/O module).
    std::size_t SetPointFramesPerCycle() const;

    // The set-point frames of one cycle, written or handed to the sender;
    // false when they replaced the last cycle's, which the sender had not
    // taken yet (that exchange never reached the modules).
    bool SendSetPoints(Lists const& lists, DataTypes::RobotState const& state);
    // Answers (the control cycle).
    // sent: this cycle's set-points went out (or were handed over).
    void ReadAnswers(Lists const& lists, bool sent);
    bool ReadAxisResponse(std::shared_ptr<AxisModuleCanV2> const& axis);
    bool ReadDigitalIOResponse(std::shared_ptr<DigitalIOModuleCanV2> const& module);
    void ReadMainDIO();
    void ReadTemp();
    void CheckReferencingStatus();
    void ReadShutdownMessage();

    // Commands.
    void EnableMotors(bool on) override;
    bool IsMotorsEnabled() override;
    void ResetError() override;
    void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis) override;
    void SetToZeroPos(std::shared_ptr<AxisModule> axis) override;
    void SetPlatformJointsToZeroPos() override;
    void AlignMotors() override;
    void AlignMotor(std::shared_ptr<AxisModuleCanV2> const& axis);
    void RestartModules() override;
    using HardwareProtocol::RestartMotorController;
    virtual void RestartMotorController(unsigned int index);

    // Received frames, errors and status.
    bool ReceiveCallback(CanMessage const& frame);
    void ParseStartUpMessage(CanMessage const& frame);
    void ParseAdvancedErrorInfo(CanMessage const& frame);
    static void DecodeErrorCode(int errorWord, std::string& longText, std::string& shortCode);
    // Evaluates the status (logging and the LED follow its changes) under a
    // lock of its own and gives the long text.
    void GetError(std::string& longText, std::string& shortCode) override;
    // For the control cycle: as GetError without the long text, and when
    // another caller holds the status lock, that caller's last code instead
    // of waiting. Allocates nothing while there is no error.
    std::string GetErrorShort() override;
    // GetErrorShort: the cycle never waits for the status lock.
    void CopyErrorShort(std::string& out) override { out = GetErrorShort(); }
    void SetLED(int errorWord);
    void SetLED(unsigned char red, unsigned char green, unsigned char blue);

    // The present module lists.
    std::shared_ptr<Lists const> GetLists() const { return m_Lists.Load(); }
    float GetGapMS() const { return m_GapMS.load(); }
    // Exchanges that did not reach the modules (a batch the sender had not
    // taken yet when the next replaced it, or a command held the bus), since
    // the start.
    std::uint64_t SkippedExchanges() const override { return m_SkippedExchanges.load(); }
    // Stalls (SKIPPED_IN_ROW_LIMIT skipped exchanges in a row), the batches
    // superseded before the sender took them, the sender's late takes with
    // the longest delay since the last line, and the frames dropped at their
    // deadline.
    std::string ExchangeStatisticsText() const override;
    // A stall is logged at most once per this time (with the count of those
    // not logged).
    static constexpr std::chrono::seconds STALL_LOG_INTERVAL{10};
    // How often the cycle's hand-over had to wake the frame sender (a system
    // call on the cycle), since the start.
    std::uint64_t PacerWakes() const { return m_Pacer.Wakes(); }
    // This many skipped exchanges in a row are a communication error
    // (latched until ResetError).
    static constexpr int SKIPPED_IN_ROW_LIMIT = 5;
    // The share of the cycle time the paced set-point frames of one cycle
    // may take, so that the sender is done before the next cycle comes.
    static constexpr double PACED_SHARE_OF_CYCLE = 0.8;
    int GetVersion() const { return m_Version; }

private:
    void ParseEvent(CanMessage const& frame);
    void SendCommand(CanId id, std::uint8_t code);
    // One frame of a command or a set-up operation: through the sender
    // thread with a frame gap, else written at once under m_BusMutex.
    void SendCommandFrame(CanId id, int length, std::uint8_t const* data);
    std::chrono::nanoseconds FrameGap() const;
    // Set to zero, 0.5 ms, set to zero, 1 ms.
    void SendSetZero(CanId id);
    void SendSetPointFrame(CanId id, int length, std::uint8_t const* data);
    void ConfigFailure(std::string const& fatalLine, std::string const& reason);
    bool ReadJoint(tinyxml2::XMLElement const& bus, int n, AxisModuleCanV2& axis);
    // A module answers on its identifier + 1 to + 3, all of which must be
    // 11-bit identifiers; false (logged) for one that cannot be a module's.
    static bool IsModuleId(int id, char const* what);
    // GetError's work without the long text; m_StatusMutex held.
    void EvaluateStatus(std::string& text, std::string& code);
    // Lowers GapMS, with a warning, when the set-point frames of one cycle
    // would not fit PACED_SHARE_OF_CYCLE of the cycle time.
    void FitGapToCycle();
    // The cycle could not hand its exchange over.
    void CountSkippedExchange();

    Modules m_Lists;
    std::map<std::int32_t, LastUnknownErrorData> m_LastUnknownErrors;
    std::atomic<bool> m_GearPlayActive{false};
    std::string m_LastStatusText;
    int m_CntHWError = 0;
    int m_MessageCounter = 0;
    // GapMS, lowered at configuration (and when modules are added) so that
    // one cycle's frames fit the cycle.
    std::atomic<float> m_GapMS{0.5f};
    int m_CycleTimeMS = 0; // of the file; 0: not known, not judged
    std::atomic<std::uint64_t> m_SkippedExchanges{0};
    int m_SkippedInRow = 0;          // the cycle's
    std::atomic<bool> m_ExchangeStalled{false};
    std::atomic<std::uint64_t> m_Stalls{0};
    // The cycle's: when a stall was last logged, and those since.
    CanMessage::TimePoint m_StallLogged{};
    int m_StallsUnlogged = 0;
    // The set-point frames of the present cycle, when they are paced.
    std::array<FramePacer::Frame, FramePacer::MAX_FRAMES> m_Batch{};
    std::size_t m_BatchCount = 0;
    // Mutable: the statistics line takes the longest delay of a take.
    mutable FramePacer m_Pacer;
    int m_ShutdownStage = 0;
    int m_Version;
    int m_ShutdownCountdown = 0;
    // The last shutdown frame handled, and whether the shutdown was started.
    CanMessage::TimePoint m_ShutdownFrameSeen{};
    std::atomic<bool> m_ShutdownRequested{false};
    int m_NoAnswerCycles = 0;
    int m_CycleCounter = 0;
    bool m_HookInstalled = false;
    // Serialises commands and set-up operations (see Threads above).
    std::recursive_mutex m_SequenceMutex;
    // Serialises GetError's callers (the control cycle and status requests).
    std::mutex m_StatusMutex;
    // The last reported status: -1 not connected, 0 no error, else the
    // combined error word.
    std::atomic<std::int64_t> m_ReportedStatus{-1};
    // Runs the main board's shutdown off the cycle (which only asks).
    ShutdownRequestWorker m_ShutdownWorker{[this](bool write) { m_Services.ShutdownSystem(write); }};
};

} // namespace Corvane::Hardware
