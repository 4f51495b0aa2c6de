// Connection and set-up of the CANopen nodes: NMT, heartbeat, identity,
// parameter download, PDO mapping, modes of operation, homing and I/O
// set-up. The downloads that must take (PDO mapping, mode set-up, control
// words, parameters) wait for the node's confirmation; the pauses pace the
// bus and the nodes' SDO servers, and the answers are stored on the CAN
// reader thread.
#include <algorithm>
#include <vector>

#include "foundation/Log.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

namespace Corvane::Hardware {

namespace {

// Bit 31 of a PDO's COB-ID entry marks the PDO as not valid. For node 5 and base 0x180 the
// disabled entry is 0x80000185 and the enabled one 0x185.
constexpr std::uint32_t PDO_DISABLED = 0x80000000u;
// Logged for a confirmed transfer that got no answer.
constexpr std::uint32_t SDO_TIMEOUT_ABORT = 0x05040000;
// Counts whole rounds: one refused entry makes the next round write the complete mapping again,
// for drives and for I/O modules.
constexpr int MAPPING_ATTEMPTS = 3;
// The one object of a mode set-up whose refusal takes the joint out of use.
constexpr int MODES_OF_OPERATION = 0x6060;
// Control word bit 4 in homing mode: homing operation start.
constexpr unsigned HOMING_START_BIT = 0x10;

// One expedited download of a mode set-up, with the pause after it.
struct ModeWrite {
    int index;
    int subIndex;
    // Negative numbers go out as two's complement: -3 becomes 0xFFFFFFFD, of which a one-byte
    // object takes 0xFD.
    int value; // kCycleTime: the protocol cycle time
    int pauseAfterMs;
    int explicitSize = 0; // 0: the size of the object list
};

// A placeholder is needed because the table is built once, while the cycle time comes from the
// configuration file. No real table value may equal it.
constexpr int kCycleTime = 0x7FFFFFFF;

// The position and velocity modes: log text, the object RPDO1 carries (0:
// none), its transmission type, the pause before the node is started again,
// and the downloads that put the drive into the mode.
struct ModeSetup {
    AxisModuleCanOpen::CANopenProfile profile;
    // Used as a format string with the node text and the cycle time, so a new row needs %s and
    // then %d.
    char const* logText;
    // Each word is object index, subindex and length in bits: 0x60C10120 is object 0x60C1,
    // subindex 1, 32 bits. The entries of one PDO may add up to 64 bits at most; target plus
    // control word in the Position row take 48.
    std::vector<std::uint32_t> rpdoEntries; // empty: no RPDO
    // Both types used here are synchronous: 1 applies the data at every SYNC, 0 is the acyclic
    // synchronous type.
    int rpdoType;
    int pauseBeforeOperationalMs;
    std::vector<ModeWrite> writes;
};

// Looks up the row of a profile. The table is static, so the returned reference stays valid after
// the call. A new mode needs a row here as well as a case in InitModeOfOperation.
ModeSetup const& SetupOf(AxisModuleCanOpen::CANopenProfile profile)
{
    static std::vector<ModeSetup> const table{
        {AxisModuleCanOpen::IPO,
         "CANopen: initializing IPO mode for CANid %s, protocol cycle time %d ms",
         {0x60C10120},
         1,
         100,
         {{0x60C2, 1, kCycleTime, 0}, {0x60C2, 2, -3, 5}, {0x60C4, 6, 1, 5}, {0x6060, 0, 7, 0}}},
        {AxisModuleCanOpen::Position,
         "CANopen: initializing Profile Position mode for CANid %s, protocol cycle time %d ms",
         // target, then the control word with the new-set-point bit: one
         // frame per set-point, taken at the SYNC
         {0x607A0020, 0x60400010},
         1,
         10,
         {{0x6060, 0, 1, 0}, {0x6082, 0, 0, 0, 4}}},
        {AxisModuleCanOpen::CSP,
         "CANopen: initializing CSP mode for CANid %s, protocol cycle time %d ms",
         {0x607A0020},
         0,
         10,
         {{0x6060, 0, 8, 5}, {0x60C2, 1, kCycleTime, 5}, {0x60C2, 2, -3, 5}}},
        {AxisModuleCanOpen::Velocity,
         "CANopen: initializing Profile Velocity mode for CANid %s, protocol cycle time %d ms",
         {0x60FF0020},
         1,
         10,
         {{0x60A9, 0, 0x00410300, 0}, {0x60FF, 0, 0, 0}, {0x6060, 0, 3, 0}}},
        {AxisModuleCanOpen::CSV,
         "CANopen: initializing CSV mode for CANid %s, protocol cycle time %d ms",
         {0x60FF0020},
         1,
         10,
         {{0x60A9, 0, 0x00410300, 0},
          {0x60FF, 0, 0, 0},
          {0x6060, 0, 9, 0},
          {0x60C2, 1, kCycleTime, 0},
          {0x60C2, 2, -3, 0}}},
    };
    for (ModeSetup const& row : table) {
        if (row.profile == profile) {
            return row;
        }
    }
    // A profile without a row gets the first one, the IPO set-up; the callers in this file pass
    // profiles that have a row.
    return table.front();
}

} // namespace

// Serves the log alone, so an unlisted number gives a text and not a failure.
std::string HardwareProtocolCANopen::NMTFunctionToString(int function)
{
    switch (function) {
    case ENTER_OPERATIONAL:
        return "ENTER_OPERATIONAL";
    case ENTER_STOP:
        return "ENTER_STOP";
    case ENTER_PREOPERATIONAL:
        return "ENTER_PREOPERATIONAL";
    case RESET_NODE:
        return "RESET_NODE";
    case RESET_COMMUNICATION:
        return "RESET_COMMUNICATION";
    default:
        return "UNKNOWN";
    }
}

// Searches the version text for a substring, so an axis whose text is still empty counts as not
// legacy. Connect therefore reads the device texts before it sets up any profile.
bool HardwareProtocolCANopen::HasLegacyFirmware(AxisModuleCanOpen const& axis)
{
    return axis.SoftwareVersion().find("FIR-v1650") != std::string::npos;
}

// Takes the profile from the axis and not the protocol-wide m_Profile, since a single axis may run
// in another mode or be Unknown.
Cia402StateMachine::DriveTraits HardwareProtocolCANopen::TraitsOf(AxisModuleCanOpen const& axis)
{
    return {HasLegacyFirmware(axis), axis.m_Profile.load() == AxisModuleCanOpen::IPO};
}

// Counts the rows of the object list that can take a mapping entry. Subindex 0 holds the number of
// entries and is left out: rows for subindexes 0 to 8 give 8.
int HardwareProtocolCANopen::MappableEntries(int mappingIndex) const
{
    int rows = 0;
    for (SDOparameter const& row : m_SDO.Parameters()) {
        rows += row.index == mappingIndex && row.subIndex >= 1 ? 1 : 0;
    }
    return rows;
}

// Clears the state of the last session, opens the bus, then sets the nodes up: heartbeat, device
// texts, parameters, start, drive profiles, I/O. Without a connection it returns after the
// clearing, so the modules read as not available and unmapped.
void HardwareProtocolCANopen::Connect()
{
    Log::instance().addInternal(Logging::INFO, "CANopen: connecting");
    if (Paced()) {
        // The sender of the paced frames, made here rather than by a cycle.
        m_Pacer.Start();
    }
    // Lives until the function returns. InitProfileMotors and InitProfileIO open their own scope
    // inside this one, so scopes must be able to nest.
    SequenceScope const sequence(*this);
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_HeartbeatTimeoutCount = 0;
    m_SyncCount = 0;
    ForEachAxis([](auto const& axis) { axis->m_AnsweredSyncs = 0; });
    // Starts the heartbeat age at zero; a time left from an earlier session would look like a long
    // silence.
    m_LastHeartbeatTime = m_Can->Now().time_since_epoch().count();

    std::vector<std::shared_ptr<AxisModuleCanOpen>> const axes = Axes();
    // One list through the common base, axes first, for the steps that are the same for drives and
    // I/O modules.
    std::vector<std::shared_ptr<CanOpenModule>> modules(axes.begin(), axes.end());
    modules.insert(modules.end(), m_DIOModules.begin(), m_DIOModules.end());
    for (auto const& axis : axes) {
        axis->SetStatusText("na");
        axis->m_ErrorRegister = 0;
        axis->m_ErrorCount = 0;
        axis->m_Referenced = false;
        // Unknown keeps set-points away from the axis until a mode set-up has gone through.
        axis->m_Profile = AxisModuleCanOpen::Unknown;
        axis->m_StatusWord = 0;
        // InitProfile takes three set low bits of this word as enabled; a word left from the last
        // session must not decide that. The drives are asked for theirs further down.
        axis->m_ControlWord = 0;
        axis->m_HomingState = 0;
        axis->m_HomingBits = 0;
        axis->m_HomingEdge = AxisModuleCanOpen::HomingEdge::NotStarted;
    }
    for (auto const& module : m_DIOModules) {
        module->SetStatusText("na");
        module->m_ErrorRegister = 0;
        module->m_ErrorCount = 0;
    }
    // A node may have been off at the last connect or restarted since, and
    // then sends its own default mapping: every connect maps again.
    for (auto const& module : modules) {
        module->m_PDOsInitialized = false;
    }
    // A restart noted before this point needs no extra work: the heartbeat time is written below
    // and the mappings are marked for renewal above.
    for (auto& rebooted : m_Rebooted) {
        rebooted = false;
    }

    // An open connection is kept. The second test reads the state again, because that is how a
    // failed attempt shows here.
    if (!m_Can->IsConnected()) {
        m_Can->Connect();
    }
    if (!m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: No connection!");
        return;
    }
    Log::instance().addInternal(Logging::INFO, "CANopen: Connection succeeded");
    Pause(100);

    for (auto const& axis : axes) {
        // Sent to the axes without waiting for a confirmation; the I/O modules get no heartbeat
        // time here.
        m_SDO.SendSDO(axis->m_CanId, 0x1017, 0, HEARTBEAT_PRODUCER_MS);
    }
    Pause(5);
    // Each drive watches the controller's heartbeat and faults when it stops
    // (a controller gone, a cable off); a drive that refuses is logged.
    for (auto const& axis : axes) {
        SetUpHeartbeatWatch(axis);
    }

    for (auto const& module : modules) {
        // Clears the read state of every module before the first request goes out.
        HardwareProtocolCANopenSDO::ResetTextReads(*module);
    }
    for (auto const& module : modules) {
        // 0x1008 is the device name and 0x100A the software version. The version decides between
        // legacy and other handling in the set-ups below.
        for (int const index : {0x1008, 0x100A}) {
            ReadDeviceText(*module, index);
        }
    }
    for (auto const& axis : axes) {
        // Asks without waiting for the value; the pause spaces the requests on the bus.
        m_SDO.RequestSDO(axis->m_CanId, 0x3202, 0);
        Pause(3);
    }
    for (auto const& module : modules) {
        Log::instance().addInternal(Logging::INFO, "CANopen: Device ID: %s Name: '%s' Firmware '%s'",
                                    module->m_CanId.to_string(), module->DeviceName(), module->SoftwareVersion());
    }
    InitCANopenParameterFile(m_RobotType);
    Pause(100);
    // Node 0 addresses all nodes, and they get two seconds to come up before the first control and
    // status words are requested.
    SendNMT(CanId(0), ENTER_OPERATIONAL);
    Pause(2000);
    RequestControlWord();
    Pause(10);
    RequestStatusWord();
    Pause(10);
    // With false no drive is forced to the enabled target; InitProfile goes by the control word it
    // finds.
    InitProfileMotors(false);
    InitProfileIO();
}

// Requests a text and follows its state, which the answers change while this function polls.
// Either the whole text comes from subindex 0, or the node refuses and the characters are fetched
// one by one.
void HardwareProtocolCANopen::ReadDeviceText(CanOpenModule& module, int index)
{
    using TextRead = CanOpenModule::TextRead;
    auto& read = module.ReadOfObject(index);
    // The whole text at subindex 0, expedited or by a segmented upload; one
    // transfer at a time on the node's SDO channel.
    read = TextRead::AskingWhole;
    // Sent after the state is set: with the reverse order a quick answer could have its new state
    // overwritten by AskingWhole.
    m_SDO.RequestSDO(module.m_CanId, index, 0);
    // Time is counted in pauses taken and not read from a clock, so the limit holds for the sum of
    // the polls.
    for (auto waited = std::chrono::milliseconds(0); read.load() == TextRead::AskingWhole && waited < TEXT_UPLOAD_WAIT;
         waited += TEXT_UPLOAD_POLL) {
        Pause(static_cast<int>(TEXT_UPLOAD_POLL.count()));
    }
    // The answer may have opened a segmented upload, which has to end before the node's SDO
    // channel can carry another request.
    AwaitTextUpload(module);
    // Silence ends the read at once; asking 32 subindexes of a node that doesn't answer would only
    // add waiting.
    if (read.load() == TextRead::AskingWhole) {
        m_SDO.FailText(module, index, "no answer");
        return;
    }
    if (read.load() != TextRead::PerSubindex) {
        return;
    }
    // The node refused subindex 0: one character per subindex, until one
    // that is not printable or an abort.
    for (int k = 1; k <= 32; ++k) {
        // The character of subindex k - 1 is stored at k - 2: before asking for subindex 3,
        // position 1 is checked, and a zero there ends the text. The first pass has no predecessor
        // to check.
        if (read.load() != TextRead::PerSubindex ||
            (k > 1 && module.TextOfObject(index)[static_cast<std::size_t>(k - 2)].load() == 0)) {
            return;
        }
        m_SDO.RequestSDO(module.m_CanId, index, k);
        Pause(3);
        AwaitTextUpload(module);
    }
}

// Returns at once when no upload runs. One that outlasts the limit is aborted, so that a stalled
// node can't hold its channel and the next read can start.
void HardwareProtocolCANopen::AwaitTextUpload(CanOpenModule& module)
{
    for (auto waited = std::chrono::milliseconds(0); module.TextUploadRunning() && waited < TEXT_UPLOAD_WAIT;
         waited += TEXT_UPLOAD_POLL) {
        Pause(static_cast<int>(TEXT_UPLOAD_POLL.count()));
    }
    if (module.TextUploadRunning()) {
        m_SDO.AbortTextUpload(module, "no answer");
    }
}

// The loss is latched first and regardless of the connection state, before the bus is asked to
// close.
void HardwareProtocolCANopen::Disconnect()
{
    LatchConnectionLost();
    if (m_Can && m_Can->IsConnected()) {
        m_Can->RequestDisconnect();
    }
}

void HardwareProtocolCANopen::SendNMT(CanId node, NMTFunction function)
{
    if (node.Id() != 0) {
        Log::instance().addInternal(Logging::INFO, "CANopen: NMT-Request %s for device %s",
                                    NMTFunctionToString(function), node.to_string());
    } else {
        Log::instance().addInternal(Logging::INFO, "CANopen: NMT-Request %s for all devices",
                                    NMTFunctionToString(function));
    }
    // An NMT command goes out under CAN ID 0 with two bytes, the command and the addressed node; 0
    // in the second byte means every node.
    std::uint8_t const bytes[2] = {static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(node.Id())};
    m_Can->WriteMessage(CanId(0), 2, bytes);
    // NMT commands are not confirmed, so a fixed pause gives the nodes time to change state.
    Pause(50);
}

// Claims the node's transfer slot, sends, then polls until the slot reports an outcome. Claiming
// and waiting for the answer have a limit each, so a call can take about twice the timeout. It
// blocks and must not run where the answers themselves are processed.
SdoTransferSlots::Result HardwareProtocolCANopen::DownloadConfirmed(CanId node, int index, int subIndex, unsigned value,
                                                                    int byteCount)
{
    using Outcome = SdoTransferSlots::Outcome;
    int const size = byteCount != 0 ? byteCount : m_SDO.ByteCount(index, subIndex);
    // An expedited transfer carries one to four bytes. An object without a usable size is not
    // sent, and because that is logged here, WriteConfirmed stays silent about it.
    if (size < 1 || size > 4) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: no download of 0x%04X:%d to node %s: size %d unknown",
                                    static_cast<unsigned>(index), subIndex, node.to_string(), size);
        return {Outcome::NotSent, 0, 0};
    }
    auto& slots = m_SDO.m_Transfers;
    int const n = node.Id();
    auto const limit = static_cast<int>(SdoTransferSlots::TIMEOUT.count());
    // One outstanding request per node: wait for the one before to end.
    for (int waited = 0; !slots.Begin(n, index, subIndex, m_Can->Now()); ++waited) {
        // The slot still belongs to the other transfer, so it is left alone and nothing has been
        // sent.
        if (waited >= limit) {
            return {Outcome::TimedOut, 0, 0};
        }
        Pause(1);
    }
    // The slot is claimed before the request leaves, so that even an immediate answer finds its
    // transfer.
    m_SDO.SendClaimed(node, index, subIndex, size, value);
    // Bounded by the bus clock and by the pauses taken, whichever ends first.
    for (int waited = 0;; ++waited) {
        SdoTransferSlots::Result const result = slots.Poll(n, m_Can->Now());
        if (result.outcome != Outcome::Pending) {
            return result;
        }
        if (waited >= limit) {
            // Gives the slot back, otherwise the next download to this node would wait for a
            // transfer nobody polls any more.
            slots.End(n);
            return {Outcome::TimedOut, 0, 0};
        }
        Pause(1);
    }
}

// Turns the outcome into a yes or no and logs a refusal; the text in what names the set-up step in
// that line.
bool HardwareProtocolCANopen::WriteConfirmed(CanId node, int index, int subIndex, unsigned value, char const* what,
                                             int byteCount)
{
    using Outcome = SdoTransferSlots::Outcome;
    SdoTransferSlots::Result const result = DownloadConfirmed(node, index, subIndex, value, byteCount);
    if (result.outcome == Outcome::Confirmed) {
        return true;
    }
    if (result.outcome != Outcome::NotSent) {
        // A timeout has no abort code of its own, so the standard SDO timeout code supplies the
        // text.
        std::uint32_t const code = result.outcome == Outcome::Aborted ? result.abortCode : SDO_TIMEOUT_ABORT;
        Log::instance().addInternal(Logging::ERROR, "CANopen: %s of node %s (0x%04X:%d = 0x%X) refused: %s", what,
                                    node.to_string(), static_cast<unsigned>(index), subIndex, value,
                                    HardwareProtocolCANopenSDO::AbortCodeText(code));
    }
    return false;
}

// Follows the CANopen order: disable the PDO, set its type, clear the entry count, write the
// entries, set the count, enable. The first refusal ends it, so after an accepted disable a
// half-written PDO stays off. Because it starts with the disable, it can simply be called again.
bool HardwareProtocolCANopen::WritePdoMapping(CanId node, int communication, unsigned cob, unsigned type,
                                              std::vector<std::uint32_t> const& entries)
{
    using Outcome = SdoTransferSlots::Outcome;
    auto const n = static_cast<unsigned>(node.Id());
    // Mapping objects lie 0x200 above their communication objects: 0x1400 goes with 0x1600 and
    // 0x1800 with 0x1A00.
    int const mapping = communication + 0x200;
    auto write = [&](int index, int subIndex, unsigned value) {
        SdoTransferSlots::Result const result = DownloadConfirmed(node, index, subIndex, value);
        if (result.outcome == Outcome::Confirmed) {
            return true;
        }
        std::uint32_t const code = result.outcome == Outcome::Aborted ? result.abortCode : SDO_TIMEOUT_ABORT;
        Log::instance().addInternal(Logging::ERROR, "CANopen: PDO mapping of node %s: 0x%04X:%d refused: %s",
                                    node.to_string(), static_cast<unsigned>(index), subIndex,
                                    HardwareProtocolCANopenSDO::AbortCodeText(code));
        return false;
    };
    // The short-circuit keeps the order: a node that refuses the disable is not asked to change
    // type or mapping.
    if (!write(communication, 1, PDO_DISABLED + cob + n) || !write(communication, 2, type) || !write(mapping, 0, 0)) {
        return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries start at subindex 1, because subindex 0 holds their number.
        if (!write(mapping, static_cast<int>(i + 1), entries[i])) {
            return false;
        }
    }
    // The count makes the entries valid and comes after them; the COB-ID without bit 31 comes last
    // and switches the PDO on.
    return write(mapping, 0, static_cast<unsigned>(entries.size())) && write(communication, 1, cob + n);
}

// Maps the three PDOs a drive sends. The first has 16 + 32 + 8 + 8 bits and fills the 8 bytes of a
// frame, so nothing can be added to it. The other two are sent at every 20th SYNC, which with a
// SYNC each 10 ms is once in 200 ms.
bool HardwareProtocolCANopen::InitTPDOs(std::shared_ptr<AxisModuleCanOpen> axis)
{
    // Bit 0 of the submode picks which pair of 0x2039 goes into the third PDO: subindexes 1 and 2
    // when set, 3 and 4 when clear.
    bool const closedLoop = (axis->m_MotorDriveSubmode.load() & 1u) != 0;
    CanId const node = axis->m_CanId;
    return WritePdoMapping(node, 0x1800, 0x180, 1, {0x60410010, 0x60640020, 0x10010008, 0x60610008}) &&
        WritePdoMapping(node, 0x1801, 0x280, 20, {0x40140120, 0x40140320}) &&
        WritePdoMapping(node, 0x1802, 0x380, 20,
                        closedLoop ? std::vector<std::uint32_t>{0x20390120, 0x20390220}
                                   : std::vector<std::uint32_t>{0x20390320, 0x20390420});
}

bool HardwareProtocolCANopen::MapDrivePdos(std::shared_ptr<AxisModuleCanOpen> const& axis,
                                           std::vector<std::uint32_t> const& rpdoEntries, int rpdoType)
{
    std::string const node = axis->m_CanId.to_string();
    // Cleared before the first write, so that during a new mapping and after a failed one the axis
    // doesn't count as mapped.
    axis->m_PDOsInitialized = false;
    for (int attempt = 1; attempt <= MAPPING_ATTEMPTS; ++attempt) {
        // Every attempt starts again at the first TPDO, also when just the RPDO was refused. An
        // empty entry list means that no RPDO is written.
        bool const mapped = InitTPDOs(axis) &&
            (rpdoEntries.empty() ||
             WritePdoMapping(axis->m_CanId, 0x1400, 0x200, static_cast<unsigned>(rpdoType), rpdoEntries));
        if (mapped) {
            axis->m_PDOsInitialized = true;
            return true;
        }
        Log::instance().addInternal(Logging::WARN, "CANopen: PDO mapping of joint %s not confirmed (attempt %d of %d)",
                                    node, attempt, MAPPING_ATTEMPTS);
    }
    Log::instance().addInternal(
        Logging::ERROR, "CANopen: PDO mapping of joint %s failed: not mapped, the next set-up tries again", node);
    return false;
}

void HardwareProtocolCANopen::InitProfileMotors(bool keepEnabled)
{
    SequenceScope const sequence(*this);
    for (auto const& axis : Axes()) {
        InitProfile(axis, keepEnabled);
    }
    // Asked once after the last axis, so the answers reflect the finished set-ups.
    RequestActualProfiles();
}

// Brings the drive to a known state, writes the mode of operation, then confirms the state again
// if it was enabled. The target follows from keepEnabled or from the last control word.
void HardwareProtocolCANopen::InitProfile(std::shared_ptr<AxisModuleCanOpen> axis, bool keepEnabled)
{
    // Node 0 is no single drive, so an axis without a valid ID is skipped.
    if (axis->m_CanId.Id() <= 0) {
        return;
    }
    // Bits 0 to 2 must all be set: 0x0F counts as enabled, 0x06 does not.
    bool const enabled = keepEnabled || (axis->m_ControlWord.load() & 7) == 7;
    bool const legacy = HasLegacyFirmware(*axis);
    ControlWordStatus target = ControlWordStatus::ReadyToSwitchOn;
    if (enabled) {
        // Legacy drives are taken to SwitchedOn at most during a set-up, other drives straight to
        // OperationEnabled.
        target = legacy ? ControlWordStatus::SwitchedOn : ControlWordStatus::OperationEnabled;
    }
    if (!legacy) {
        auto const actual = axis->m_ActualProfile.load();
        // Tests the profile the drive reported, not the one assigned here. Clearing bit 4 turns a
        // control word of 0x1F into 0x0F, so the enable bits survive.
        if (actual == AxisModuleCanOpen::Homing || actual == AxisModuleCanOpen::HomingSetToZero) {
            // Ends the homing operation; the drive stays in its state.
            SendControlWord(axis, axis->m_ControlWord.load() & ~HOMING_START_BIT);
        }
    }
    // The walk starts from the state the drive reports now: after a homing,
    // a fault or a change the drive made by itself the last state seen may
    // be stale.
    AwaitStatusWord(axis);
    SetControlWord(axis, target);
    Pause(10);
    axis->m_HomingState = 0;

    auto const node = static_cast<std::size_t>(axis->m_CanId.Id());
    // The exchange reads and clears the flag in one step, so a restart noted right afterwards is
    // kept for the next set-up. The size test guards the index.
    if (node < m_Rebooted.size() && m_Rebooted[node].exchange(false)) {
        // The restart took the heartbeat time; the mapping follows below.
        m_SDO.SendSDO(axis->m_CanId, 0x1017, 0, HEARTBEAT_PRODUCER_MS);
        Pause(5);
    }

    InitModeOfOperation(axis);
    if (enabled) {
        // Comes after the mode set-up, which may have taken the node through pre-operational and
        // changed the drive's state.
        ConfirmDriveState(axis, target);
    }
}

// An axis in velocity mode gets the velocity set-up whatever the protocol-wide profile says; the
// switch is for the other axes.
void HardwareProtocolCANopen::InitModeOfOperation(std::shared_ptr<AxisModuleCanOpen> const& axis)
{
    if (axis->m_Mode.load() == AxisModule::AxisMode::Velocity) {
        InitJointForProfileVelocityMode(axis);
        return;
    }
    switch (m_Profile) {
    case AxisModuleCanOpen::Position:
        InitJointForProfilePositionMode(axis);
        break;
    case AxisModuleCanOpen::IPO:
        InitJointForInterpolatedPositionMode(axis);
        break;
    case AxisModuleCanOpen::CSP:
        InitJointForCyclicSynchronousPosition(axis);
        break;
    case AxisModuleCanOpen::Velocity:
        InitJointForProfileVelocityMode(axis);
        break;
    case AxisModuleCanOpen::CSV:
        InitJointForCyclicSynchronousVelocity(axis);
        break;
    case AxisModuleCanOpen::Homing:
        InitJointForHoming(axis);
        break;
    case AxisModuleCanOpen::HomingSetToZero:
        InitJointForHomingSetToZero(axis);
        break;
    // A profile without a case writes nothing to the drive.
    default:
        break;
    }
}

// Common path of the five position and velocity modes: map the PDOs if needed, restore drive
// options, then send the downloads of the mode's table row in order. A refused download is logged
// and the rest still go out; a refusal of the mode itself makes the joint not ready.
void HardwareProtocolCANopen::InitPositionOrVelocityMode(std::shared_ptr<AxisModuleCanOpen> axis,
                                                         CANopenProfile profile)
{
    ModeSetup const& setup = SetupOf(profile);
    CanId const node = axis->m_CanId;
    Log::instance().addInternal(Logging::INFO, setup.logText, node.to_string(), m_CycleTimeMS);
    // A confirmed mapping is not repeated; after a failed one the flag is still false, so the next
    // set-up comes through here again.
    if (m_UsePDOs && !axis->m_PDOsInitialized.load()) {
        Log::instance().addInternal(Logging::INFO, "CANopen: Initializing PDOs for joint %s", node.to_string());
        // PDO parameters are changed in pre-operational, where the node exchanges no PDOs.
        SendNMT(node, ENTER_PREOPERATIONAL);
        Pause(20);
        // Mapped only once the drive confirmed every entry.
        if (MapDrivePdos(axis, setup.rpdoEntries, setup.rpdoType) && !setup.rpdoEntries.empty()) {
            Pause(setup.pauseBeforeOperationalMs);
        }
        // Sent after a failed mapping as well, so the node is not left in pre-operational.
        SendNMT(node, ENTER_OPERATIONAL);
    }
    if (!HasLegacyFirmware(*axis)) {
        // Puts back what a homing replaced: InitJointForHoming writes -1 to 0x3701 and 0 to
        // 0x3243.
        WriteConfirmed(node, 0x3701, 0, static_cast<unsigned>(axis->m_LimitSwitchErrorOption.load()), "Mode set-up");
        Pause(5);
        WriteConfirmed(node, 0x3243, 1, static_cast<unsigned>(axis->m_HomingCapture.load()), "Mode set-up");
        Pause(5);
    }
    // Set before the downloads and withdrawn below if the mode is refused.
    axis->m_Profile = profile;
    bool modeTaken = true;
    for (ModeWrite const& write : setup.writes) {
        // With a cycle of 10 ms, 0x60C2:1 gets 10 and 0x60C2:2 gets -3, which reads as 10 times
        // 10^-3 seconds.
        auto const value = static_cast<unsigned>(write.value == kCycleTime ? m_CycleTimeMS : write.value);
        bool const taken = WriteConfirmed(node, write.index, write.subIndex, value, "Mode set-up", write.explicitSize);
        if (!taken && write.index == MODES_OF_OPERATION) {
            modeTaken = false;
        }
        if (write.pauseAfterMs > 0) {
            Pause(write.pauseAfterMs);
        }
    }
    if (!modeTaken) {
        // The drive is not in the mode the cycle would feed: no set-points
        // for it until a set-up gets the mode through.
        axis->m_Profile = AxisModuleCanOpen::Unknown;
        Log::instance().addInternal(Logging::ERROR, "CANopen: Joint %s: mode of operation not taken, joint not ready",
                                    node.to_string());
        // Reported until a reset gets the mode through: a robot that reads
        // enabled but never takes a set-point must not run a program.
        Latch(*axis, AxisModuleCanOpen::ModeRefused, "mode of operation (0x6060) refused", 0.0);
    }
}

// This and the four mode functions that follow it differ just in the table row they pick.
void HardwareProtocolCANopen::InitJointForInterpolatedPositionMode(std::shared_ptr<AxisModuleCanOpen> axis)
{
    InitPositionOrVelocityMode(std::move(axis), AxisModuleCanOpen::IPO);
}

void HardwareProtocolCANopen::InitJointForProfilePositionMode(std::shared_ptr<AxisModuleCanOpen> axis)
{
    InitPositionOrVelocityMode(std::move(axis), AxisModuleCanOpen::Position);
}

void HardwareProtocolCANopen::InitJointForCyclicSynchronousPosition(std::shared_ptr<AxisModuleCanOpen> axis)
{
    InitPositionOrVelocityMode(std::move(axis), AxisModuleCanOpen::CSP);
}

void HardwareProtocolCANopen::InitJointForProfileVelocityMode(std::shared_ptr<AxisModuleCanOpen> axis)
{
    InitPositionOrVelocityMode(std::move(axis), AxisModuleCanOpen::Velocity);
}

void HardwareProtocolCANopen::InitJointForCyclicSynchronousVelocity(std::shared_ptr<AxisModuleCanOpen> axis)
{
    InitPositionOrVelocityMode(std::move(axis), AxisModuleCanOpen::CSV);
}

// Has two parts that must both be accepted: the node and time to watch, and the reaction to a
// loss. If either is refused the axis is marked as having no watch.
void HardwareProtocolCANopen::SetUpHeartbeatWatch(std::shared_ptr<AxisModuleCanOpen> const& axis)
{
    // The entry packs the watched node above bit 16 and the time in ms below: node 1 with 500 ms
    // would be 0x000101F4.
    bool const consumer = WriteConfirmed(axis->m_CanId, 0x1016, 1, CONTROLLER_NODE << 16 | CONSUMER_HEARTBEAT_MS,
                                         "consumer heartbeat", 4);
    // Written even when the first download failed, so the log shows both refusals.
    bool const option = WriteConfirmed(axis->m_CanId, 0x6007, 0, ABORT_CONNECTION_FAULT, "abort connection option", 2);
    bool const watched = consumer && option;
    // The exchange stores the new state and returns the old one. The message appears when a watch
    // is lost, not again at each connect of a drive that keeps refusing.
    bool const was = !axis->m_NoHeartbeatWatch.exchange(!watched);
    if (!watched && was) {
        Log::instance().addInternal(m_AllowNoHeartbeat ? Logging::WARN : Logging::ERROR,
                                    m_AllowNoHeartbeat
                                        ? "CANopen: Joint %s has no heartbeat watch, enabled anyway (AllowNoHeartbeat)"
                                        : "CANopen: Joint %s has no heartbeat watch: not enabled",
                                    axis->m_CanId.to_string());
    }
}

// Prepares a homing without starting it; the start bit is not sent here. The result covers the
// mode of operation alone, while refused offsets, limits or methods are just logged.
bool HardwareProtocolCANopen::InitJointForHoming(std::shared_ptr<AxisModuleCanOpen> axis)
{
    CanId const node = axis->m_CanId;
    int const method = axis->m_HomingMethod.load();
    bool const legacy = HasLegacyFirmware(*axis);
    Log::instance().addInternal(Logging::INFO, "CANopen: initializing Homing mode for CANid %s, method %d",
                                node.to_string(), method);
    axis->m_HomingBits = 0xFFFF;
    axis->m_HomingEdge = AxisModuleCanOpen::HomingEdge::NotStarted;
    // Method 35 takes the current position as home without moving, hence its own profile.
    axis->m_Profile = method == 35 ? AxisModuleCanOpen::HomingSetToZero : AxisModuleCanOpen::Homing;
    if (!legacy) {
        WriteConfirmed(node, 0x3243, 1, 0, "Homing set-up");
        Pause(5);
    }
    WriteConfirmed(node, 0x607C, 0, static_cast<unsigned>(axis->m_HomeOffset.load()), "Homing set-up");
    Pause(5);
    WriteConfirmed(node, 0x607D, 1, static_cast<unsigned>(axis->m_MinPositionLimit.load()), "Homing set-up");
    Pause(5);
    WriteConfirmed(node, 0x607D, 2, static_cast<unsigned>(axis->m_MaxPositionLimit.load()), "Homing set-up");
    Pause(5);
    if (method != 35 && !legacy) {
        // Sent as 0xFFFFFFFF, cut to the size of the object. InitPositionOrVelocityMode writes the
        // configured option again afterwards.
        WriteConfirmed(node, 0x3701, 0, static_cast<unsigned>(-1), "Homing set-up");
        Pause(5);
    }
    // The method is written before the mode, so the drive enters homing with the right one
    // selected.
    WriteConfirmed(node, 0x6098, 0, static_cast<unsigned>(method), "Homing set-up");
    Pause(5);
    bool const taken = WriteConfirmed(node, 0x6060, 0, 6, "Homing set-up");
    Pause(5);
    return taken;
}

// Like InitJointForHoming with a fixed method, but the home offset is written as 0 and added to
// the position limits instead.
bool HardwareProtocolCANopen::InitJointForHomingSetToZero(std::shared_ptr<AxisModuleCanOpen> axis)
{
    CanId const node = axis->m_CanId;
    Log::instance().addInternal(Logging::INFO, "CANopen: initializing Homing mode (set-to-zero) for CANid %s",
                                node.to_string());
    axis->m_Profile = AxisModuleCanOpen::HomingSetToZero;
    axis->m_HomingBits = 0xFFFF;
    WriteConfirmed(node, 0x607C, 0, 0, "Homing set-up");
    Pause(5);
    std::int32_t const min = axis->m_MinPositionLimit.load();
    std::int32_t const max = axis->m_MaxPositionLimit.load();
    std::int32_t const offset = axis->m_HomeOffset.load();
    // Both limits have to be non-zero to count. If one is zero, both are written as 0.
    bool const limited = min != 0 && max != 0;
    // In 64 bits: a limit near the int32 end plus the offset must not wrap.
    auto const shifted = [&](std::int32_t limit) {
        // With limits -1000 and 5000 and an offset of 200 the drive gets -800 and 5200. A double
        // holds the sum of two int32 values exactly.
        return static_cast<unsigned>(HardwareProtocolCANopenPDO::ToInt32(static_cast<double>(limit) + offset));
    };
    WriteConfirmed(node, 0x607D, 1, limited ? shifted(min) : 0u, "Homing set-up");
    Pause(5);
    WriteConfirmed(node, 0x607D, 2, limited ? shifted(max) : 0u, "Homing set-up");
    Pause(5);
    WriteConfirmed(node, 0x6098, 0, 35, "Homing set-up");
    Pause(5);
    bool const taken = WriteConfirmed(node, 0x6060, 0, 6, "Homing set-up");
    Pause(5);
    return taken;
}

void HardwareProtocolCANopen::InitProfileIO()
{
    SequenceScope const sequence(*this);
    for (auto const& module : m_DIOModules) {
        InitProfile(module);
    }
}

void HardwareProtocolCANopen::InitProfile(std::shared_ptr<DigitalIOModuleCanOpen> module)
{
    if (module->m_CanId.Id() >= 1) {
        InitDigitalIO(module);
    }
}

// Asks for the group counts, then maps one PDO per direction and starts the node again. Without
// PDOs, or with a confirmed mapping, it ends after the two requests.
void HardwareProtocolCANopen::InitDigitalIO(std::shared_ptr<DigitalIOModuleCanOpen> module)
{
    CanId const node = module->m_CanId;
    // Subindex 0 of 0x6000 and 0x6200 tells how many 8-bit input and output groups the module has.
    // Asked first, so the answers can arrive during the pauses before the counts are used.
    m_SDO.RequestSDO(node, 0x6000, 0);
    Pause(5);
    m_SDO.RequestSDO(node, 0x6200, 0);
    Pause(5);
    if (!m_UsePDOs || module->m_PDOsInitialized.load()) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "CANopen: Initializing PDOs for IO module %s", node.to_string());
    SendNMT(node, ENTER_PREOPERATIONAL);
    Pause(100);

    // One 8-bit entry per group, as many as the object list can map; the
    // count in subindex 0 is the number of entries written.
    auto entries = [&](int communication, unsigned object, int groups, char const* what) {
        // Mapping an entry the object list doesn't know would fail for want of a size, so surplus
        // groups are dropped with a warning: 10 groups with 8 rows map 8.
        int const mapped = std::min(groups, MappableEntries(communication + 0x200));
        if (mapped < groups) {
            Log::instance().addInternal(Logging::WARN, "CANopen: IO module %s: only %d of %d %s groups can be mapped",
                                        node.to_string(), mapped, groups, what);
        }
        std::vector<std::uint32_t> words;
        for (int j = 1; j <= mapped; ++j) {
            // The group number goes into the subindex byte: group 2 of the outputs gives
            // 0x62000208.
            words.push_back(object | static_cast<unsigned>(j) << 8);
        }
        return words;
    };
    // Directions are seen from the module: it receives its outputs by RPDO and sends its inputs by
    // TPDO.
    auto const outputs = entries(0x1400, 0x62000008, module->m_OutputSubindexCount.load(), "output");
    auto const inputs = entries(0x1800, 0x60000008, module->m_InputSubindexCount.load(), "input");
    bool mapped = false;
    for (int attempt = 1; attempt <= MAPPING_ATTEMPTS && !mapped; ++attempt) {
        // Both PDOs are written again in each attempt, and the flag is set only when both went
        // through in the same one.
        mapped = WritePdoMapping(node, 0x1400, 0x200, 0, outputs) && WritePdoMapping(node, 0x1800, 0x180, 1, inputs);
    }
    module->m_PDOsInitialized = mapped;
    if (!mapped) {
        Log::instance().addInternal(
            Logging::ERROR, "CANopen: PDO mapping of IO module %s failed: not mapped, the next set-up tries again",
            node.to_string());
    }
    Pause(100);
    // Started again even without a mapping, so the module doesn't stay in pre-operational.
    SendNMT(node, ENTER_OPERATIONAL);
    Pause(100);
}

} // namespace Corvane::Hardware
