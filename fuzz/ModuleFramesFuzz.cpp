// The frames the module protocol receives from the module bus. The target
// plays the modules: the protocol is configured from a small fixed robot
// (three joints at 0x10, 0x20, 0x30 and a DIO module at 0x40, optionally an
// external axis, a tool axis and two platform axes) on a simulated bus with
// a fake clock, and the input is a sequence of records, each either a frame
// to the protocol or an operation of the protocol: connect, the cyclic
// exchange with set-points from the input (NaN and infinities included),
// enable, reset, referencing, alignment, restarts, the status texts, the
// digital I/O, module lookups and changes of the module lists.
//
// Input: byte 0 chooses the options (OPT_* below); then records, each an
// operation byte (OP_* = byte % OP_COUNT) and its arguments. A frame record
// is: a selector (bits 2.. pick a module or a fixed identifier, bits 0-1 the
// offset N + 0 .. N + 3), a length byte (low nibble 0..15, above 8 an
// invalid length; high nibble the frame's age), then its data bytes. Missing
// input bytes read as 0.
//
// Besides crashes the target checks what the protocol promises: a robot
// axis whose set-point is not a number is sent its last position again, the
// values read back from the answers are finite, and every frame the protocol
// sends is a valid one.

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "foundation/RobotState.h"
#include "hardware/AxisModuleSimulation.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/ExternalAxis.h"
#include "hardware/HardwareProtocolDEDEVAD2.h"
#include "hardware/HardwareServices.h"

using namespace Corvane;
using namespace Corvane::Hardware;

namespace {

constexpr std::size_t MAX_RECORDS = 256;
// Set-to-zero busy-waits 0.5 ms on the bus per frame pair.
constexpr int MAX_ZERO_COMMANDS = 4;

// Option bits of byte 0.
constexpr std::uint8_t OPT_GEAR_PLAY = 0x01;      // joint 0 with gear play 0.5, increment 0.1
constexpr std::uint8_t OPT_CHECK_READY = 0x02;    // joints check the ready bit
constexpr std::uint8_t OPT_EXTERNAL = 0x04;       // external axis at 0x50
constexpr std::uint8_t OPT_EXTERNAL_MODE = 0x18;  // its mode: position, velocity, torque
constexpr std::uint8_t OPT_TOOL = 0x20;           // tool axis at 0x60
constexpr std::uint8_t OPT_PLATFORM = 0x40;       // platform axes at 0xA0, 0xB0
constexpr std::uint8_t OPT_AUTO_ANSWER = 0x80;    // the modules answer every set-point frame

enum Op : std::uint8_t {
    OP_FRAME,
    OP_CYCLE,
    OP_ADVANCE,
    OP_CONNECT,
    OP_DISCONNECT,
    OP_ENABLE,
    OP_RESET,
    OP_REFERENCE,
    OP_REFERENCE_RESET,
    OP_ZERO,
    OP_ALIGN,
    OP_RESTART,
    OP_STATUS,
    OP_DIGITAL_IO,
    OP_LOOKUP,
    OP_MODE,
    OP_CHANGE_LISTS,
    OP_PLUG,
    OP_ANSWER_SCRIPT,
    OP_SET_POINT,
    OP_COUNT
};

// Base identifiers a frame may come from (offset 0..3 added), then fixed
// identifiers: main board, shutdown request, status LED, a raw identifier.
constexpr std::int32_t MODULE_IDS[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0xA0, 0xB0, 0x00};
constexpr std::size_t MODULE_ID_COUNT = std::size(MODULE_IDS);
constexpr std::int32_t FIXED_IDS[] = {6, 0xFF, 1};
constexpr std::size_t SELECTOR_COUNT = MODULE_ID_COUNT + std::size(FIXED_IDS) + 1;

// Ages of a received frame (high nibble of its length byte), in ms; a
// negative age is a frame stamped after "now".
constexpr std::int64_t AGES_MS[16] = {0, 0, 0, 0, 1, 4, 50, 51, 100, 1000, 1999, 2000, 2001, 10000, -5, -3000};

// Set-point values the input picks from.
constexpr float SPECIAL_VALUES[] = {0.0f,
                                    1.0f,
                                    -1.0f,
                                    0.005f,
                                    90.0f,
                                    -180.0f,
                                    1.0e7f,
                                    -1.0e7f,
                                    3.0e38f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::denorm_min(),
                                    100.0f,
                                    50.0f,
                                    -0.0f};

[[noreturn]] void Fail(char const* what)
{
    std::fprintf(stderr, "ModuleFrames: %s\n", what);
    std::abort();
}

class Input {
public:
    Input(std::uint8_t const* data, std::size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_At >= m_Size; }
    std::uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    std::uint16_t Word()
    {
        auto const high = Byte();
        return static_cast<std::uint16_t>((high << 8) | Byte());
    }
    float Float()
    {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            bits = (bits << 8) | Byte();
        }
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    std::uint8_t const* m_Data;
    std::size_t m_Size;
    std::size_t m_At = 0;
};

// The robot configuration file of the given options, written once per
// process.
std::string ConfigPath(bool gearPlay, bool checkReady)
{
    std::string const name = std::string("robot-") + (gearPlay ? "g" : "") + (checkReady ? "r" : "") + ".xml";
    std::filesystem::path const path = Fuzz::WorkDirectory::Path() / name;
    if (!std::filesystem::exists(path)) {
        std::string xml = "<?xml version=\"1.0\"?>\n<Robot>\n  <BusConfiguration GapMS=\"0\" CanDumpSize=\"8\">\n"
                          "    <Joints NrOfJoints=\"3\"/>\n";
        for (int n = 0; n < 3; ++n) {
            bool const play = gearPlay && n == 0;
            xml += "    <Joint" + std::to_string(n) + " ID=\"" + std::to_string(16 * (n + 1)) +
                "\" GearScale=\"" + (n == 1 ? "-250.5" : "100") + "\" GearZero=\"1000\" GearPlay=\"" +
                (play ? "0.5" : "0") + "\" GearPlayInc=\"" + (play ? "0.1" : "0") +
                "\" CurrentScale=\"2\" CurrentZero=\"-1\" CheckReady=\"" + (checkReady ? "true" : "false") + "\"/>\n";
        }
        xml += "  </BusConfiguration>\n  <Referencing Mandatory=\"true\"/>\n</Robot>\n";
        Fuzz::WriteFile(path, xml);
    }
    return path.string();
}

// The modules on the bus as far as the target plays them: what they answer
// to set-point frames (when answering by themselves) and the last position
// frame each identifier received.
struct Modules {
    struct Script {
        std::uint8_t errorByte = 0x04; // motor not enabled
        std::uint8_t status = 0xD0;    // referenced, aligned, ready
        std::uint16_t current = 0;
    };

    bool autoAnswer = false;
    std::map<std::int32_t, Script> scripts; // base identifier -> script
    std::map<std::int32_t, std::uint32_t> lastIncrements;
    std::map<std::int32_t, int> positionFrames;
    CANInterfaceSimulation* bus = nullptr;
    std::function<CanMessage::TimePoint()> now;

    void OnFrame(CanMessage const& frame)
    {
        if (!frame.m_Id.IsValid() || frame.m_Length > CanMessage::MAX_LENGTH) {
            Fail("the protocol sent an invalid frame");
        }
        std::int32_t const id = frame.m_Id.Id();
        auto const script = scripts.find(id);
        if (script == scripts.end() || frame.m_Length == 0) {
            return;
        }
        auto const& d = frame.m_Data;
        bool setPoint = false;
        std::uint32_t increments = 0;
        switch (d[0]) {
        case 0x14:
            setPoint = true;
            increments = (std::uint32_t{d[2]} << 24) | (std::uint32_t{d[3]} << 16) | (std::uint32_t{d[4]} << 8) | d[5];
            lastIncrements[id] = increments;
            ++positionFrames[id];
            break;
        case 0x25:
        case 0x16:
            setPoint = true;
            break;
        case 0x01:
            if (d[1] == 0x06) {
                script->second.errorByte = 0x04;
            } else if (d[1] == 0x09) {
                script->second.errorByte &= static_cast<std::uint8_t>(~0x04);
            } else if (d[1] == 0x0A) {
                script->second.errorByte |= 0x04;
            }
            break;
        default:
            break;
        }
        if (setPoint && autoAnswer) {
            Script const& s = script->second;
            CanMessage::Data answer{s.errorByte,
                                    static_cast<std::uint8_t>(increments >> 24),
                                    static_cast<std::uint8_t>(increments >> 16),
                                    static_cast<std::uint8_t>(increments >> 8),
                                    static_cast<std::uint8_t>(increments),
                                    static_cast<std::uint8_t>(s.current >> 8),
                                    static_cast<std::uint8_t>(s.current),
                                    s.status};
            bus->Deliver(CanMessage(CanId(id + 1), 8, answer, now()));
        }
    }
};

bool Finite(double value) { return std::isfinite(value); }

class Session {
public:
    Session(Input& input) : m_In(input)
    {
        std::uint8_t const options = m_In.Byte();
        m_Bus = std::make_shared<CANInterfaceSimulation>(2048, [this] { return Now(); });
        m_Modules.bus = m_Bus.get();
        m_Modules.now = [this] { return Now(); };
        m_Modules.autoAnswer = (options & OPT_AUTO_ANSWER) != 0;
        m_PeerId = m_Bus->AttachPeer([this](CanMessage const& frame) { m_Modules.OnFrame(frame); });

        HardwareServices services;
        services.operationMode = [this] { return m_Mode; };
        services.seriousFailure = [this](std::string const&) { m_Mode = 1; };
        services.referenceSequence = [this] { return m_Sequence; };
        services.sleep = [this](std::chrono::milliseconds ms) { m_Now += ms; };
        services.shutdownSystem = [this](bool) { ++m_Shutdowns; };
        m_Protocol = std::make_unique<HardwareProtocolDEDEVAD2>(m_Bus, 2, services);
        m_Protocol->Init("Fuzz", "FuzzBot",
                         ConfigPath((options & OPT_GEAR_PLAY) != 0, (options & OPT_CHECK_READY) != 0));
        for (std::int32_t const id : {0x10, 0x20, 0x30, 0x40}) {
            m_Modules.scripts[id] = {};
        }
        m_Protocol->AddDIOModule(CanId(0x40), -1);
        if ((options & OPT_EXTERNAL) != 0) {
            static constexpr ExternalAxis::JointMode MODES[4] = {
                ExternalAxis::JointMode::Position, ExternalAxis::JointMode::Velocity, ExternalAxis::JointMode::Torque,
                ExternalAxis::JointMode::Position};
            AddExternal(MODES[(options & OPT_EXTERNAL_MODE) >> 3]);
        }
        if ((options & OPT_TOOL) != 0) {
            m_Protocol->AddTool(CanId(0x60), 10.0f, 5.0f, -1);
            m_Modules.scripts[0x60] = {};
        }
        if ((options & OPT_PLATFORM) != 0) {
            m_Protocol->AddPlatform(2);
            m_Modules.scripts[0xA0] = {};
            m_Modules.scripts[0xB0] = {};
        }
        m_State.override = 100.0f;
        m_Sequence.fill(-1);
    }

    ~Session()
    {
        m_Protocol.reset();
        m_Bus->DetachPeer(m_PeerId);
    }
    Session(Session const&) = delete;
    Session& operator=(Session const&) = delete;

    void Run()
    {
        for (std::size_t record = 0; record < MAX_RECORDS && !m_In.Empty(); ++record) {
            Step(static_cast<Op>(m_In.Byte() % OP_COUNT));
        }
    }

private:
    CanMessage::TimePoint Now() const { return CanMessage::TimePoint{} + std::chrono::hours(1) + m_Now; }

    void AddExternal(ExternalAxis::JointMode mode)
    {
        ExternalAxis record;
        record.Id = CanId(0x50);
        record.MotionMode = mode;
        record.GearScale = 20.0;
        record.VelMax = 100.0;
        m_Protocol->AddExternalJoint(record, -1);
        m_Modules.scripts[0x50] = {};
    }

    void Step(Op op)
    {
        switch (op) {
        case OP_FRAME:
            return Frame();
        case OP_CYCLE:
            return Cycle();
        case OP_ADVANCE:
            m_Now += std::chrono::milliseconds(4 * m_In.Byte());
            return;
        case OP_CONNECT:
            return m_Protocol->Connect();
        case OP_DISCONNECT:
            return m_Protocol->Disconnect();
        case OP_ENABLE:
            return m_Protocol->EnableMotors((m_In.Byte() & 1) != 0);
        case OP_RESET:
            return m_Protocol->ResetError();
        case OP_REFERENCE:
            return Reference();
        case OP_REFERENCE_RESET:
            for (int& joint : m_Sequence) {
                joint = static_cast<int>(m_In.Byte() % 10) - 2;
            }
            return m_Protocol->ReferenceReset();
        case OP_ZERO:
            return Zero();
        case OP_ALIGN:
            return Align();
        case OP_RESTART:
            return Restart();
        case OP_STATUS:
            return Status();
        case OP_DIGITAL_IO:
            return DigitalIO();
        case OP_LOOKUP:
            return Lookup();
        case OP_MODE:
            m_Mode = m_In.Byte() % 3;
            return;
        case OP_CHANGE_LISTS:
            return ChangeLists();
        case OP_PLUG:
            m_Bus->SetPlugged((m_In.Byte() & 1) != 0);
            return;
        case OP_ANSWER_SCRIPT:
            return AnswerScript();
        case OP_SET_POINT:
            return SetPoint();
        case OP_COUNT:
            break;
        }
    }

    // One frame from the bus.
    void Frame()
    {
        std::uint8_t const selector = m_In.Byte();
        std::size_t const which = (selector >> 2) % SELECTOR_COUNT;
        std::int32_t id = 0;
        if (which < MODULE_ID_COUNT) {
            id = MODULE_IDS[which] + (selector & 3);
        } else if (which < MODULE_ID_COUNT + std::size(FIXED_IDS)) {
            id = FIXED_IDS[which - MODULE_ID_COUNT];
        } else {
            id = m_In.Word() % 2100; // also identifiers outside the bus' table
        }
        std::uint8_t const lengthByte = m_In.Byte();
        unsigned const length = lengthByte & 0x0F;
        CanMessage::Data data{};
        for (unsigned i = 0; i < length && i < CanMessage::MAX_LENGTH; ++i) {
            data[i] = m_In.Byte();
        }
        auto const stamp = Now() - std::chrono::milliseconds(AGES_MS[lengthByte >> 4]);
        if (length <= CanMessage::MAX_LENGTH) {
            m_Bus->Deliver(CanMessage(CanId(id), length, data, stamp));
        } else {
            // A frame whose length field says more than it can carry.
            CanMessage frame(CanId(id), CanMessage::MAX_LENGTH, data, stamp);
            frame.m_Length = length;
            m_Bus->Deliver(frame);
        }
    }

    // One control cycle as the robot master runs it.
    void Cycle()
    {
        auto const lists = m_Protocol->GetLists();
        // What each robot axis was sent last, for the not-a-number check.
        std::array<std::optional<std::uint32_t>, 3> before;
        for (std::size_t i = 0; i < before.size() && i < lists->m_RobotAxes.size(); ++i) {
            auto const found = m_Modules.lastIncrements.find(lists->m_RobotAxes[i]->m_CanId.Id());
            if (found != m_Modules.lastIncrements.end()) {
                before[i] = found->second;
            }
        }
        std::map<std::int32_t, int> const framesBefore = m_Modules.positionFrames;

        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
        (void)m_Protocol->GetErrorShort();
        m_Now += std::chrono::milliseconds(4);

        for (std::size_t i = 0; i < before.size() && i < lists->m_RobotAxes.size(); ++i) {
            std::int32_t const id = lists->m_RobotAxes[i]->m_CanId.Id();
            auto const sent = m_Modules.positionFrames.find(id);
            auto const earlier = framesBefore.find(id);
            bool const newFrame = sent != m_Modules.positionFrames.end() &&
                (earlier == framesBefore.end() || sent->second > earlier->second);
            // The protocol repeats what it last sent; that is the module's
            // last frame only when the previous cycle's frame reached it.
            bool const continued = m_SentInLastCycle[id];
            m_SentInLastCycle[id] = newFrame;
            if (newFrame && continued && before[i] && !std::isfinite(m_State.jointSetPoints[i]) &&
                m_Modules.lastIncrements[id] != *before[i]) {
                Fail("a set-point that is not a number moved a robot axis");
            }
        }
        for (int i = 0; i < 9; ++i) {
            if (!Finite(m_State.jointPositions[i])) {
                Fail("a joint position read back is not finite");
            }
        }
        lists->ForEachAxis([](auto const& axis) {
            if (!Finite(axis->m_ActualPosition.load()) || !Finite(axis->m_Current.load())) {
                Fail("an axis value read back is not finite");
            }
        });
    }

    void SetPoint()
    {
        std::uint8_t const target = m_In.Byte();
        std::uint8_t const how = m_In.Byte();
        float const value = (how & 0x80) != 0 ? m_In.Float() : SPECIAL_VALUES[how % std::size(SPECIAL_VALUES)];
        switch (target % 5) {
        case 0:
            m_State.jointSetPoints[(target >> 3) % 9] = value;
            break;
        case 1:
            m_State.jointSetPointVelocities[(target >> 3) % 9] = value;
            break;
        case 2:
            m_State.gripperValues[(target >> 3) % 3] = value;
            break;
        case 3:
            m_State.platformSetPoints[(target >> 3) % 4] = value;
            break;
        default:
            m_State.override = value;
            break;
        }
    }

    std::shared_ptr<AxisModule> PickAxis(std::uint8_t byte)
    {
        if (byte == 0xFF) {
            return nullptr;
        }
        if (byte == 0xFE) {
            return std::make_shared<AxisModuleSimulation>(CanId(0x10));
        }
        int const count = m_Protocol->GetAllAxisCount();
        if (count == 0) {
            return nullptr;
        }
        return m_Protocol->GetAxis(static_cast<unsigned>(byte % count));
    }

    void Reference() { m_Protocol->ReferenceSingleJoint(PickAxis(m_In.Byte())); }

    void Zero()
    {
        std::uint8_t const byte = m_In.Byte();
        if (++m_ZeroCommands > MAX_ZERO_COMMANDS) {
            return;
        }
        if ((byte & 0x80) != 0) {
            m_Protocol->SetPlatformJointsToZeroPos();
        } else {
            m_Protocol->SetToZeroPos(PickAxis(byte));
        }
    }

    void Align()
    {
        std::uint8_t const byte = m_In.Byte();
        if ((byte & 0x80) != 0) {
            m_Protocol->AlignMotors();
            return;
        }
        auto const lists = m_Protocol->GetLists();
        if (!lists->m_RobotAxes.empty()) {
            m_Protocol->AlignMotor(lists->m_RobotAxes[byte % lists->m_RobotAxes.size()]);
        }
    }

    void Restart()
    {
        std::uint8_t const byte = m_In.Byte();
        if ((byte & 0x80) != 0) {
            m_Protocol->RestartModules();
        } else if ((byte & 0x40) != 0) {
            m_Protocol->RestartMotorController(PickAxis(byte & 0x3F));
        } else {
            m_Protocol->RestartMotorController(static_cast<unsigned>(byte & 0x0F));
        }
    }

    void Status()
    {
        std::string text;
        std::string code;
        m_Protocol->GetError(text, code);
        if (text.rfind("Status: ", 0) != 0 || code.empty()) {
            Fail("a status without its text or code");
        }
        std::array<std::string, HardwareProtocol::STATUS_COUNT> texts;
        m_Protocol->GetErrors(texts);
        HardwareProtocol::ErrorCodes codes{};
        m_Protocol->GetErrorCodes(codes);
        std::array<int, HardwareProtocol::STATUS_COUNT> currents{};
        m_Protocol->GetCurrents(currents);
        std::array<float, HardwareProtocol::STATUS_COUNT> board{};
        std::array<float, HardwareProtocol::STATUS_COUNT> motor{};
        m_Protocol->GetTemperatures(board, motor);
        for (std::size_t i = 0; i < board.size(); ++i) {
            if (!std::isfinite(board[i]) || !std::isfinite(motor[i])) {
                Fail("a temperature is not finite");
            }
        }
        (void)m_Protocol->IsMotorsEnabled();
        (void)m_Protocol->IsReferencing();
        (void)m_Protocol->IsReferenced();
        std::array<bool, HardwareProtocol::STATUS_COUNT> referenced{};
        bool all = false;
        m_Protocol->GetReferenceStatus(referenced, all);
        (void)m_Protocol->GetSupplyVoltage();
        (void)m_Protocol->GetConnectionStatus();
    }

    void DigitalIO()
    {
        std::array<bool, 64> outputs{};
        for (std::size_t byte = 0; byte < 8; ++byte) {
            std::uint8_t const bits = m_In.Byte();
            for (std::size_t i = 0; i < 8; ++i) {
                outputs[8 * byte + i] = ((bits >> i) & 1u) != 0;
            }
        }
        m_Protocol->SetDigitalOutputs(outputs);
        m_Protocol->MaskUncarriedOutputs(outputs);
        std::array<bool, 64> inputs{};
        m_Protocol->GetDigitalInputs(inputs);
        auto const lists = m_Protocol->GetLists();
        if (!lists->m_DIOModules.empty()) {
            std::uint64_t const bits = lists->m_DIOModules[0]->m_InputBits.load();
            for (std::size_t i = 0; i < 8; ++i) {
                if (inputs[20 + i] != (((bits >> i) & 1u) != 0)) {
                    Fail("a DIO module's input was not read back");
                }
            }
        }
    }

    void Lookup()
    {
        std::uint8_t const kind = m_In.Byte();
        unsigned const index = m_In.Byte() % 8;
        try {
            switch (kind % 7) {
            case 0:
                (void)m_Protocol->GetRobotAxis(index);
                break;
            case 1:
                (void)m_Protocol->GetExternalAxis(index);
                break;
            case 2:
                (void)m_Protocol->GetToolAxis(index);
                break;
            case 3:
                (void)m_Protocol->GetPlatformAxis(index);
                break;
            case 4:
                (void)m_Protocol->GetDigitalIOModule(index);
                break;
            case 5:
                (void)m_Protocol->GetAxis(index);
                break;
            default:
                (void)m_Protocol->GetModule(index);
                break;
            }
        } catch (std::out_of_range const&) {
            // past the modules: the documented answer
        }
    }

    void ChangeLists()
    {
        std::uint8_t const byte = m_In.Byte();
        int const index = static_cast<int>(m_In.Byte() % 4) - 1;
        switch (byte % 8) {
        case 0:
            m_Protocol->AddDIOModule(CanId(0x40), index);
            break;
        case 1:
            m_Protocol->AddDIOModule(CanId(0xA0), index); // shares the platform's identifiers
            m_Modules.scripts[0xA0] = {};
            break;
        case 2:
            m_Protocol->RemoveDIOModule(index);
            break;
        case 3:
            AddExternal((byte & 0x80) != 0 ? ExternalAxis::JointMode::Velocity : ExternalAxis::JointMode::Position);
            break;
        case 4:
            m_Protocol->RemoveExternalJoint(index);
            break;
        case 5:
            m_Protocol->AddTool(CanId(0x60), (byte & 0x80) != 0 ? 0.0f : 10.0f, 5.0f, index);
            m_Modules.scripts[0x60] = {};
            break;
        case 6:
            m_Protocol->RemoveTool(index);
            break;
        default:
            try {
                m_Protocol->AddPlatform(index + 2); // 1 .. 4, or 5: refused
            } catch (std::out_of_range const&) {
                // more platform axes than there are
            }
            m_Modules.scripts[0xA0] = {};
            m_Modules.scripts[0xB0] = {};
            m_Modules.scripts[0xC0] = {};
            m_Modules.scripts[0xD0] = {};
            break;
        }
    }

    // What a module answers by itself from now on.
    void AnswerScript()
    {
        std::uint8_t const which = m_In.Byte();
        Modules::Script script;
        script.errorByte = m_In.Byte();
        script.status = m_In.Byte();
        script.current = m_In.Word();
        if ((which & 0x80) != 0) {
            for (auto& entry : m_Modules.scripts) {
                entry.second = script;
            }
        } else {
            std::int32_t const id = MODULE_IDS[which % MODULE_ID_COUNT];
            auto const found = m_Modules.scripts.find(id);
            if (found != m_Modules.scripts.end()) {
                found->second = script;
            }
        }
        m_Modules.autoAnswer = (which & 0x40) == 0 || m_Modules.autoAnswer;
    }

    Input& m_In;
    std::chrono::nanoseconds m_Now{0};
    int m_Mode = 0;
    int m_Shutdowns = 0;
    int m_ZeroCommands = 0;
    std::array<int, 9> m_Sequence{};
    Modules m_Modules;
    // Per robot axis: whether the last cycle's set-point frame reached the module.
    std::map<std::int32_t, bool> m_SentInLastCycle;
    std::shared_ptr<CANInterfaceSimulation> m_Bus;
    CANInterfaceSimulation::PeerId m_PeerId = 0;
    std::unique_ptr<HardwareProtocolDEDEVAD2> m_Protocol;
    DataTypes::RobotState m_State;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    Input input(data, size);
    Session session(input);
    session.Run();
    return 0;
}
