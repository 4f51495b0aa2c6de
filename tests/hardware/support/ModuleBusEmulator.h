#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/support/FakeClock.h"

namespace Corvane::Test {

// Stand-ins for the controller's own joint and I/O modules, the main board
// and the shutdown button on the simulated bus, built from the frame
// layout alone:
//   to a module (base identifier N): set-point frames 0x14 (position),
//   0x25 (velocity), 0x16 (torque) and command frames 0x01 <code>;
//   from an axis: answer on N + 1 (error byte, big-endian position, current,
//   status bits), advanced errors on N + 2, temperatures on N + 3;
//   from a DIO module: answer on N + 1 (error byte, inputs in byte 7);
//   main board on 6, shutdown request on 0xFF.
// A module answers every set-point frame it receives at once (on the
// sending thread), stamped with the clock minus its scripted answer age.
// Everything else it sends only when a test asks.
class ModuleBusEmulator {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint8_t ERROR_MOTOR_NOT_ENABLED = 0x04;

    struct Module {
        bool isAxis = true;
        bool answering = true;
        Clock::duration answerAge{0};
        std::uint8_t errorByte = ERROR_MOTOR_NOT_ENABLED;
        std::int32_t position = 0;     // encoder increments, follows the position frames while enabled
        std::uint16_t current = 0;     // raw current
        bool statusInHighByte = false; // byte 5 carries status (bit 7) instead of the current's high byte
        bool referenced = false;       // status bit 7
        bool aligned = false;          // status bit 6
        bool ready = true;             // status bit 4
        std::uint8_t inputs = 0;       // DIO inputs (byte 7 of its answer)
        // What reached the module.
        std::uint8_t outputs = 0;      // byte 7 of the last position/DIO frame
        std::int16_t velocity = 0;     // the last velocity frame's value
        std::uint8_t velocityByte = 0; // byte 1 of the last position frame
        int torqueFrames = 0;
        std::map<std::uint8_t, int> commands; // command code -> count
        int answers = 0;
    };

    ModuleBusEmulator(Hardware::CANInterfaceSimulation& bus, FakeClock& clock) : m_Bus(bus), m_Clock(clock)
    {
        m_PeerId = m_Bus.AttachPeer([this](Hardware::CanMessage const& frame) { OnFrame(frame); });
    }
    ~ModuleBusEmulator() { m_Bus.DetachPeer(m_PeerId); }
    ModuleBusEmulator(ModuleBusEmulator const&) = delete;
    ModuleBusEmulator& operator=(ModuleBusEmulator const&) = delete;

    void AddAxis(int id)
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_Modules[id] = Module{};
    }
    void AddDio(int id)
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        Module module;
        module.isAxis = false;
        module.errorByte = 0;
        m_Modules[id] = module;
    }

    // Changes a module's script or reads what reached it.
    template <typename F> void With(int id, F&& change)
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        change(m_Modules.at(id));
    }
    Module Get(int id)
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        return m_Modules.at(id);
    }

    // Every frame the controller sent since the last call.
    std::vector<Hardware::CanMessage> TakeFrames()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        return std::exchange(m_Frames, {});
    }

    // Frames sent by the devices, stamped now minus `age`.
    bool Send(int id, std::initializer_list<std::uint8_t> bytes, Clock::duration age = Clock::duration{0})
    {
        std::vector<std::uint8_t> data(bytes);
        return m_Bus.Deliver(Hardware::CanMessage(Hardware::CanId(id), static_cast<unsigned>(data.size()), data.data(),
                                                  m_Clock.Now() - age));
    }
    // The answer of module `id` as it would send it now.
    bool SendAnswer(int id)
    {
        Hardware::CanMessage answer;
        {
            std::lock_guard<std::mutex> const lock(m_Lock);
            answer = AnswerOf(id, m_Modules.at(id));
        }
        return m_Bus.Deliver(answer);
    }
    bool SendTemperatures(int id, std::uint16_t motor, std::uint16_t board, std::uint8_t marker = 0x12)
    {
        return Send(id + 3, {marker, 0, 0, 0, Hi(motor), Lo(motor), Hi(board), Lo(board)});
    }
    bool SendAdvancedError(int id, std::uint8_t motor, std::uint8_t adc, std::uint8_t encoder, std::uint8_t control)
    {
        return Send(id + 2, {0xE0, motor, adc, encoder, control, 0, 0, 0});
    }
    bool SendEvent(int id, std::uint8_t code, std::uint16_t word1, std::uint16_t word2, std::uint8_t byte2 = 0)
    {
        return Send(id + 1, {0x07, 0, byte2, code, Hi(word1), Lo(word1), Hi(word2), Lo(word2)});
    }
    bool SendStartUp(int id, std::uint8_t hardwareId, std::uint8_t major, std::uint8_t minor)
    {
        return Send(id + 1, {0x01, 0x02, 0x03, 0x04, 0, hardwareId, major, minor});
    }
    bool SendMainBoard(std::uint16_t supply, std::uint16_t current, bool estop1, bool estop2,
                       Clock::duration age = Clock::duration{0})
    {
        return Send(6,
                    {0, 0, Hi(supply), Lo(supply), Hi(current), Lo(current),
                     static_cast<std::uint8_t>(estop1 ? 0x80 : 0), static_cast<std::uint8_t>(estop2 ? 0x80 : 0)},
                    age);
    }
    // Stage 1 is 0x0C, stage 2 is 0x29.
    bool SendShutdown(std::uint8_t stage, Clock::duration age = Clock::duration{0})
    {
        return Send(0xFF, {0x01, stage, 0x71, 0, 0, 0, 0, 0}, age);
    }

    static std::int32_t BigEndian32(Hardware::CanMessage const& frame, unsigned first)
    {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < 4; ++i) {
            value = (value << 8) | frame.m_Data[first + i];
        }
        return static_cast<std::int32_t>(value);
    }
    static std::int16_t BigEndian16(Hardware::CanMessage const& frame, unsigned first)
    {
        return static_cast<std::int16_t>((frame.m_Data[first] << 8) | frame.m_Data[first + 1]);
    }

private:
    static std::uint8_t Hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
    static std::uint8_t Lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

    Hardware::CanMessage AnswerOf(int id, Module const& m) const
    {
        Hardware::CanMessage::Data data{};
        data[0] = m.errorByte;
        if (m.isAxis) {
            auto const raw = static_cast<std::uint32_t>(m.position);
            data[1] = static_cast<std::uint8_t>(raw >> 24);
            data[2] = static_cast<std::uint8_t>(raw >> 16);
            data[3] = static_cast<std::uint8_t>(raw >> 8);
            data[4] = static_cast<std::uint8_t>(raw);
            data[5] = m.statusInHighByte ? 0x80 : Hi(m.current);
            data[6] = Lo(m.current);
            data[7] =
                static_cast<std::uint8_t>((m.referenced ? 0x80 : 0) | (m.aligned ? 0x40 : 0) | (m.ready ? 0x10 : 0));
        } else {
            data[7] = m.inputs;
        }
        return Hardware::CanMessage(Hardware::CanId(id + 1), 8, data, m_Clock.Now() - m.answerAge);
    }

    void OnFrame(Hardware::CanMessage const& frame)
    {
        std::vector<Hardware::CanMessage> answers;
        {
            std::lock_guard<std::mutex> const lock(m_Lock);
            m_Frames.push_back(frame);
            auto const found = m_Modules.find(frame.m_Id.Id());
            if (found == m_Modules.end() || frame.m_Length == 0) {
                return;
            }
            Module& m = found->second;
            auto const& d = frame.m_Data;
            bool setPoint = false;
            switch (d[0]) {
            case 0x14:
                setPoint = true;
                m.outputs = d[7];
                if (m.isAxis) {
                    m.velocityByte = d[1];
                    if ((m.errorByte & ERROR_MOTOR_NOT_ENABLED) == 0) { // a motor without power stays
                        m.position = BigEndian32(frame, 2);
                    }
                }
                break;
            case 0x25:
                setPoint = true;
                m.velocity = BigEndian16(frame, 1);
                break;
            case 0x16:
                setPoint = true;
                ++m.torqueFrames;
                break;
            case 0x01:
                Command(m, d[1]);
                break;
            default:
                break;
            }
            if (setPoint && m.answering) {
                ++m.answers;
                answers.push_back(AnswerOf(frame.m_Id.Id(), m));
            }
        }
        for (auto const& answer : answers) {
            m_Bus.Deliver(answer);
        }
    }

    static void Command(Module& m, std::uint8_t code)
    {
        ++m.commands[code];
        switch (code) {
        case 0x06: // reset error: errors gone, the motor stays off
            m.errorByte = ERROR_MOTOR_NOT_ENABLED;
            break;
        case 0x08: // set position to zero
            m.position = 0;
            m.referenced = true;
            break;
        case 0x09:
            m.errorByte = static_cast<std::uint8_t>(m.errorByte & ~ERROR_MOTOR_NOT_ENABLED);
            break;
        case 0x0A:
            m.errorByte = static_cast<std::uint8_t>(m.errorByte | ERROR_MOTOR_NOT_ENABLED);
            break;
        case 0x0B:
            m.referenced = true;
            break;
        case 0x0C:
            m.aligned = true;
            break;
        default: // ping, restart
            break;
        }
    }

    Hardware::CANInterfaceSimulation& m_Bus;
    FakeClock& m_Clock;
    Hardware::CANInterfaceSimulation::PeerId m_PeerId = 0;
    std::mutex m_Lock;
    std::map<int, Module> m_Modules;
    std::vector<Hardware::CanMessage> m_Frames;
};

} // namespace Corvane::Test
