/*
 * Turns the controller's writes into drive behaviour through overridden hooks of the node
 * emulator: a write to 0x6040 runs the state machine, each SYNC moves the emulated motor, and a
 * read of 0x6041 builds the status word from the current state. Position, velocity, modes and
 * set-points live in the object dictionary, while the state, the homing phase and the test's
 * switches are members. Test-side calls that touch those members take the node's lock. Homing
 * spans several hooks: a control word starts it, SYNCs count it down and the status word reports
 * the result.
 */
#pragma once

#include <cstdint>
#include <string>

#include "hardware/canopen/support/CanOpenNodeEmulator.h"

namespace Corvane::Test {

// A servo drive after the drive profile: the device control state machine
// driven by the control word (0x6040), the status word it reports (0x6041),
// the modes of operation (0x6060/0x6061) with a drive that reaches its
// set-point at the SYNC after it was given, homing, faults with their
// emergency frames. Before the controller maps anything, TPDO1 carries only
// the status word and the mode display (3 bytes, on every SYNC), as a drive
// fresh from the factory does.
class Cia402DriveEmulator : public CanOpenNodeEmulator {
public:
    // No control word leads into or out of NotReadyToSwitchOn and FaultReactionActive; a test
    // enters them with ForceState.
    enum class State {
        NotReadyToSwitchOn,
        SwitchOnDisabled,
        ReadyToSwitchOn,
        SwitchedOn,
        OperationEnabled,
        QuickStopActive,
        FaultReactionActive,
        Fault,
    };

    Cia402DriveEmulator(Hardware::CANInterfaceSimulation& bus, std::uint8_t node, Clock clock,
                        std::string name = "DRV-42", std::string version = "FW-2.3")
        : CanOpenNodeEmulator(bus, node, std::move(clock))
    {
        // The low word 0x0192 is 402 in decimal, the number of the drive profile.
        m_DeviceType = 0x00020192;
        AddCommunicationObjects();
        SetIdentity(name, version);
        AddObject(0x1016, 0, 1, false, 1);
        AddObject(0x1016, 1, 4, true);
        // Starts at 1, so a lost heartbeat puts the drive in fault unless the controller writes
        // another option.
        AddObject(0x6007, 0, 2, true, 1);
        AddObject(0x2039, 1, 4, false);
        AddObject(0x2039, 2, 4, false);
        AddObject(0x2039, 3, 4, false);
        AddObject(0x2039, 4, 4, false);
        AddObject(0x3202, 0, 4, true);
        AddObject(0x3243, 1, 4, true);
        AddObject(0x3701, 0, 2, true, 0xFFFF);
        AddObject(0x4014, 1, 4, false, 24000);
        AddObject(0x4014, 3, 4, false, 250);
        AddObject(0x6040, 0, 2, true);
        AddObject(0x6041, 0, 2, false);
        AddObject(0x6060, 0, 1, true);
        AddObject(0x6061, 0, 1, false);
        AddObject(0x6064, 0, 4, false);
        AddObject(0x606C, 0, 4, false);
        AddObject(0x607A, 0, 4, true);
        AddObject(0x607C, 0, 4, true);
        AddObject(0x607D, 1, 4, true);
        AddObject(0x607D, 2, 4, true);
        AddObject(0x6082, 0, 4, true);
        AddObject(0x6098, 0, 1, true);
        AddObject(0x60A9, 0, 4, true);
        AddObject(0x60C1, 1, 4, true);
        AddObject(0x60C2, 1, 1, true);
        AddObject(0x60C2, 2, 1, true);
        AddObject(0x60C4, 6, 1, true);
        AddObject(0x60FF, 0, 4, true);
        // A mapping entry packs index, subindex and length in bits: 0x60410010 is 0x6041:0 with 16
        // bits and 0x60610008 is 0x6061:0 with 8, together 3 bytes.
        DefaultPdo(0x1800, 1, {0x60410010, 0x60610008});
        DefaultPdo(0x1400, 255, {0x60400010});
        // Comes last, when the objects and default PDOs exist. Virtual calls made from this
        // constructor body already reach this class's overrides.
        Reboot();
    }

    State DriveState() const
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return m_State;
    }
    // The status word the drive reports now.
    std::uint16_t Status() const
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return StatusWord();
    }
    // The dictionary holds unsigned 32-bit values, so the cast restores the sign: 0xFFFFFFFF reads
    // as -1.
    std::int32_t Position() const { return static_cast<std::int32_t>(Value(0x6064, 0)); }
    std::int32_t Velocity() const { return static_cast<std::int32_t>(Value(0x606C, 0)); }
    void SetPosition(std::int32_t counts) { SetValue(0x6064, 0, static_cast<std::uint32_t>(counts)); }
    // Bits of the status word the test chooses on top of the state (e.g.
    // 0x2000 following error).
    void SetExtraStatusBits(std::uint16_t bits)
    {
        // The bits are ORed into the status word, so they can set a bit but not clear one. They
        // stay until the next call, even across a reset.
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_ExtraBits = bits;
    }

    // Homing methods other than 35 (and 37) finish this many SYNCs after
    // the start; FailHoming makes the running or next homing fail.
    void SetHomingSyncs(unsigned syncs)
    {
        // The count is compared after it is incremented, so 0 and 1 both finish at the first SYNC.
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_HomingSyncs = syncs;
    }
    // The failure stays armed for later homings until OnReset clears it. The argument selects the
    // reported bits: 0x2000 while the motor still moves, 0x2400 when it stands.
    void FailHoming(bool motorStillMoving)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_HomingFails = true;
        m_HomingFailMoving = motorStillMoving;
    }

    // A drive that does not take "enable operation": it stays switched on.
    void RefuseEnableOperation(bool refuse)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_RefuseEnable = refuse;
    }
    // The drive changes its state by itself (a local event); the controller
    // learns it only from the next status word.
    void ForceState(State state)
    {
        // Bypasses Go, so no transition is counted, and the last control word and the homing phase
        // stay as they were.
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_State = state;
    }

    // A drive fault: fault state, error register and field, EMCY frame.
    void InjectFault(std::uint16_t code, std::uint8_t errorRegister, std::uint8_t manufacturer = 0)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        // Set before the emergency goes out, so whoever reacts to that frame already finds the
        // fault in the status word.
        m_State = State::Fault;
        SendEmergency(code, errorRegister, manufacturer);
    }

    // How many times the drive went through each transition number of the
    // state machine (index = transition number, 0 unused).
    unsigned Transitions(int number) const
    {
        // Numbers outside 0 to 16 give 0. Transitions 1, 13 and 14 also stay at 0, because boot
        // and faults set the state directly. A reset does not clear the counts.
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return number >= 0 && number < 17 ? m_Transitions[number] : 0;
    }

protected:
    // The abort connection option: 1 a fault (heartbeat error 0x8130), 2
    // disable voltage, 3 quick stop.
    void OnHeartbeatLost() override
    {
        switch (Read(0x6007, 0)) {
        case 1:
            m_State = State::Fault;
            SendEmergency(0x8130, 0x11, 0);
            break;
        case 2:
            m_State = State::SwitchOnDisabled;
            break;
        case 3:
            m_State = State::QuickStopActive;
            break;
        default:
            break;
        }
    }

    std::uint32_t OnRead(std::uint16_t index, std::uint8_t sub) override
    {
        // Computed at each read, so the reported status follows state changes that no write
        // caused, such as a fault or a finished homing.
        if (index == 0x6041) {
            return StatusWord();
        }
        return Read(index, sub);
    }

    // An empty result accepts the write, an abort code refuses it. The mode is a signed byte,
    // hence the cast; mode 2, for example, is refused.
    std::optional<std::uint32_t> CheckWrite(std::uint16_t index, std::uint8_t, std::uint32_t value) override
    {
        if (index == 0x6060) {
            auto const mode = static_cast<std::int8_t>(value);
            bool const known = mode == 1 || mode == 3 || mode == 6 || mode == 7 || mode == 8 || mode == 9;
            return known ? std::optional<std::uint32_t>{} : ABORT_VALUE_RANGE;
        }
        return {};
    }

    void OnWrite(std::uint16_t index, std::uint8_t sub) override
    {
        // Values are read back from the dictionary here, so the hook relies on the write having
        // been stored before it is called.
        if (index == 0x6040) {
            ControlWord(static_cast<std::uint16_t>(Read(0x6040, 0)));
        } else if (index == 0x6060) {
            // The mode display follows at once. Any write of the mode, even of the same one, also
            // forgets an earlier homing result.
            Write(0x6061, 0, Read(0x6060, 0));
            m_Homing = HomingPhase::NotStarted;
        } else if (index == 0x60C4 && sub == 6 && Read(0x60C4, 6) != 0) {
            // A non-zero value stops position following in mode 7 until a new set-point arrives in
            // 0x60C1.
            m_IpBuffer = false;
        } else if (index == 0x60C1) {
            m_IpBuffer = true;
        }
    }

    void OnSync() override
    {
        // Without operation enabled the motor stands: velocity reads 0 and the position keeps its
        // last value.
        if (m_State != State::OperationEnabled) {
            Write(0x606C, 0, 0);
            return;
        }
        std::uint16_t const control = static_cast<std::uint16_t>(Read(0x6040, 0));
        bool const halt = (control & 0x100) != 0;
        switch (static_cast<std::int8_t>(Read(0x6061, 0))) {
        case 7: // interpolated position: follows 0x60C1:1 while enabled by bit 4
            if ((control & 0x10) != 0 && !halt && m_IpBuffer) {
                Write(0x6064, 0, Read(0x60C1, 1));
            }
            break;
        case 8:
            Write(0x6064, 0, Read(0x607A, 0));
            break;
        case 3:
        case 9: {
            auto const velocity = halt ? 0 : static_cast<std::int32_t>(Read(0x60FF, 0));
            Write(0x606C, 0, static_cast<std::uint32_t>(velocity));
            // Each SYNC adds a fiftieth of the velocity: 1000 moves the position by 20 counts. The
            // division truncates toward zero, so values between -49 and 49 do not move it.
            Write(0x6064, 0, static_cast<std::uint32_t>(static_cast<std::int32_t>(Read(0x6064, 0)) + velocity / 50));
            break;
        }
        case 6:
            // The failure is tested first, so a homing already under way fails at the next SYNC.
            // Otherwise, with the default of 10, the tenth SYNC finishes it.
            if (m_Homing == HomingPhase::Running && m_HomingFails) {
                m_Homing = HomingPhase::Failed;
            } else if (m_Homing == HomingPhase::Running && ++m_HomingSyncCount >= m_HomingSyncs) {
                FinishHoming();
            }
            break;
        default:
            break;
        }
    }

    void OnReset() override
    {
        // With the last control word at 0, the first one with bit 7 or bit 4 set counts as a
        // rising edge again.
        m_State = State::SwitchOnDisabled; // transition 1 follows the boot at once
        m_LastControl = 0;
        m_Homing = HomingPhase::NotStarted;
        m_IpBuffer = false;
        m_HomingFails = false;
    }

private:
    // Attained and Failed last until the next start, a write of the mode or a reset.
    enum class HomingPhase { NotStarted, Running, Attained, Failed };

    // Combines the state's base pattern, the remote bit, the bits of the displayed mode and the
    // test's extra bits. Operation enabled with homing attained gives 0x0037 | 0x0200 | 0x1400 =
    // 0x1637.
    std::uint16_t StatusWord() const
    {
        std::uint16_t word = 0;
        switch (m_State) {
        case State::NotReadyToSwitchOn:
            word = 0x0000;
            break;
        case State::SwitchOnDisabled:
            word = 0x0040;
            break;
        case State::ReadyToSwitchOn:
            word = 0x0031;
            break;
        case State::SwitchedOn:
            word = 0x0033;
            break;
        case State::OperationEnabled:
            word = 0x0037;
            break;
        case State::QuickStopActive:
            word = 0x0017;
            break;
        case State::FaultReactionActive:
            word = 0x001F;
            break;
        case State::Fault:
            word = 0x0018;
            break;
        }
        word |= 0x0200; // remote
        std::uint16_t const control = static_cast<std::uint16_t>(Read(0x6040, 0));
        switch (static_cast<std::int8_t>(Read(0x6061, 0))) {
        case 6:
            // A running homing adds no bit, so the controller sees 0x0400 disappear at the start
            // and 0x1400 appear on success.
            if (m_Homing == HomingPhase::NotStarted) {
                word |= 0x0400;
            } else if (m_Homing == HomingPhase::Attained) {
                word |= 0x1400;
            } else if (m_Homing == HomingPhase::Failed) {
                word |= m_HomingFailMoving ? 0x2000 : 0x2400;
            }
            break;
        case 7:
            if (m_State == State::OperationEnabled && (control & 0x10) != 0) {
                word |= 0x1000; // interpolation active
            }
            break;
        default:
            break;
        }
        return word | m_ExtraBits;
    }

    // Used for changes caused by a control word, so that Transitions can report them.
    void Go(State next, int transition)
    {
        m_State = next;
        ++m_Transitions[transition];
    }

    void ControlWord(std::uint16_t control)
    {
        // Both edges compare with the previous control word, so they must be computed before
        // m_LastControl is overwritten.
        bool const faultReset = (control & 0x80) != 0 && (m_LastControl & 0x80) == 0;
        bool const newSetPoint = (control & 0x10) != 0 && (m_LastControl & 0x10) == 0;
        m_LastControl = control;
        // The masks ignore bits that do not matter to a command: 0x1F & 0x8F is 0x0F, so it still
        // means enable with bit 4 set. At most one of the five commands matches, and none does
        // while bit 7 is set.
        bool const disableVoltage = (control & 0x82) == 0x00;
        bool const quickStop = (control & 0x86) == 0x02;
        bool const shutdown = (control & 0x87) == 0x06;
        bool const switchOn = (control & 0x8F) == 0x07;
        bool const enable = (control & 0x8F) == 0x0F;
        switch (m_State) {
        case State::Fault:
            // Needs a rising bit 7: if the controller keeps 0x80 set, a second fault stays until
            // the bit has been dropped and raised again.
            if (faultReset) {
                Go(State::SwitchOnDisabled, 15);
            }
            break;
        case State::SwitchOnDisabled:
            if (shutdown) {
                Go(State::ReadyToSwitchOn, 2);
            }
            break;
        case State::ReadyToSwitchOn:
            if (disableVoltage || quickStop) {
                Go(State::SwitchOnDisabled, 7);
            } else if (switchOn) {
                Go(State::SwitchedOn, 3);
            } else if (enable) {
                // One control word 0x0F passes through both steps, and both are counted. A drive
                // that refuses to enable stops after the first.
                Go(State::SwitchedOn, 3);
                if (!m_RefuseEnable) {
                    Go(State::OperationEnabled, 4);
                }
            }
            break;
        case State::SwitchedOn:
            if (disableVoltage || quickStop) {
                Go(State::SwitchOnDisabled, 10);
            } else if (shutdown) {
                Go(State::ReadyToSwitchOn, 6);
            } else if (enable && !m_RefuseEnable) {
                Go(State::OperationEnabled, 4);
            }
            break;
        case State::OperationEnabled:
            if (disableVoltage) {
                Go(State::SwitchOnDisabled, 9);
            } else if (quickStop) {
                Go(State::QuickStopActive, 11);
            } else if (shutdown) {
                Go(State::ReadyToSwitchOn, 8);
            } else if (switchOn) {
                Go(State::SwitchedOn, 5);
            } else if (newSetPoint) {
                // Reached only if the drive was enabled before this control word. Sending 0x1F
                // while switched on enables without starting, and bit 4 must then fall and rise
                // again.
                StartOperation();
            }
            break;
        case State::QuickStopActive:
            if (disableVoltage) {
                Go(State::SwitchOnDisabled, 12);
            } else if (enable) {
                Go(State::OperationEnabled, 16);
            }
            break;
        default:
            break;
        }
    }

    // Bit 4 rising in operation enabled: homing start, or a new set-point in
    // profile position (reached at once).
    void StartOperation()
    {
        auto const mode = static_cast<std::int8_t>(Read(0x6061, 0));
        if (mode == 1) {
            Write(0x6064, 0, Read(0x607A, 0));
        } else if (mode == 6) {
            m_HomingSyncCount = 0;
            auto const method = static_cast<std::int8_t>(Read(0x6098, 0));
            // Checked before the method, so an armed failure also applies to methods 35 and 37,
            // which otherwise finish within this write.
            if (m_HomingFails) {
                m_Homing = HomingPhase::Failed;
            } else if (method == 35 || method == 37) {
                FinishHoming();
            } else {
                m_Homing = HomingPhase::Running;
            }
        }
    }

    void FinishHoming()
    {
        m_Homing = HomingPhase::Attained;
        // The home offset becomes the actual position: with 500 in 0x607C the drive reports 500
        // after homing.
        Write(0x6064, 0, Read(0x607C, 0));
    }

    State m_State = State::NotReadyToSwitchOn;
    std::uint16_t m_LastControl = 0;
    std::uint16_t m_ExtraBits = 0;
    HomingPhase m_Homing = HomingPhase::NotStarted;
    unsigned m_HomingSyncs = 10;
    unsigned m_HomingSyncCount = 0;
    bool m_HomingFails = false;
    bool m_HomingFailMoving = false;
    bool m_RefuseEnable = false;
    bool m_IpBuffer = false;
    // One entry for each transition number from 0 to 16; Transitions checks its argument against
    // this size.
    unsigned m_Transitions[17] = {};
};

} // namespace Corvane::Test
