#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "display/DisplayServices.h"
#include "display/EdipCommands.h"
#include "display/EdipReplyReader.h"
#include "foundation/RobotState.h"

namespace Corvane {

// The serial graphic touch display: a start-up screen, a status line with
// an alive sign, three pages of touch keys (enable, joint jogging, program)
// and the override bar graph. Touches become jog values of the six joints
// and command codes of the main loop. An alternative to the pendant with the
// same use: Connect once, then every pass SetValues, update and GetCommand.
//
// Every frame costs 2.5 ms of sleeping (the display's pace); reads never
// wait.
class DisplayEDIP {
public:
    static constexpr char const* DEFAULT_PORT = "/dev/ttyO1";
    static constexpr std::chrono::microseconds BEFORE_FRAME{500};
    static constexpr std::chrono::microseconds AFTER_FRAME{2000};
    static constexpr int STARTUP_PASSES = 30;

    // Pages.
    static constexpr int PAGE_ENABLE = 0;
    static constexpr int PAGE_JOG = 1;
    static constexpr int PAGE_PROGRAM = 3;

    explicit DisplayEDIP(std::string port = DEFAULT_PORT, Display::DisplayServices services = {});
    virtual ~DisplayEDIP();

    DisplayEDIP(DisplayEDIP const&) = delete;
    DisplayEDIP& operator=(DisplayEDIP const&) = delete;

    void Connect();
    void update();
    void SetValues(DataTypes::RobotState const& state);
    int GetCommand();
    void SetOverride(int value);
    void SetActiveJoint(int joint);

    void clearDisplay();
    void initGeneral();
    void initEnable();
    void initJogJoint();
    void initProgram();
    void sendStartUpMessage();
    // The status line at its fixed place (64, 3); the arguments are unused.
    void sendStatus(int x, int y);
    void sendAliveSign(int x, int y);
    void sendDouble(float value, int x, int y);
    void convertDtoC(float value, unsigned char* out);
    void SendData(unsigned char const* data, int n);
    int readBuffer();
    int open_port();

    bool m_PortOpen = false;
    int m_FileDescriptor = -1;
    float m_JogValues[6] = {};
    int m_Override = 40;
    int m_Command = 0;
    int m_CommandValue = 0;
    std::string m_StatusText = "NC";
    int m_JointCount = 6;
    float m_JointValues[6] = {};
    int m_SelectedJoint = 0;
    int m_Page = PAGE_ENABLE;
    std::pair<int, int> m_ValuePositions[6] = {};
    int m_AlivePhase = 0;
    int m_StartupCountdown = 20;
    // Set while a sequence of frames goes out; update waits for it.
    std::atomic<int> m_Busy{0};

private:
    void Send(Display::EdipCommands::Data const& data);
    // Clears the screen and builds a page with its menu, bar graph and keys.
    void ShowPage(int page);
    // A touch key's code: page change, command or jog key.
    void TouchKey(std::uint8_t code);

    std::string m_Port;
    Display::DisplayServices m_Services;
    Display::EdipReplyReader m_Replies;
};

} // namespace Corvane
