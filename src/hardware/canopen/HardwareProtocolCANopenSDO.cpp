/*
 * Builds SDO requests, queues them per node and turns the answers into values of the axis and I/O
 * modules. Reads and writes pass through Queue into m_Transfers, which sends them with the
 * callback set in the constructor. Answers enter at ParseSDOAnswer, which informs m_Transfers
 * first and then sorts them by command byte, object index and module type. ParseStatusWord serves
 * both SDO answers and the first transmit PDO; it follows the homing sequence and queues requests
 * of its own when homing ends. The object list decides which objects can be requested and how many
 * bytes a write without an explicit size carries.
 */
#include "hardware/canopen/HardwareProtocolCANopenSDO.h"

#include <cmath>

#include "foundation/Log.h"
#include "hardware/canopen/HardwareProtocolCANopenPDO.h"

namespace Corvane::Hardware {

namespace {

// Command bytes of the SDO client and server.
constexpr std::uint8_t UPLOAD_REQUEST = 0x40;
constexpr std::uint8_t DOWNLOAD_CONFIRMATION = 0x60;
constexpr std::uint8_t ABORT = 0x80;
// Indexed with the byte count minus 1, so a count outside 1 to 4 must be turned away before the
// lookup.
constexpr std::uint8_t DOWNLOAD_COMMAND[4] = {0x2F, 0x2B, 0x27, 0x23}; // 1 to 4 bytes

// The node id is added to this base: requests for node 5 go out on 0x605.
constexpr int SDO_REQUEST_BASE = 0x600;

// The value bytes 4 to 7 of an answer, read as the parsers need them.
struct AnswerValue {
    explicit AnswerValue(CanMessage const& frame) : d(frame.m_Data) {}

    // The index travels low byte first: bytes 0x64 0x60 give 0x6064.
    int Index() const { return d[1] | d[2] << 8; }
    int SubIndex() const { return d[3]; }
    std::uint16_t U16() const { return static_cast<std::uint16_t>(d[4] | d[5] << 8); }
    std::uint32_t U32() const
    {
        // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
        // more would run into the sign bit.
        return static_cast<std::uint32_t>(d[4]) | static_cast<std::uint32_t>(d[5]) << 8 |
               static_cast<std::uint32_t>(d[6]) << 16 | static_cast<std::uint32_t>(d[7]) << 24;
    }
    std::int32_t S32() const { return static_cast<std::int32_t>(U32()); }

    // A reference, not a copy: the frame must outlive this object.
    CanMessage::Data const& d;
};

char const* HomingCaptureText(std::int32_t mode)
{
    switch (mode) {
    case 0:
        return "deactivated";
    case 1:
        return "rising edge";
    case 2:
        return "falling edge";
    case 3:
        return "both edges";
    default:
        return "unknown";
    }
}

// What a change of the homing bits (status word & 0x3400) means.
struct HomingRow {
    std::uint16_t bits;
    int state; // new homing state; 0 keeps it
    Logging::LogLevel level;
    char const* text; // log line with the joint's node id; none when null
    bool finished;
};

// Looked up by exact match of the masked bits. In homing mode 0x0400 is target reached, 0x1000
// homing attained and 0x2000 homing error. Attained together with error (0x3000, 0x3400) has no
// row, so such a word changes neither the state nor the log.
constexpr HomingRow HOMING_TABLE[] = {
    {0x0000, 4, Logging::INFO, "Joint %s: Homing active", false},
    {0x0400, 4, Logging::INFO, "Joint %s: Homing interrupted or not started", false},
    {0x1000, 6, Logging::INFO, "Joint %s: Homing confirmed but target not reached", true},
    {0x1400, 5, Logging::INFO, "Joint %s: Homing done", true},
    {0x2000, 7, Logging::ERROR, "Joint %s: Homing error, motor still moving", false},
    {0x2400, 7, Logging::ERROR, "Joint %s: Homing error, motor stopped", false},
};

constexpr std::uint16_t HOMING_BITS_MASK = 0x3400;

} // namespace

HardwareProtocolCANopenSDO::HardwareProtocolCANopenSDO(std::shared_ptr<CANInterface> bus, bool verbose)
    : m_CanInterface(std::move(bus)), m_Verbose(verbose)
{
    BuildObjectList();
    // The transfer slots know only node numbers and frames; this callback adds the request
    // identifier and sends through Write, so queued frames follow m_Transmit as well. It captures
    // this, so it is valid only as long as this object lives.
    m_Transfers.SetSender([this](int node, SdoTransferSlots::Frame const& frame) {
        Write(CanId(SDO_REQUEST_BASE + node), 8, frame.data());
    });
}

HardwareProtocolCANopenSDO::~HardwareProtocolCANopenSDO() = default;

// Linear search for the exact pair of index and subindex. Null means the object is not in the
// list, which the callers treat as unknown.
SDOparameter const* HardwareProtocolCANopenSDO::Find(int index, int subIndex) const
{
    for (SDOparameter const& row : m_Parameters) {
        if (row.index == index && row.subIndex == subIndex) {
            return &row;
        }
    }
    return nullptr;
}

int HardwareProtocolCANopenSDO::ByteCount(int index, int subIndex) const
{
    SDOparameter const* row = Find(index, subIndex);
    // 0 stands for an unknown object; it is outside the 1 to 4 bytes that a download accepts.
    return row == nullptr ? 0 : row->ByteCount();
}

void HardwareProtocolCANopenSDO::Write(CanId id, int length, std::uint8_t const* data) const
{
    if (m_Transmit) {
        m_Transmit(id, length, data);
    } else {
        m_CanInterface->WriteMessage(id, length, data);
    }
}

void HardwareProtocolCANopenSDO::RequestSDO(CanId node, int index, int subIndex)
{
    // An object missing from the list is logged and never requested, so a new object needs its row
    // there before it can be read.
    if (Find(index, subIndex) == nullptr) {
        Log::instance().addInternal(Logging::INFO, "RequestSDO Error: index 0x%02X with subindex %d not defined!",
                                    index, subIndex);
        return;
    }
    // An upload request carries no value, so bytes 4 to 7 stay 0: reading 0x6064:0 sends 40 64 60
    // 00 00 00 00 00. The call returns without the value, which arrives later through
    // ParseSDOAnswer.
    SdoTransferSlots::Frame const data{UPLOAD_REQUEST,
                                       static_cast<std::uint8_t>(index & 0xFF),
                                       static_cast<std::uint8_t>((index >> 8) & 0xFF),
                                       static_cast<std::uint8_t>(subIndex & 0xFF),
                                       0,
                                       0,
                                       0,
                                       0};
    Queue(node, data);
}

// Hands the frame to the node's queue. A frame that is not accepted is dropped and only logged, so
// callers do not learn of it here.
void HardwareProtocolCANopenSDO::Queue(CanId node, SdoTransferSlots::Frame const& frame)
{
    if (m_Transfers.Push(node.Id(), frame, m_CanInterface->Now())) {
        // An accepted frame ends the full state, so the next overflow is logged again. The flag is
        // shared by the nodes: success at one also re-arms the message for another.
        m_QueueFullLogged = false;
        return;
    }
    int const index = frame[1] | frame[2] << 8;
    // Tested only after a failed push, to tell a bad node id from a full queue. It leaves the flag
    // alone, so each frame with a bad id is logged.
    if (node.Id() < 1 || node.Id() >= SdoTransferSlots::NODES) {
        Log::instance().addInternal(Logging::ERROR,
                                    "CANopen: SDO request 0x%02X 0x%04X:%d to node %s not sent: no node id (1..127)",
                                    static_cast<unsigned>(frame[0]), static_cast<unsigned>(index),
                                    static_cast<int>(frame[3]), node.to_string());
        return;
    }
    // The exchange sets the flag and returns its old value in one step, so a run of rejected
    // frames gives one log line even when several threads queue at once.
    if (!m_QueueFullLogged.exchange(true)) {
        Log::instance().addInternal(Logging::ERROR,
                                    "CANopen: SDO request 0x%02X 0x%04X:%d to node %s not sent: the node's queue of %d "
                                    "requests is full",
                                    static_cast<unsigned>(frame[0]), static_cast<unsigned>(index),
                                    static_cast<int>(frame[3]), node.to_string(),
                                    static_cast<int>(SdoTransferSlots::QUEUE_SIZE));
    }
}

// Requires a byte count of 1 to 4, which both callers check first. Writing 0x000F to 0x6040:0 with
// 2 bytes gives 2B 40 60 00 0F 00 00 00.
SdoTransferSlots::Frame HardwareProtocolCANopenSDO::DownloadFrame(int index, int subIndex, int byteCount,
                                                                   unsigned int value)
{
    SdoTransferSlots::Frame data{DOWNLOAD_COMMAND[byteCount - 1],
                                 static_cast<std::uint8_t>(index & 0xFF),
                                 static_cast<std::uint8_t>((index >> 8) & 0xFF),
                                 static_cast<std::uint8_t>(subIndex & 0xFF),
                                 0,
                                 0,
                                 0,
                                 0};
    for (int i = 0; i < byteCount; ++i) {
        // The value goes out low byte first. Bytes of it above the count are cut off, and unused
        // bytes of the frame remain 0.
        data[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
    return data;
}

// Writes at once instead of going through Queue, so nothing here holds the frame back behind
// requests already waiting for the same node.
void HardwareProtocolCANopenSDO::SendClaimed(CanId node, int index, int subIndex, int byteCount, unsigned int value)
{
    if (byteCount < 1 || byteCount > 4) {
        return;
    }
    // The temporary frame lives until the end of this statement, which covers the whole Write
    // call.
    Write(CanId(SDO_REQUEST_BASE + node.Id()), 8, DownloadFrame(index, subIndex, byteCount, value).data());
}

void HardwareProtocolCANopenSDO::SendSDO(CanId node, int index, int subIndex, int byteCount, unsigned int value)
{
    // Logged before the size check, so a verbose log also shows writes that are then dropped for
    // their size.
    if (m_Verbose) {
        Log::instance().addInternal(Logging::INFO, "Send SDO ID: %s Index: 0x%04X:%02X value: 0x%08X",
                                    node.to_string(), index, subIndex, value);
    }
    if (byteCount < 1 || byteCount > 4) {
        return;
    }
    Queue(node, DownloadFrame(index, subIndex, byteCount, value));
}

void HardwareProtocolCANopenSDO::SendSDO(CanId node, int index, int subIndex, unsigned int value)
{
    // This overload takes the size from the object list, so the row there must match the size of
    // the object in the drive.
    SDOparameter const* row = Find(index, subIndex);
    if (row == nullptr) {
        Log::instance().addInternal(Logging::ERROR, "ERROR - could not find SDO 0x%X, subindex %d in list!", index,
                                    subIndex);
        return;
    }
    SendSDO(node, index, subIndex, row->ByteCount(), value);
}

// The order of the tests matters: the transfer slots see every answer first, then text segments
// are taken out, and only then are bytes 1 to 3 read as index and subindex.
void HardwareProtocolCANopenSDO::ParseSDOAnswer(std::shared_ptr<CanOpenModule> module, CanMessage const& frame)
{
    std::uint8_t const command = frame.m_Data[0];
    // A confirmed transfer's refusal is logged once, by the one who waited
    // for it (with what the write was for).
    bool const awaited = m_Transfers.OnAnswer(module->m_CanId.Id(), frame);
    // A confirmation carries no value to store; the transfer slots were told of it above, and that
    // is its whole use.
    if (command == DOWNLOAD_CONFIRMATION) {
        return;
    }
    // While a segmented upload runs, its segments carry text in bytes 1 to 7.
    if (ParseTextSegment(*module, frame)) {
        return;
    }
    int const answered = AnswerValue(frame).Index();
    bool const textObject = answered == 0x1008 || answered == 0x100A;
    // Accepts an upload answer with its data in the frame itself, whatever the size bits say:
    // 0x43, 0x4B and 0x4F all give 0x42 under the mask. 0x41 announces a segmented upload, gives
    // 0x40 and is dropped unless it belongs to a text object.
    bool const expedited = (command & 0xE2) == 0x42;
    // The text objects' reader judges their answers itself.
    if (!textObject && command != ABORT && !expedited) {
        Log::instance().addInternal(Logging::ERROR,
                                    "CANopen: Dropping SDO answer of node %s with unexpected command byte 0x%02X "
                                    "(object 0x%04X:%d)",
                                    module->m_CanId.to_string(), static_cast<unsigned>(command),
                                    static_cast<unsigned>(answered), static_cast<int>(frame.m_Data[3]));
        return;
    }
    if (textObject) {
        ParseTextAnswer(*module, frame);
        return;
    }
    if (command == ABORT) {
        // Bytes 4 to 7 hold the abort code, not object data.
        std::string const text = awaited ? std::string() : ParseSDOError(module, frame);
        if (!text.empty()) {
            Log::instance().addInternal(Logging::ERROR, "CANopen SDO ERROR: " + text);
        }
        return;
    }
    int const index = AnswerValue(frame).Index();
    // The range of the standardised device profiles. The same index means different things for a
    // drive and an I/O module, so the type of the module picks the parser.
    if (index >= 0x6000 && index <= 0x9FFF) {
        if (auto axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(module)) {
            ParseSDOAnswerProfileMotors(axis, frame);
        } else if (auto io = std::dynamic_pointer_cast<DigitalIOModuleCanOpen>(module)) {
            ParseSDOAnswerProfileIO(io, frame);
        } else {
            Log::instance().addInternal(Logging::ERROR, "Received SDO answer for module of unknown type");
        }
        return;
    }
    ParseSDOAnswerGeneral(module, frame);
}

void HardwareProtocolCANopenSDO::ParseSDOAnswerGeneral(std::shared_ptr<CanOpenModule> module,
                                                       CanMessage const& frame)
{
    AnswerValue const v(frame);
    int const index = v.Index();
    int const subIndex = v.SubIndex();
    std::uint8_t const d4 = v.d[4];
    std::string const node = module->m_CanId.to_string();

    switch (index) {
    case 0x1001:
        module->m_ErrorRegister = d4;
        if (d4 != 0) {
            // The register alone; the error itself is the newest entry of
            // the error field, asked for now.
            Log::instance().addInternal(Logging::INFO, "CANopen: Error register of joint %s: 0x%02X (%s)", node,
                                        static_cast<unsigned>(d4), ParseErrorRegister(d4));
            // Reading the register alone is enough to start this second request; its answer comes
            // back through the 0x1003 case below.
            RequestSDO(module->m_CanId, 0x1003, 1);
        }
        return;
    case 0x1003:
        if (subIndex == 0) {
            // Subindex 0 holds the number of stored errors, while the higher ones hold the errors
            // themselves.
            module->m_ErrorCount = d4;
        } else {
            // An entry: the error code in the low 16 bits, the
            // manufacturer's additional information in the high 16.
            auto const additional = static_cast<unsigned>(v.d[6] | v.d[7] << 8);
            Log::instance().addInternal(Logging::INFO,
                                        "CANopen: Error #%d at joint %s: code='%s' (0x%04X), additional information "
                                        "0x%04X",
                                        subIndex, node, ParseErrorCode(v.U16()), static_cast<unsigned>(v.U16()),
                                        additional);
        }
        return;
    case 0x1008:
    case 0x100A:
        ParseTextAnswer(*module, frame);
        return;
    default:
        break;
    }

    auto axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(module);
    // The objects below exist as fields of an axis only, so answers from other modules end here.
    if (!axis) {
        return;
    }
    switch (index) {
    case 0x2039:
        // Subindices outside 1 to 4 are no current components; ParseCurrent would count them as
        // the second one.
        if (subIndex >= 1 && subIndex <= 4) {
            ParseCurrent(*axis, subIndex, v.S32());
        }
        return;
    case 0x3202: {
        std::uint32_t const submode = v.U32();
        axis->m_MotorDriveSubmode = submode;
        Log::instance().addInternal(Logging::INFO,
                                    (submode & 0x01) != 0 ? "CANopen: Joint %s in closed loop mode"
                                                          : "CANopen: Joint %s in open loop mode",
                                    node);
        // Warns only when bit 0 (closed loop) and bit 3 (current reduction) are both clear: 0x00
        // warns, 0x08 is open loop without a warning, and 0x01 is closed loop, where the reduction
        // is not asked for.
        if ((submode & 0x09) == 0) {
            Log::instance().addInternal(
                Logging::WARN, "CANopen: WARNING! Open loop current reduction not enabled for joint %s. Is this intended?",
                node);
        }
        if ((submode & 0x40) != 0) {
            Log::instance().addInternal(Logging::INFO, "CANopen: Joint %s is in BLDC mode", node);
        }
        return;
    }
    case 0x3243:
        if (subIndex == 1) {
            std::int32_t const mode = v.S32();
            axis->m_HomingCapture = mode;
            Log::instance().addInternal(Logging::INFO, "CANopen: Got homing capture mode for joint with ID %s: %s", node,
                                        HomingCaptureText(mode));
        }
        return;
    case 0x3701: {
        auto const option = static_cast<std::int16_t>(v.U16());
        // Kept because ParseStatusWord writes this value back to the drive when homing has
        // finished. The code is signed: 0xFFFF is -1.
        axis->m_LimitSwitchErrorOption = option;
        Log::instance().addInternal(Logging::INFO, "CANopen: Got limit switch error option code of joint with ID %s: %d",
                                    node, static_cast<int>(option));
        return;
    }
    case 0x4014:
        // Same fields and factors as the second transmit PDO, so either path may update them.
        if (subIndex == 1) {
            axis->m_PowerVoltage = static_cast<double>(static_cast<float>(v.S32()) * 0.001f);
        } else if (subIndex == 3) {
            axis->m_TemperatureBoard = static_cast<double>(static_cast<float>(v.S32()) * 0.1f);
        }
        return;
    default:
        return;
    }
}

void HardwareProtocolCANopenSDO::ParseCurrent(AxisModuleCanOpen& axis, int subIndex, std::int32_t milliamperes)
{
    float const amperes = static_cast<float>(milliamperes) / 1000.0f;
    // Odd subindices fill the first component and even ones the second, so both loop modes share
    // the two fields.
    if (subIndex == 1 || subIndex == 3) {
        axis.m_Current1 = amperes;
    } else {
        axis.m_Current2 = amperes;
    }
    // The motor current is the magnitude of the vector of both components
    // in either loop mode: (I_a, I_b) in open loop, (I_d, I_q) in closed
    // loop.
    axis.m_Current = HardwareProtocolCANopenPDO::MotorCurrent(axis.m_Current1.load(), axis.m_Current2.load());
}

void HardwareProtocolCANopenSDO::ParseSDOAnswerProfileMotors(std::shared_ptr<AxisModuleCanOpen> axis,
                                                             CanMessage const& frame)
{
    AnswerValue const v(frame);
    std::string const node = axis->m_CanId.to_string();
    switch (v.Index()) {
    case 0x6040:
        axis->m_ControlWord = v.U16();
        break;
    case 0x6041:
        // An SDO answer comes after every control word sent before its
        // request: it is the state those words led to.
        ParseStatusWord(axis, v.U16());
        axis->m_StateUnconfirmed = false;
        ++axis->m_StatusAnswers;
        break;
    case 0x6044:
        // Narrowed to 16 bits with sign first, so 0xFF9C reads as -100 and not as 65436.
        axis->m_ActualVelocity = static_cast<double>(static_cast<std::int16_t>(v.U16()));
        break;
    case 0x6060:
        // This is the target profile, which also decides whether the position and velocity PDOs
        // are sent and whether ParseStatusWord looks at the homing bits.
        axis->m_Profile = AxisModuleCanOpen::ProfileFromModeOfOperation(static_cast<std::int8_t>(v.d[4]));
        break;
    case 0x6061: {
        auto const actual = AxisModuleCanOpen::ProfileFromModeOfOperation(static_cast<std::int8_t>(v.d[4]));
        axis->m_ActualProfile = actual;
        auto const target = axis->m_Profile.load();
        // A mismatch is only logged; neither profile is changed to fit the other.
        if (actual != target) {
            Log::instance().addInternal(Logging::INFO,
                                        "CANopen: Actual profile %d of joint %s does not match target profile %d.",
                                        static_cast<int>(actual), node, static_cast<int>(target));
        }
        break;
    }
    case 0x6064: {
        // The count passes through single precision, as the drive's
        // resolution needs no more; the scaling is double.
        auto const count = static_cast<double>(static_cast<float>(v.S32()));
        axis->m_ActualPosition = (count - axis->m_GearZero.load()) / axis->m_GearScale.load();
        // Keeps the exact count beside the rounded position: single precision turns 16777217 into
        // 16777216. The answer counter goes up last, when both values are stored.
        axis->m_ReportedCounts = v.S32();
        ++axis->m_PositionAnswers;
        break;
    }
    case 0x6078:
        axis->m_Current = static_cast<double>(v.U16());
        break;
    case 0x607C:
        axis->m_HomeOffset = v.S32();
        Log::instance().addInternal(Logging::INFO, "CANopen: Got homing offset of joint with id %s: %d", node,
                                    static_cast<int>(v.S32()));
        break;
    case 0x6098: {
        // Read as signed 8 bits, since homing methods can be negative: 0xFF is -1.
        auto const method = static_cast<std::int8_t>(v.d[4]);
        axis->m_HomingMethod = method;
        Log::instance().addInternal(Logging::INFO, "CANopen: Got homing method of joint with ID %s: %d", node,
                                    static_cast<int>(method));
        break;
    }
    default:
        break;
    }
}

void HardwareProtocolCANopenSDO::ParseSDOAnswerProfileIO(std::shared_ptr<DigitalIOModuleCanOpen> io,
                                                         CanMessage const& frame)
{
    AnswerValue const v(frame);
    // Any answer in the profile area shows that the module is alive.
    io->m_ErrorCode = 0;
    int const subIndex = v.SubIndex();
    int const count = v.d[4];
    std::string const node = io->m_CanId.to_string();
    switch (v.Index()) {
    case 0x6000:
        if (subIndex == 0) {
            // ParseDIOPDO takes this count as the number of input bytes to read from a frame, at 8
            // inputs per byte.
            io->m_InputSubindexCount = count;
            Log::instance().addInternal(
                Logging::INFO, "CANopen: Got number of DIn subindices for module with ID %s: %d (up to %d inputs)", node,
                count, 8 * count);
            if (count == 0) {
                Log::instance().addInternal(Logging::INFO, "CANopen: No DIn on IO module with ID %s", node);
            }
        } else if (subIndex <= 8) {
            // Subindex 1 is byte 0 of the inputs, so subindex 3 fills inputs 16 to 23. The limit
            // of 8 matches the 64 input bits.
            io->SetInputByte(static_cast<unsigned>(subIndex - 1), v.d[4]);
        }
        break;
    case 0x6200:
        if (subIndex == 0) {
            // Sets how many bytes SendDIOPDO sends. Answers for single output groups are not
            // stored.
            io->m_OutputSubindexCount = count;
            Log::instance().addInternal(
                Logging::INFO, "CANopen: Got number of DOut subindices for module with ID %s: %d (up to %d outputs)",
                node, count, 8 * count);
            if (count == 0) {
                Log::instance().addInternal(Logging::INFO, "CANopen: No DOut on IO module with ID %s", node);
            }
        }
        break;
    default:
        break;
    }
}

// Stores the word and its state name for any profile, then follows the homing bits if the target
// profile is a homing one. Returns the state name on every path.
std::string HardwareProtocolCANopenSDO::ParseStatusWord(std::shared_ptr<AxisModuleCanOpen> axis, long statusWord)
{
    auto const word = static_cast<std::uint16_t>(statusWord & 0xFFFF);
    std::string name = StateName(word);
    axis->m_StatusWord = word;
    axis->SetStatusText(name);
    std::string const node = axis->m_CanId.to_string();
    if (m_Verbose) {
        Log::instance().addInternal(Logging::INFO, "Status ID: 0x%02X Code: 0x%04X value: %s",
                                    static_cast<int>(axis->m_CanId.Id()), static_cast<unsigned>(word), name);
    }

    auto const profile = axis->m_Profile.load();
    if (profile != AxisModuleCanOpen::Homing && profile != AxisModuleCanOpen::HomingSetToZero) {
        return name;
    }
    // Homing attained counts only as a rising edge after the start: a bit
    // still set from an earlier homing (or seen before the start) is stale.
    using Edge = AxisModuleCanOpen::HomingEdge;
    bool const attained = (word & 0x1000) != 0;
    if (!attained) {
        Edge started = Edge::Started;
        // Only Started moves to Armed; the exchange leaves NotStarted and Armed as they are. After
        // a start, a stale 0x1400 is skipped, 0x0000 arms the edge, and the next 0x1400 counts as
        // done.
        axis->m_HomingEdge.compare_exchange_strong(started, Edge::Armed);
    } else if (axis->m_HomingEdge.load() != Edge::Armed) {
        return name;
    }
    auto const bits = static_cast<std::uint16_t>(word & HOMING_BITS_MASK);
    // The same word arrives again and again while homing runs; only a change of these bits may set
    // the state and write a log line.
    if (bits == axis->m_HomingBits.load()) {
        return name;
    }
    axis->m_HomingBits = bits;
    for (HomingRow const& row : HOMING_TABLE) {
        if (row.bits != bits) {
            continue;
        }
        axis->m_HomingState = row.state;
        Log::instance().addInternal(row.level, row.text, node);
        if (row.finished) {
            Log::instance().addInternal(Logging::INFO, "CANopen: Homing finished joint %s", node);
            // Ends this homing: later words with the attained bit are ignored until a new start
            // and a word without that bit have armed the edge again.
            axis->m_HomingEdge = Edge::NotStarted;
            axis->m_Referenced = true;
            RequestSDO(axis->m_CanId, 0x6064, 0); // a fresh actual position
            // Puts back the option code that the homing set-up changed.
            SendSDO(axis->m_CanId, 0x3701, 0,
                    static_cast<unsigned>(static_cast<int>(axis->m_LimitSwitchErrorOption.load())));
        }
        break;
    }
    return name;
}

} // namespace Corvane::Hardware
