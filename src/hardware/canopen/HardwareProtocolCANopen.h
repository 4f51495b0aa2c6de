#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hardware/FramePacer.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/ModuleLists.h"
#include "hardware/canopen/AxisModuleCanOpen.h"
#include "hardware/canopen/CanOpenBusBudget.h"
#include "hardware/canopen/CanOpenModule.h"
#include "hardware/canopen/Cia402StateMachine.h"
#include "hardware/canopen/DigitalIOModuleCanOpen.h"
#include "hardware/canopen/HardwareProtocolCANopenPDO.h"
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
// (parameter download and read-back), ...Connect.cpp (connection, NMT, PDO
// mapping, modes of operation, homing and I/O set-up), ...DriveState.cpp
// (walks through the drive state machine, enable, disable, error reset),
// ...Cycle.cpp (set-points, SYNC, feedback, digital I/O, received frames,
// periodic requests), ...Errors.cpp (error bits and texts, referencing).
//
// Locking: m_BusMutex (the base's recursive mutex) guards the lists and
// the cyclic exchange; the cycle only try-locks it, and a cycle that finds
// it taken counts a missed exchange of every node. The pacing sender holds
// it only while it writes frames, never through its pauses. The command
// sequences (enable, disable, error reset, referencing, set-to-zero, the
// drive set-up) run on a command thread under m_SequenceMutex, which the
// cycle functions never take, and pause without holding the bus mutex (a
// cycle's try-lock that fails while one runs is counted, not charged to the
// nodes): while one runs, every
// cycle still sends SYNC and set-points that hold each axis where it stands
// (SequenceRunning; without PDOs by SDO). Lock order: m_SequenceMutex before
// m_BusMutex. The node-id map has a small lock of its own, held only to swap
// the map or to look one node up, so the CAN reader thread never waits for a
// connect that holds the bus mutex. The set-up paces the bus with pauses (the
// services' sleep); answers are stored into the records on the CAN reader
// thread. The PDO mapping, the control words, the mode set-up and the
// parameter download wait for answers: each download is confirmed (or
// refused, or timed out) before the next goes to the same node
// (SdoTransferSlots).
//
// The control cycle never waits. With gaps configured (GapMS after the
// frames of each node, SyncGapMS in whole milliseconds after the SYNC) its
// frames are collected and handed to a pacing sender (FramePacer), which
// keeps the gaps on the bus on a thread of its own; the SYNC itself goes out
// at once. A control word of the cycle claims its node's transfer slot
// without waiting; a later cycle reads the answer.
class HardwareProtocolCANopen : public HardwareProtocol {
public:
    using CANopenProfile = AxisModuleCanOpen::CANopenProfile;
    static constexpr int ID_MAP_SIZE = 128;
    static constexpr char const* PARAMETER_FILE_NAME = "CANopenParameter.xml";
    // The heartbeat period the drives are given at connect.
    static constexpr unsigned HEARTBEAT_PRODUCER_MS = 1000;
    // The controller's own heartbeat, which every drive consumes (0x1016:1):
    // sent as node CONTROLLER_NODE every CONTROLLER_HEARTBEAT_MS with the
    // SYNC; a drive that hears none for CONSUMER_HEARTBEAT_MS takes the
    // abort connection option (0x6007) it is given at connect, a fault with
    // its fault reaction.
    static constexpr unsigned CONTROLLER_NODE = 0x7F;
    static constexpr unsigned CONTROLLER_HEARTBEAT_MS = 100;
    static constexpr unsigned CONSUMER_HEARTBEAT_MS = 300;
    static constexpr unsigned ABORT_CONNECTION_FAULT = 1;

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
    void TakeModuleView(ModuleView& view) override;

    // Stores name and type, then reads the protocol's lines of the robot
    // configuration file.
    void Init(std::string const& robotName, std::string const& robotType, std::string const& robotFilePath) override;
    // Failures become serious-failure reasons; the first one ends the
    // reading, leaving the node map empty.
    void ReadConfigFile(std::string const& path);

    // Publishes the module lists as they stand now (see Published), then
    // rebuilds the node-id map from all modules: for every node id the last
    // module with that id in the combined order. Every change of the lists
    // ends with it.
    void UpdateIdMap();
    // Publishes the lists alone (the map stays).
    void PublishLists();
    // The module of a node id; empty for an unmapped or out-of-range id.
    std::shared_ptr<CanOpenModule> GetModuleById(int nodeId) const;

    // Add: a negative or past-the-end index appends; an index naming an
    // existing module updates it (same node id) or replaces it. Remove: a
    // negative index removes the last module, an index past the end removes
    // nothing. Node ids outside 1..127 are refused.
    std::string AddExternalJoint(ExternalAxis const& axis, int index) override;
    void RemoveExternalJoint(int index) override;
    std::string AddDIOModule(CanId id, int index) override;
    void RemoveDIOModule(int index) override;
    // First input and output numbers of the I/O modules, in list order.
    void ReconfigureDIONumbers();
    // The cycle's traffic with `axes` axes and `ioModules` I/O modules
    // against the cycle time and the bit rate.
    CanOpenBusBudget::SetUp BusSetUp(int axes, int ioModules) const;

    // Downloads the entries of the parameter file of the robot type to the
    // nodes, then asks every axis for its homing and limit values. A
    // missing file is normal; a broken one is a serious failure.
    void InitCANopenParameterFile(std::string const& robotType);
    std::filesystem::path ParameterFilePath(std::string const& robotType) const;

    // The status texts under each module's own lock.
    void GetErrors(std::array<std::string, STATUS_COUNT>& texts) override;

    // NMT command specifiers.
    enum NMTFunction : int {
        ENTER_OPERATIONAL = 1,
        ENTER_STOP = 2,
        ENTER_PREOPERATIONAL = 0x80,
        RESET_NODE = 0x81,
        RESET_COMMUNICATION = 0x82,
    };
    static std::string NMTFunctionToString(int function);
    using ControlWordStatus = Hardware::ControlWordStatus;

    // --- Connection and set-up ---
    // Opens the bus and brings every node into working order: heartbeat,
    // identity, parameter file, NMT start, PDO mapping, modes of operation,
    // drive states, I/O modules. Holds the bus mutex throughout.
    void Connect() override;
    // Closes the bus interface without waiting; nothing is sent, no lock is
    // taken.
    void Disconnect() override;
    // Pauses while a segmented upload of the node's name or version runs (in
    // steps of TEXT_UPLOAD_POLL, at most TEXT_UPLOAD_WAIT), then aborts one
    // that has not ended.
    void AwaitTextUpload(CanOpenModule& module);
    // Reads the device name (0x1008) or software version (0x100A) of a node:
    // subindex 0 first, one character per subindex only after an abort.
    void ReadDeviceText(CanOpenModule& module, int index);
    static constexpr std::chrono::milliseconds TEXT_UPLOAD_POLL{3};
    static constexpr std::chrono::milliseconds TEXT_UPLOAD_WAIT{200};
    // The NMT frame [function, node] on identifier 0, then 50 ms.
    void SendNMT(CanId node, NMTFunction function);
    // Writes the mapping of TPDO1 to TPDO3 of one drive, each entry
    // confirmed; false at the first entry refused or not answered.
    bool InitTPDOs(std::shared_ptr<AxisModuleCanOpen> axis);
    // A download that the node must confirm, waited for on the calling
    // (command) thread: one outstanding per node, at most
    // SdoTransferSlots::TIMEOUT. byteCount 0: the size of the object list
    // (an object missing from it is logged and not sent: NotSent).
    SdoTransferSlots::Result DownloadConfirmed(CanId node, int index, int subIndex, unsigned value, int byteCount = 0);
    // DownloadConfirmed for the set-up: a refusal or time-out is logged as an
    // error with the abort text ("<what> of node N 0xIIII:S refused: text");
    // true when confirmed.
    bool WriteConfirmed(CanId node, int index, int subIndex, unsigned value, char const* what, int byteCount = 0);
    void InitProfileMotors(bool keepEnabled);
    // Drive state and mode of operation of one axis; an axis that was enabled
    // is walked back to its enabled state from the state the drive reports,
    // and that it got there is confirmed (ConfirmDriveState).
    void InitProfile(std::shared_ptr<AxisModuleCanOpen> axis, bool keepEnabled);
    // The mode set-up of the axis' motion mode or the protocol's profile.
    void InitModeOfOperation(std::shared_ptr<AxisModuleCanOpen> const& axis);
    void InitJointForInterpolatedPositionMode(std::shared_ptr<AxisModuleCanOpen> axis);
    void InitJointForProfilePositionMode(std::shared_ptr<AxisModuleCanOpen> axis);
    void InitJointForCyclicSynchronousPosition(std::shared_ptr<AxisModuleCanOpen> axis);
    void InitJointForProfileVelocityMode(std::shared_ptr<AxisModuleCanOpen> axis);
    void InitJointForCyclicSynchronousVelocity(std::shared_ptr<AxisModuleCanOpen> axis);
    // The homing set-ups: false when the drive did not take the homing mode.
    bool InitJointForHoming(std::shared_ptr<AxisModuleCanOpen> axis);
    bool InitJointForHomingSetToZero(std::shared_ptr<AxisModuleCanOpen> axis);
    void InitProfileIO();
    void InitProfile(std::shared_ptr<DigitalIOModuleCanOpen> module);
    void InitDigitalIO(std::shared_ptr<DigitalIOModuleCanOpen> module);

    // --- Drive state machine ---
    static std::string ControlWordStatusToString(int status);
    static ControlWordStatus ControlWordStringToStatus(std::string const& text);
    // One step of the table; false (and nothing sent) for a step it refuses,
    // false also when the drive refuses one of its control words (the rest
    // of the step is not sent).
    bool SetControlWordApplyState(std::shared_ptr<AxisModuleCanOpen> axis, ControlWordStatus current,
                                  ControlWordStatus target);
    // Walks the axis from the state it last reported to `target`, 50 ms
    // after every step, then asks for its status word.
    void SetControlWord(std::shared_ptr<AxisModuleCanOpen> axis, ControlWordStatus target);
    // On: every drive to operation enabled. Off: drives standing above their
    // switch-off state go down to it; none is ever raised.
    void EnableMotors(bool enable) override;
    bool IsMotorsEnabled() override;
    void ResetError() override;
    void HaltVelocityModeJoints();
    // Writes the control word, confirmed by the drive (command thread), and
    // stores it; the axis' state is unconfirmed until a status word is
    // answered. A refusal or time-out is logged with its abort text: false.
    bool SendControlWord(std::shared_ptr<AxisModuleCanOpen> axis, unsigned word);
    // The state the axis' state text shows; after control words the drive
    // has not reported on yet (m_StateUnconfirmed), the state it reports on
    // request (AwaitStatusWord).
    ControlWordStatus PresentState(std::shared_ptr<AxisModuleCanOpen> const& axis);
    // Requests the status word and pauses (in steps of STATUS_ANSWER_POLL,
    // at most STATUS_ANSWER_WAIT) until a status word is answered; false
    // when none was.
    bool AwaitStatusWord(std::shared_ptr<AxisModuleCanOpen> const& axis);
    // The drive's reported state after a set-up that should have brought it
    // to target: a different state is logged, no answer leaves the state
    // unknown ("na"), so the axis never reports a state it did not reach.
    void ConfirmDriveState(std::shared_ptr<AxisModuleCanOpen> const& axis, ControlWordStatus target);
    // After a switch-off: true when the drive reports a state without
    // torque; otherwise logged as an error.
    bool ConfirmDisabled(std::shared_ptr<AxisModuleCanOpen> const& axis);
    static constexpr std::chrono::milliseconds STATUS_ANSWER_POLL{5};
    static constexpr std::chrono::milliseconds STATUS_ANSWER_WAIT{100};
    void RequestStatusWord(std::shared_ptr<AxisModuleCanOpen> axis);
    void DisableIfEnabled(std::string const& message);

    // --- Cyclic exchange ---
    // The connection is the bus interface's open state.
    bool GetConnectionStatus() const override;
    void SendSync() override;
    void SetJoints(DataTypes::RobotState const& state) override;
    void GetJoints(DataTypes::RobotState* state) override;
    // I/O module j serves the signals 20 + 10j to 29 + 10j.
    void SetDigitalOutputs(std::array<bool, 64> const& outputs) override;
    void GetDigitalInputs(std::array<bool, 64>& inputs) const override;
    // The protocol's receive hook (CAN reader thread, every frame). SDO
    // answers shorter than 8 bytes and empty heartbeats are dropped and logged.
    bool ReceiveCallback(CanMessage const& frame);
    void RequestPosition();
    void RequestPosition(std::shared_ptr<AxisModuleCanOpen> axis);
    void RequestTemperatures();
    void RequestCurrents();
    void ReadVoltagePower();
    void RequestErrorsErrorCount();
    void RequestErrorsErrorRegister();
    void RequestStatusWord();
    void RequestControlWord();
    void RequestActualProfiles();
    // The gap of GapMS after a node's frames: kept by the pacing sender for
    // the cycle's frames, a pause on any other thread.
    void WaitCycleGap();
    // Waits until the paced frames of the last cycle are on the bus, at most
    // `timeout`; false on time-out.
    bool WaitFramesSent(std::chrono::milliseconds timeout) const;

    // Cycles whose exchange did not reach the bus for one node or more.
    std::uint64_t SkippedExchanges() const override { return m_SkippedExchanges.load(); }
    std::string ExchangeStatisticsText() const override;
    // This many missed exchanges of a node in a row are an I/O error of the
    // node (ComWatchdog in its error code, one log line).
    static constexpr int MISSED_IN_ROW_LIMIT = 5;

    // --- Errors and referencing ---
    JointErrorCode TranslateJointErrorCode(std::shared_ptr<AxisModuleCanOpen const> axis) const;
    void GetErrorCodes(ErrorCodes& codes) override;
    void GetError(std::string& text, std::string& shortText) override;
    // Assigns into the strings given: no allocation once they have grown.
    void CopyErrorShort(std::string& out) override;
    void CheckHomingFinished();
    void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis) override;
    void ReferenceReset() override;
    // Makes the drive's present position its zero: homing with method 35
    // (home offset 0) in operation enabled, the drive without torque before
    // and after; the axis counts as referenced only when the drive then
    // reports position 0 (read back by SDO). A failure is logged with the
    // node and leaves the axis not referenced.
    void SetToZeroPos(std::shared_ptr<AxisModule> axis) override;
    static constexpr std::chrono::milliseconds SET_TO_ZERO_WAIT{1000};
    // Requests the actual position (0x6064) and pauses until it is
    // answered, at most STATUS_ANSWER_WAIT: the counts, or nothing.
    std::optional<std::int32_t> AwaitPosition(std::shared_ptr<AxisModuleCanOpen> const& axis);

    // True while a command sequence runs on another thread: the cycle then
    // sends no control word and no request, only SYNC and hold set-points.
    bool SequenceRunning() const { return m_SequenceDepth.load() > 0; }

    CANopenProfile m_Profile;
    HardwareProtocolCANopenSDO m_SDO;
    HardwareProtocolCANopenPDO m_PDO;
    // The lists as the set-up and the command sequences edit and walk them:
    // only under the sequence scope (changes also under the bus mutex, which
    // the cycle's exchange try-locks). Every other reader (the robot
    // master's cycle reading positions, errors and I/O, client threads)
    // reads the immutable snapshot published by UpdateIdMap.
    std::vector<std::shared_ptr<AxisModuleCanOpen>> m_RobotAxes;
    std::vector<std::shared_ptr<AxisModuleCanOpen>> m_ExternalAxes;
    std::vector<std::shared_ptr<DigitalIOModuleCanOpen>> m_DIOModules;
    using Modules = ModuleLists<AxisModuleCanOpen, DigitalIOModuleCanOpen>;
    std::shared_ptr<Modules const> Published() const { return m_Published.Load(); }

    // Settings of the robot configuration file's BusConfiguration line.
    bool m_UsePDOs = true;
    int m_CycleTimeMS = 20;
    float m_GapMS = 0.0f;
    float m_SyncGapMS = 0.0f;
    // The bus bit rate the cycle's traffic must fit; attribute BitRateKbit.
    int m_BitRateKbit = CanOpenBusBudget::DEFAULT_BIT_RATE_KBIT;
    bool m_Verbose = false;
    // Degrees (or the axis' unit) the actual position may lag behind the
    // last set-point before the axis is in following error; attribute
    // FollowingWindow.
    float m_FollowingWindow = 5.0f;
    // What a drive's TPDO may be late beyond the cycles it may miss;
    // attribute DriveLatencyMS.
    int m_DriveLatencyMS = 2;
    // A set-point may differ from the last one by the axis' maximum speed
    // over one cycle times this margin (override and rounding).
    static constexpr double STEP_MARGIN = 1.5;
    bool m_AllowAlienMessages = false;
    // Drives that refuse the heartbeat watch may be enabled; attribute
    // AllowNoHeartbeat (default false: such a drive is never enabled).
    bool m_AllowNoHeartbeat = false;
    // Tells the drive to watch the controller's heartbeat and to fault when
    // it stops; a refusal marks the axis (m_NoHeartbeatWatch) and is logged.
    void SetUpHeartbeatWatch(std::shared_ptr<AxisModuleCanOpen> const& axis);

    // Run-time state of the connection. The last handled frame's time
    // (steady clock, in its ticks) and the silent cycles counted since it
    // are shared by the CAN reader and the control thread.
    std::atomic<std::chrono::steady_clock::rep> m_LastHeartbeatTime{0};
    // When the controller's own heartbeat went out last (the cycle's).
    std::chrono::steady_clock::rep m_LastOwnHeartbeat = 0;
    std::atomic<int> m_HeartbeatTimeoutCount{0};
    int m_RequestCounter = 0;
    int m_RequestAxisIndex = 0;

private:
    // Serialises the command sequences (and the list changes, which may
    // disable the motors) and marks one as running while it lives.
    class SequenceScope {
    public:
        explicit SequenceScope(HardwareProtocolCANopen& protocol);
        ~SequenceScope();
        SequenceScope(SequenceScope const&) = delete;
        SequenceScope& operator=(SequenceScope const&) = delete;

    private:
        HardwareProtocolCANopen& m_Protocol;
        std::unique_lock<std::recursive_mutex> m_Lock;
    };
    std::recursive_mutex m_SequenceMutex;
    std::atomic<int> m_SequenceDepth{0};
    // The cycle's set-points while a sequence runs: each axis held at its
    // actual position through its mapped receive PDO, velocity axes at 0.
    // Without PDOs the same by SDO download of the mode's set-point object.
    void SendHoldSetPoints();
    void SendHoldSetPointsBySdo();
    // The set-point of an axis in a cycle: the robot state's, or its actual
    // position on the first cycle after the drive came back from silence.
    // A set-point further from the last one than the axis can move in one
    // cycle is refused: the axis holds and the fault latches.
    void TakeSetPoint(AxisModuleCanOpen& axis, double setPoint);
    // The controller's following check of the axes sent a set-point in the
    // last cycle.
    void CheckFollowing();
    // Latches a fault of the axis (logged once per fault).
    void Latch(AxisModuleCanOpen& axis, AxisModuleCanOpen::LatchedFault fault, char const* what, double value);

public:
    // The bus went away: every drive that was alive is lost until a reset.
    void LatchConnectionLost();
    // The error reset: the controller's own faults end.
    void ClearLatchedFaults();

private:

    // The axes in the contract's order (robot axes, then external axes).
    std::vector<std::shared_ptr<AxisModuleCanOpen>> Axes() const;
    // The same without a copy (the control cycle allocates nothing): axis k
    // of that order, k below the axis count.
    std::shared_ptr<AxisModuleCanOpen> const& AxisAt(std::size_t k) const
    {
        return k < m_RobotAxes.size() ? m_RobotAxes[k] : m_ExternalAxes[k - m_RobotAxes.size()];
    }
    std::size_t AxisCount() const { return m_RobotAxes.size() + m_ExternalAxes.size(); }
    template <typename F> void ForEachAxis(F&& f) const
    {
        for (std::size_t k = 0; k < AxisCount(); ++k) {
            f(AxisAt(k));
        }
    }
    static Cia402StateMachine::DriveTraits TraitsOf(AxisModuleCanOpen const& axis);
    static bool HasLegacyFirmware(AxisModuleCanOpen const& axis);
    // Rows of the object list for this index with subindex 1 and up.
    int MappableEntries(int mappingIndex) const;
    void InitPositionOrVelocityMode(std::shared_ptr<AxisModuleCanOpen> axis, CANopenProfile profile);
    // One PDO: disabled, transmission type, entries, count, enabled again;
    // every download confirmed.
    bool WritePdoMapping(CanId node, int communication, unsigned cob, unsigned type,
                         std::vector<std::uint32_t> const& entries);
    // The drive's TPDOs and its RPDO1 (none when rpdoEntries is empty), tried
    // again while an entry is refused or not answered; the drive counts as
    // mapped (m_PDOsInitialized) only once all are confirmed.
    bool MapDrivePdos(std::shared_ptr<AxisModuleCanOpen> const& axis, std::vector<std::uint32_t> const& rpdoEntries,
                      int rpdoType);
    void SendTarget(AxisModuleCanOpen& axis, int index, int subIndex, double target);
    // A homing the drive did not take: the axis stops referencing, in the
    // homing error state.
    void HomingNotStarted(AxisModuleCanOpen& axis);

    // --- The control cycle's frames ---
    // Every frame of the SDO client and the PDOs: into the cycle's batch when
    // the calling thread is collecting one, else straight to the bus.
    void Emit(CanId id, int length, std::uint8_t const* data);
    // Collects the frames of one cycle while it lives (only with a gap to
    // keep) and hands them to the pacer at its end; the first waits until
    // SyncGapMS after the last SYNC.
    class CycleFrames {
    public:
        explicit CycleFrames(HardwareProtocolCANopen& protocol);
        ~CycleFrames();
        CycleFrames(CycleFrames const&) = delete;
        CycleFrames& operator=(CycleFrames const&) = delete;

    private:
        HardwareProtocolCANopen& m_Protocol;
        bool m_Collecting = false;
    };
    // SyncGapMS in whole milliseconds (a fraction of one is no pause).
    int SyncGapWholeMs() const { return m_SyncGapMS >= 1.0f ? static_cast<int>(std::min(m_SyncGapMS, 1000.0f)) : 0; }
    bool Paced() const { return m_GapMS > 0.0f || SyncGapWholeMs() > 0; }
    // A control word of the cycle: sent when the node's transfer slot is
    // free (an unattended transfer, which the answer or its time-out ends),
    // else left for a later cycle. False when not sent.
    bool CycleControlWord(AxisModuleCanOpen& axis, unsigned word);
    // A control word that must follow a download the cycle queued just
    // before (by SDO): queued behind it; a refusal is logged with the
    // node's other SDO aborts.
    void QueueControlWord(AxisModuleCanOpen& axis, unsigned word);
    // Reads the answers to the cycle's control words: a refusal or a
    // time-out is logged with its abort text.
    void PollCycleTransfers();
    // Velocity axes stopped from the cycle (halt bit, target velocity 0).
    void HaltVelocityAxesInCycle();

    // One request of an I/O module without PDOs: the next group in turn.
    void ExchangeIoGroup(DigitalIOModuleCanOpen& module);
    // After a cycle's exchange: the nodes whose frames the pacer had no room
    // for missed it, the others had it. Every node missed it when the cycle
    // sent nothing because the last cycle's frames were still going out.
    void AccountExchanges(bool skipped);
    // A cycle that found the bus mutex taken: the exchange of every node is
    // missed (counted only while no sequence runs), read from the published
    // lists.
    void MissExchangeOfAll();
    void MissExchange(CanOpenModule& module);
    // Once the pacer has sent the last cycle's batch: the nodes whose frames
    // it dropped at the batch's deadline (the SYNC after it) missed that
    // exchange; marked for the next AccountExchanges.
    void MarkLateFramesOfLastBatch();
    // The channels of the SDO requests the pacer dropped are given up (no
    // answer will come), while the cycle collects: the next request goes.
    void EndDroppedSdoTransfers();
    // A control word the pacer dropped never reaches its drive: logged (a
    // WARN naming the node and the word), the first at once, then at most
    // one line per DROPPED_CONTROL_WORD_LOG_INTERVAL with the count of those
    // not logged. The cycle's.
    void LogDroppedControlWord(int node, unsigned word);
    static constexpr std::chrono::seconds DROPPED_CONTROL_WORD_LOG_INTERVAL{10};
    CanMessage::TimePoint m_DroppedControlWordLogged{};
    int m_DroppedControlWordsUnlogged = 0;
    std::array<bool, ID_MAP_SIZE> m_DroppedSdo{};
    std::atomic<std::uint64_t> m_SkippedExchanges{0};
    std::array<bool, ID_MAP_SIZE> m_DroppedNode{};

    FramePacer m_Pacer;
    std::atomic<std::thread::id> m_CollectingThread{};
    std::array<FramePacer::Frame, FramePacer::MAX_FRAMES> m_Batch{};
    std::size_t m_BatchCount = 0;
    std::size_t m_BatchDropped = 0;
    // The frames of the last batch handed to the pacer (still in m_Batch
    // until the next cycle collects), not yet accounted.
    std::size_t m_LastBatchCount = 0;
    bool m_OverflowLogged = false;
    std::atomic<std::chrono::steady_clock::rep> m_LastSyncTime{0};
    // The SYNCs sent and the times of the last few (index: count modulo size).
    std::atomic<std::uint64_t> m_SyncCount{0};
    std::array<std::atomic<std::chrono::steady_clock::rep>, 8> m_SyncTimes{};
    // The SYNCs a drive has had time to answer at `now` (sent at least
    // DriveLatencyMS before it), as a count like m_SyncCount.
    std::uint64_t AnswerableSyncs(CanMessage::TimePoint now) const;
    // Nodes whose transfer slot holds a control word of the cycle.
    std::array<bool, ID_MAP_SIZE> m_CycleTransfer{};
    void Pause(int milliseconds) const;
    bool IsAlien(int id) const;
    // A node that announced a boot-up: its set-up is due again.
    std::array<std::atomic<bool>, ID_MAP_SIZE> m_Rebooted{};

    // Disables the motors before a change of the module lists.
    void DisableMotorsForChange();

    ModuleListSnapshot<Modules> m_Published;
    std::filesystem::path m_RootPath;
    mutable std::mutex m_IdMapLock;
    std::vector<std::shared_ptr<CanOpenModule>> m_IdMap;
};

} // namespace Corvane::Hardware
