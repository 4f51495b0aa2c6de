// The frames the CANopen protocol receives from its nodes. The target plays
// the nodes of a small fixed robot (two drives as robot joints on nodes 1 and
// 2, optionally a velocity external axis on node 3 and a position external
// axis on node 4, a digital I/O module on node 5) on a simulated bus whose
// clock moves only with the protocol's pauses and the control cycles, and
// feeds it the frames and operations the input describes.
//
// Input: one header byte, then records (at most MAX_STEPS are run).
//   header: bits 0-1 protocol type ("CANopen", "CANopen_IPO", "CANopen_CSP",
//           "CANopen_Position"); bit 2 set: no PDOs; bit 3: velocity external
//           axis; bit 4: position external axis; bit 5: alien frames
//           allowed; bit 6: a sync gap of 1 ms; bit 7 set: no I/O module.
//   record r, kind r >> 4, low nibble n:
//     0 SDO answer 0x580+node    node = NODES[n % 5] for n < 12, else one of
//     1 SDO answer to the node's last request (command byte, then the
//       index and subindex of that request, then 4 value bytes)
//     2..5 TPDO1..4 (0x180..0x480+node) UNMAPPED_NODES[n - 12]
//     6 emergency (0x80+node)    then: a length byte (low nibble, at most 8)
//     7 heartbeat (0x700+node)   and the data bytes
//     8 any identifier: two bytes (11 bits), then length and data
//     9 connect
//     10 control cycle: a byte (low nibble: set-point count, high nibble:
//        period), one byte per set-point (special values: NaN, infinities,
//        huge values, a float of 4 bytes), an override byte
//     11 motors on (n odd) or off
//     12 error reset
//     13 referencing and set-up steps (n: which)
//     14 status: texts, error codes, inputs; outputs from the next byte
//     15 bus and configuration changes, time passing (n: which)
// A frame record met while the protocol pauses inside an operation is
// delivered during that pause (one frame per pause), so set-up walks see
// the answers to what they sent.

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "foundation/Log.h"
#include "foundation/RobotState.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/HardwareServices.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

using namespace Corvane;
using Hardware::HardwareProtocolCANopen;

namespace {

constexpr int MAX_STEPS = 256;
// Connects, motor walks and error resets send and log hundreds of frames.
constexpr int MAX_HEAVY_OPERATIONS = 4;
// The protocol polls the last frames of the TPDO1 identifiers only (up to
// 0x1FF); a table for all 2048 identifiers would cost more than the rest of
// a short input.
constexpr unsigned LAST_FRAME_TABLE_SIZE = 0x200;
constexpr std::array<int, 5> NODES{1, 2, 5, 3, 4};
constexpr std::array<int, 4> UNMAPPED_NODES{0, 127, 6, 64};
constexpr std::array<char const*, 4> PROTOCOL_TYPES{"CANopen", "CANopen_IPO", "CANopen_CSP", "CANopen_Position"};
constexpr char const* ROBOT_TYPE = "FuzzBot";

enum Kind : int {
    SdoRaw = 0,
    SdoEcho = 1,
    Tpdo1 = 2,
    Tpdo4 = 5,
    Emergency = 6,
    Heartbeat = 7,
    AnyId = 8,
    Connect = 9,
    Cycle = 10,
    Motors = 11,
    Reset = 12,
    Referencing = 13,
    Status = 14,
    Misc = 15,
};

std::filesystem::path RobotDirectory() { return Fuzz::WorkDirectory::Path() / "Data" / "Robots" / ROBOT_TYPE; }

std::filesystem::path RobotFile(bool usePdos, bool syncGap, bool allowAlien)
{
    std::string const name = std::string("FuzzBot") + (usePdos ? "P" : "S") + (syncGap ? "G" : "N") +
        (allowAlien ? "A" : "C") + ".xml";
    std::filesystem::path const path = RobotDirectory() / name;
    if (!std::filesystem::exists(path)) {
        std::string text = "<?xml version=\"1.0\"?>\n<Robot>\n  <BusConfiguration Protocol=\"CANopen\" CycleTimeMS=\"10\""
                           " GapMS=\"0\" SyncGapMS=\"";
        text += syncGap ? "1" : "0";
        text += "\" UsePDOs=\"";
        text += usePdos ? "true" : "false";
        text += "\" AllowAlienMessages=\"";
        text += allowAlien ? "true" : "false";
        text += "\">\n    <Joints NrOfJoints=\"2\"/>\n"
                "    <Joint0 ID=\"1\" GearScale=\"1000\" GearZero=\"0\"/>\n"
                "    <Joint1 ID=\"2\" GearScale=\"-500\" GearZero=\"250\"/>\n"
                "  </BusConfiguration>\n  <Referencing Mandatory=\"true\"/>\n</Robot>\n";
        Fuzz::WriteFile(path, text);
        // Homing and limit values for the drives; one entry for a node that
        // is not configured.
        Fuzz::WriteFile(RobotDirectory() / HardwareProtocolCANopen::PARAMETER_FILE_NAME,
                        "<CANopenParameter>\n"
                        "  <Parameter NodeID=\"1\" Name=\"Homing Method\" AdressHex=\"6098\" SubAdressHex=\"0\""
                        " SizeInByte=\"1\" ValueDec=\"17\"/>\n"
                        "  <Parameter NodeID=\"2\" AdressHex=\"6098\" SubAdressHex=\"0\" SizeInByte=\"1\""
                        " ValueDec=\"35\"/>\n"
                        "  <Parameter NodeID=\"2\" AdressHex=\"607D\" SubAdressHex=\"1\" SizeInByte=\"4\""
                        " ValueDec=\"-2147483000\"/>\n"
                        "  <Parameter NodeID=\"2\" AdressHex=\"607D\" SubAdressHex=\"2\" SizeInByte=\"4\""
                        " ValueDec=\"2147483000\"/>\n"
                        "  <Parameter NodeID=\"2\" AdressHex=\"607C\" SubAdressHex=\"0\" SizeInByte=\"4\""
                        " ValueDec=\"1000\"/>\n"
                        "  <Parameter NodeID=\"9\" AdressHex=\"3701\" SubAdressHex=\"0\" SizeInByte=\"2\""
                        " ValueDec=\"-1\"/>\n"
                        "</CANopenParameter>\n");
    }
    return path;
}

class Session {
public:
    Session(std::uint8_t const* data, std::size_t size) : m_Data(data), m_Size(size) {}

    void Run()
    {
        std::uint8_t const header = Next();
        bool const usePdos = (header & 0x04) == 0;
        bool const syncGap = (header & 0x40) != 0;
        bool const allowAlien = (header & 0x20) != 0;

        m_Bus = std::make_shared<Hardware::CANInterfaceSimulation>(LAST_FRAME_TABLE_SIZE, [this] { return m_Now; });
        m_Bus->AttachPeer([this](Hardware::CanMessage const& frame) { Remember(frame); });
        Hardware::HardwareServices services;
        services.sleep = [this](std::chrono::milliseconds pause) { Pause(pause); };
        services.seriousFailure = [](std::string const&) {};
        services.operationMode = [this] { return m_OperationMode; };
        m_Protocol = std::make_unique<HardwareProtocolCANopen>(
            m_Bus, HardwareProtocolCANopen::ProfileOfProtocolType(PROTOCOL_TYPES[header & 0x03]), services,
            Fuzz::WorkDirectory::Path());
        m_Protocol->Init("Fuzz", ROBOT_TYPE, RobotFile(usePdos, syncGap, allowAlien).string());
        if ((header & 0x08) != 0) {
            AddExternal(3, Hardware::ExternalAxis::JointMode::Velocity);
        }
        if ((header & 0x10) != 0) {
            AddExternal(4, Hardware::ExternalAxis::JointMode::Position);
        }
        if ((header & 0x80) == 0) {
            m_Protocol->AddDIOModule(Hardware::CanId(5), -1);
        }
        m_Bus->Connect();

        while (m_Position < m_Size && m_Steps < MAX_STEPS) {
            ++m_Steps;
            std::uint8_t const record = Next();
            int const kind = record >> 4;
            if (kind <= AnyId) {
                DeliverFrame(record);
            } else {
                Operate(kind, record & 0x0F);
            }
        }
        m_Protocol.reset();
    }

private:
    std::uint8_t Next() { return m_Position < m_Size ? m_Data[m_Position++] : 0; }

    void AddExternal(int node, Hardware::ExternalAxis::JointMode mode)
    {
        Hardware::ExternalAxis axis;
        axis.Id = Hardware::CanId(node);
        axis.MotionMode = mode;
        axis.GearScale = 100.0f;
        axis.VelMax = 30.0f;
        m_Protocol->AddExternalJoint(axis, -1);
    }

    // The index and subindex of the last SDO request to each node.
    void Remember(Hardware::CanMessage const& frame)
    {
        int const id = frame.m_Id.Id();
        if (id > 0x600 && id < 0x600 + static_cast<int>(m_LastRequest.size())) {
            auto& last = m_LastRequest[static_cast<std::size_t>(id - 0x600)];
            last = {frame.m_Data[1], frame.m_Data[2], frame.m_Data[3]};
        }
    }

    // A pause of the protocol: time passes, and a frame record that comes
    // next in the input arrives meanwhile.
    void Pause(std::chrono::milliseconds pause)
    {
        m_Now += pause;
        if (m_Position < m_Size && m_Steps < MAX_STEPS && (m_Data[m_Position] >> 4) <= AnyId) {
            ++m_Steps;
            DeliverFrame(Next());
        }
    }

    void DeliverFrame(std::uint8_t record)
    {
        int const kind = record >> 4;
        int const selector = record & 0x0F;
        int const node = selector < 12 ? NODES[static_cast<std::size_t>(selector) % NODES.size()]
                                       : UNMAPPED_NODES[static_cast<std::size_t>(selector - 12)];
        int id = 0;
        switch (kind) {
        case SdoRaw:
        case SdoEcho:
            id = 0x580 + node;
            break;
        case Emergency:
            id = 0x80 + node;
            break;
        case Heartbeat:
            id = 0x700 + node;
            break;
        case AnyId: {
            int const high = Next();
            id = (high << 8 | Next()) & 0x7FF;
            break;
        }
        default:
            id = 0x180 + 0x100 * (kind - Tpdo1) + node;
            break;
        }
        unsigned const length = std::min(Next() & 0x0Fu, 8u);
        Hardware::CanMessage::Data bytes{};
        if (kind == SdoEcho) {
            auto const& last = m_LastRequest[static_cast<std::size_t>(node)];
            bytes[0] = Next();
            bytes[1] = last[0];
            bytes[2] = last[1];
            bytes[3] = last[2];
            for (std::size_t i = 4; i < 8; ++i) {
                bytes[i] = Next();
            }
        } else {
            for (unsigned i = 0; i < length; ++i) {
                bytes[i] = Next();
            }
        }
        m_Bus->Deliver(Hardware::CanMessage(Hardware::CanId(id), length, bytes, m_Now));
    }

    bool Heavy() { return ++m_HeavyOperations <= MAX_HEAVY_OPERATIONS; }

    static float SetPoint(std::uint8_t code, float from)
    {
        switch (code) {
        case 0xF0:
            return std::numeric_limits<float>::quiet_NaN();
        case 0xF1:
            return std::numeric_limits<float>::infinity();
        case 0xF2:
            return -std::numeric_limits<float>::infinity();
        case 0xF3:
            return 1e30f;
        case 0xF4:
            return -1e30f;
        case 0xF5:
            return from;
        case 0xF6:
            return std::numeric_limits<float>::denorm_min();
        default:
            return (static_cast<float>(code) - 120.0f) * 3.0f;
        }
    }

    void RunCycle()
    {
        std::uint8_t const shape = Next();
        int const count = std::min(shape & 0x0F, DataTypes::RobotState::JOINT_COUNT);
        for (int i = 0; i < count; ++i) {
            std::uint8_t const code = Next();
            float raw = 0.0f;
            if (code == 0xF5) {
                std::uint8_t bytes[4] = {Next(), Next(), Next(), Next()};
                std::memcpy(&raw, bytes, sizeof raw);
            }
            float const value = SetPoint(code, raw);
            m_State.jointSetPoints[i] = value;
            m_State.jointSetPointVelocities[i] = value;
        }
        m_State.override = SetPoint(Next(), 0.0f);
        static constexpr std::array<int, 16> PERIODS{10, 10, 10, 10, 4, 4, 20, 20, 1, 2, 50, 100, 500, 1000, 2100, 0};
        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
        m_Protocol->SendSync();
        m_Now += std::chrono::milliseconds(PERIODS[static_cast<std::size_t>(shape >> 4)]);
    }

    std::shared_ptr<Hardware::AxisModule> Axis(int k) const
    {
        int const robot = m_Protocol->GetRobotAxisCount();
        int const count = robot + m_Protocol->GetExternalAxisCount();
        if (count == 0) {
            return nullptr;
        }
        int const i = k % count;
        return i < robot ? m_Protocol->GetRobotAxis(static_cast<unsigned>(i))
                         : m_Protocol->GetExternalAxis(static_cast<unsigned>(i - robot));
    }

    void ReadStatus()
    {
        std::array<std::string, Hardware::HardwareProtocol::STATUS_COUNT> texts;
        m_Protocol->GetErrors(texts);
        Hardware::HardwareProtocol::ErrorCodes codes{};
        m_Protocol->GetErrorCodes(codes);
        std::string text;
        std::string shortText;
        m_Protocol->GetError(text, shortText);
        std::array<int, Hardware::HardwareProtocol::STATUS_COUNT> currents{};
        m_Protocol->GetCurrents(currents);
        std::array<float, Hardware::HardwareProtocol::STATUS_COUNT> board{};
        std::array<float, Hardware::HardwareProtocol::STATUS_COUNT> motor{};
        m_Protocol->GetTemperatures(board, motor);
        (void)m_Protocol->IsMotorsEnabled();
        (void)m_Protocol->GetConnectionStatus();
        m_Protocol->GetJoints(&m_State);
        std::array<bool, 64> inputs{};
        m_Protocol->GetDigitalInputs(inputs);
        std::array<bool, 64> outputs{};
        std::uint8_t const pattern = Next();
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            outputs[i] = ((pattern >> (i % 8)) & 1) != 0;
        }
        m_Protocol->SetDigitalOutputs(outputs);
    }

    void Operate(int kind, int which)
    {
        switch (kind) {
        case Connect:
            if (Heavy()) {
                m_Protocol->Connect();
            }
            break;
        case Cycle:
            RunCycle();
            break;
        case Motors:
            if (Heavy()) {
                m_Protocol->EnableMotors((which & 1) != 0);
            }
            break;
        case Reset:
            if (Heavy()) {
                m_Protocol->ResetError();
            }
            break;
        case Referencing:
            if (which < 4) {
                if (auto axis = Axis(which); axis && Heavy()) {
                    m_Protocol->ReferenceSingleJoint(axis);
                }
            } else if (which < 8) {
                if (auto axis = Axis(which); axis) {
                    m_Protocol->SetToZeroPos(axis);
                }
            } else if (which == 8) {
                m_Protocol->ReferenceReset();
            } else if (which == 9) {
                m_Protocol->CheckHomingFinished();
            } else if (which == 10 && Heavy()) {
                m_Protocol->InitProfileMotors(false);
            } else if (which == 11) {
                m_Protocol->InitProfileIO();
            } else if (which == 12) {
                m_Protocol->HaltVelocityModeJoints();
            } else if (which == 13) {
                m_Protocol->RequestStatusWord();
                m_Protocol->RequestControlWord();
                m_Protocol->RequestActualProfiles();
            } else if (which == 14) {
                m_Protocol->RequestPosition();
                m_Protocol->RequestTemperatures();
                m_Protocol->RequestCurrents();
            } else {
                m_Protocol->RequestErrorsErrorCount();
                m_Protocol->RequestErrorsErrorRegister();
                m_Protocol->ReadVoltagePower();
            }
            break;
        case Status:
            ReadStatus();
            break;
        default:
            Change(which);
            break;
        }
    }

    void Change(int which)
    {
        using std::chrono::milliseconds;
        switch (which) {
        case 0:
            m_Protocol->Disconnect();
            break;
        case 1:
            m_Bus->Connect();
            break;
        case 2:
            m_Now += milliseconds(100);
            break;
        case 3:
            m_Now += milliseconds(1000);
            break;
        case 4:
            m_Now += milliseconds(2100);
            break;
        case 5:
            m_Now += milliseconds(60000);
            break;
        case 6:
            m_Protocol->RemoveExternalJoint(-1);
            break;
        case 7:
            AddExternal(3, Hardware::ExternalAxis::JointMode::Velocity);
            break;
        case 8:
            m_Protocol->RemoveDIOModule(-1);
            break;
        case 9:
            m_Protocol->AddDIOModule(Hardware::CanId(5), -1);
            break;
        case 10:
            m_Bus->SetPlugged(false);
            break;
        case 11:
            m_Bus->SetPlugged(true);
            break;
        case 12:
            m_OperationMode = m_OperationMode == 0 ? 1 : 0;
            break;
        case 13:
            AddExternal(4, Hardware::ExternalAxis::JointMode::Position);
            break;
        default:
            break;
        }
    }

    std::uint8_t const* m_Data;
    std::size_t m_Size;
    std::size_t m_Position = 0;
    int m_Steps = 0;
    int m_HeavyOperations = 0;
    int m_OperationMode = 0;
    Hardware::CanMessage::TimePoint m_Now{std::chrono::seconds(1000)};
    std::array<std::array<std::uint8_t, 3>, 128> m_LastRequest{};
    DataTypes::RobotState m_State{};
    std::shared_ptr<Hardware::CANInterfaceSimulation> m_Bus;
    std::unique_ptr<HardwareProtocolCANopen> m_Protocol;
};

} // namespace

// Log lines are then written by the thread that logs them: a message queued
// in one input and freed by the writer thread in another would make the
// input look like a leak to the fuzzer, which then scans the whole heap.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Shutdown();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    Session(data, size).Run();
    return 0;
}
