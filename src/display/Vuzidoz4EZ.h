#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "display/DisplayServices.h"
#include "display/PendantFrame.h"
#include "display/PendantPacketReader.h"
#include "foundation/FilterAverage.h"
#include "foundation/RobotState.h"

namespace Corvane {

// The operator pendant on its serial line (115200 baud): a display with
// joysticks and keys. Every whole packet the pendant sends is answered by
// one frame: the operator message due, else a new program file name, else
// the position frame. The joysticks become nine jog values and the keys the
// main loop's command codes.
//
// Only the main loop's thread uses the object. The port never blocks: a pass
// reads what has arrived and writes at most one frame.
class Vuzidoz4EZ {
public:
    // Joystick dead band (the robot file's JogBias); set by the start-up
    // code before the main loop runs.
    inline static int jogBias = 30;

    static constexpr int PROBE_ATTEMPTS = 50;
    static constexpr std::chrono::milliseconds PROBE_PAUSE{20};
    static constexpr std::chrono::milliseconds PORT_PAUSE{100};
    // A pendant that has sent no whole packet for this long jogs nothing.
    static constexpr std::chrono::milliseconds SILENCE_TIMEOUT{500};

    Vuzidoz4EZ();
    explicit Vuzidoz4EZ(Display::DisplayServices services);
    virtual ~Vuzidoz4EZ();

    Vuzidoz4EZ(Vuzidoz4EZ const&) = delete;
    Vuzidoz4EZ& operator=(Vuzidoz4EZ const&) = delete;

    // Opens and probes `port`, else (or when it is empty) the first of the
    // candidate ports that answers. Without an answer the pendant stays out
    // of service. Without `detect` (a simulated controller) only `port` is
    // tried, and only when it exists: a missing one says once, at INFO,
    // that the pendant is off, and no other serial port is touched.
    void Connect(std::string port, bool detect = true);
    // One main-loop pass: reads what arrived, takes the packets in it and
    // answers with one frame.
    void update();
    // What the next position frame shows.
    void SetValues(DataTypes::RobotState const& state);
    // The pending command code (0: none), cleared. m_CommandParameter and
    // m_CommandValue belong to it.
    int GetCommand();
    void ResetJogValues();

    bool m_Connected = false;
    int m_Fd = -1;
    // Percent, -50..50: 0-5 robot axes, 6-8 external axes.
    float m_JogValues[9] = {};
    int m_Override = 0;
    int m_Command = 0;
    int m_CommandParameter = 0;
    int m_CommandValue = 0;
    float m_AxisValues[9] = {};
    std::uint32_t m_AxisErrors[9] = {};
    int m_AxisTemperatures[9] = {};
    bool m_AllReferenced = false;
    int m_ReferencedMask = 0;
    int m_SupplyVoltage = 0;
    int m_CurrentTotal = 0;
    DataTypes::FilterAverage m_SupplyFilter{5};
    DataTypes::FilterAverage m_CurrentFilter{1};
    int m_JogMode = 0;
    float m_ModeSevenValues[4] = {};
    std::uint32_t m_ModeSevenErrors[4] = {};
    int m_ModeSevenTemperatures[4] = {};
    int m_KinematicState = 0;
    std::string m_ErrorText;
    // 0 (unused), program state (0 stopped, 1 running, 2 paused), current
    // command index, number of commands.
    int m_ProgramInfo[4] = {};
    // Blank-padded, no terminator.
    char m_ProgramName[20] = {};
    // Inputs and outputs 20-27, 30-37, 40-47 as bit masks.
    int m_InputBits[3] = {};
    int m_OutputBits[3] = {};
    bool m_DigitalInputs[64] = {};
    bool m_DigitalOutputs[64] = {};
    bool m_MessagePending = false;
    std::string m_Message;
    bool m_FilenamePending = false;
    std::string m_Filename;

private:
    int open_port(std::string const& path);
    int detect_port();
    // Reads one byte after another until a packet start shows; the start
    // is kept for the packet reader.
    bool Probe(int fd);
    // Reads what has arrived; true when nothing came.
    bool ReadAvailable();
    // Takes one packet's jog values and key; true when the key set a
    // command.
    bool Apply(Display::PendantPacket const& packet);
    void SendPosition();
    void SendMessage();
    void SendFilename();
    void Write(std::size_t size);
    void ClosePort();

    Display::DisplayServices m_Services;
    Display::PendantPacketReader m_Reader;
    std::chrono::steady_clock::time_point m_LastPacket{};
    std::array<std::uint8_t, Display::PendantFrame::POSITION_SIZE> m_Frame{};
};

} // namespace Corvane
