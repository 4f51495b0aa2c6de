/*
 * Drives a serial touch display: it sets up the port, sends the command frames that build each
 * page and polls the display for touches. Connect opens the port and shows the start-up text; each
 * update then counts down the start-up passes or, after them, reads touches and redraws the
 * changing parts. Touches end up in m_JogValues, m_Command and m_Override, where the caller
 * collects them. Commands go out through Send, which adds the frame and the pauses; only the
 * buffer request in readBuffer is written directly. While m_PortOpen is false nothing is written.
 */
#include "display/DisplayEDIP.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "foundation/Log.h"
#include "foundation/Version.h"

namespace Corvane {

namespace {

namespace Cmd = Display::EdipCommands;

constexpr int ALIVE_PHASES = 8;
constexpr std::size_t STATUS_TEXT_MAX = 33;
constexpr std::size_t VERSION_TEXT_MAX = 11;
constexpr std::size_t REPLY_MAX = 128;
constexpr float JOG_VALUE = 100.0F;

// The command codes of the main loop the touch keys give.
enum Code : int {
    START_PROGRAM = 2,
    PAUSE_PROGRAM = 3,
    STOP_PROGRAM = 4,
    RESET = 10,
    RESET_AND_ENABLE = 11,
    SET_JOINTS_TO_ZERO = 13,
    OVERRIDE = 33,
};

// Places of the six joint values in joint order: A1 to A3 at x 36 and A4 to A6 at x 94, each
// beside its key.
constexpr std::pair<int, int> JOG_VALUE_POSITIONS[6] = {{36, 23}, {36, 42}, {36, 61}, {94, 23}, {94, 42}, {94, 61}};

// Keeps only the low eight bits, so 256 would become 0. The bar graph callers clamp to 0 to 100
// first for this reason.
std::uint8_t Byte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Sets the flag for the lifetime of the object.
class BusyScope {
public:
    // The flag is not a counter: an inner scope would clear it while the outer one still runs.
    // Methods that hold a scope must therefore not call one another.
    explicit BusyScope(std::atomic<int>& busy) : m_Busy(busy) { m_Busy.store(1); }
    ~BusyScope() { m_Busy.store(0); }
    BusyScope(BusyScope const&) = delete;
    BusyScope& operator=(BusyScope const&) = delete;

private:
    std::atomic<int>& m_Busy;
};

} // namespace

// WithDefaults guarantees a sleep function, so Send can call it unchecked. The port stays closed
// until Connect.
DisplayEDIP::DisplayEDIP(std::string port, Display::DisplayServices services)
    : m_Port(std::move(port)), m_Services(services.WithDefaults())
{
}

DisplayEDIP::~DisplayEDIP()
{
    if (m_FileDescriptor >= 0) {
        ::close(m_FileDescriptor);
    }
}

// Returns the descriptor, or -1 after logging the reason. It sets m_PortOpen only once everything
// has succeeded and does not clear it on failure, so Connect drops the flag before calling.
int DisplayEDIP::open_port()
{
    BusyScope const busy(m_Busy);
    std::error_code error;
    if (!std::filesystem::exists(m_Port, error)) {
        Log::instance().addInternal(Logging::WARN, "Display: Port %s does not exist", m_Port);
        return -1;
    }
    // O_NONBLOCK keeps open from waiting for a carrier signal. The fcntl call below clears it
    // again, so that writes wait for room in the output queue.
    int const fd = ::open(m_Port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tty{};
    if (fd < 0 || ::fcntl(fd, F_SETFL, 0) != 0 || ::tcgetattr(fd, &tty) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        Log::instance().addInternal(Logging::ERROR, "Display: unable to open %s", m_Port);
        return -1;
    }
    ::cfsetispeed(&tty, B115200);
    ::cfsetospeed(&tty, B115200);
    // Eight data bits, no parity, one stop bit.
    tty.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE);
    tty.c_cflag |= CS8;
    tty.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
    // Frames are binary. With IXON on, a received 0x11 or 0x13 would be taken as flow control and
    // not reach read.
    tty.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Output processing can turn 0x0A into two bytes, and each frame carries a 0x0A before its
    // last byte.
    tty.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // With both at zero, read returns at once with whatever has arrived, even nothing, so polling
    // does not hold up a pass.
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tty) != 0) {
        ::close(fd);
        Log::instance().addInternal(Logging::ERROR, "Display: unable to open %s", m_Port);
        return -1;
    }
    m_PortOpen = true;
    Log::instance().addInternal(Logging::INFO, "Display: Successfully connected to %s", m_Port);
    return fd;
}

// May be called again to reconnect. The old descriptor is closed first, and a failed open leaves
// the port marked closed. Jog values and a pending command are dropped so that nothing from before
// the reconnect takes effect; m_Override is kept and shown when start-up ends.
void DisplayEDIP::Connect()
{
    Log::addInfo("Display: Connecting...");
    if (m_FileDescriptor >= 0) {
        ::close(m_FileDescriptor);
        m_PortOpen = false;
    }
    m_FileDescriptor = open_port();
    m_JointCount = 6;
    std::fill(std::begin(m_JogValues), std::end(m_JogValues), 0.0F);
    m_Command = 0;
    m_AlivePhase = 0;
    m_StartupCountdown = STARTUP_PASSES;
    if (m_PortOpen) {
        clearDisplay();
        for (Cmd::Data const& setting : Cmd::ConnectSettings()) {
            Send(setting);
        }
    }
    sendStartUpMessage();
}

// A negative count is taken as zero, which still sends a frame, one without data bytes.
void DisplayEDIP::SendData(unsigned char const* data, int n) { Send(Cmd::Data(data, data + std::max(n, 0))); }

// The pause before the frame is taken even when the port is closed; the longer one after it
// follows only a complete write.
void DisplayEDIP::Send(Cmd::Data const& data)
{
    m_Services.sleep(BEFORE_FRAME);
    if (!m_PortOpen) {
        return;
    }
    Cmd::Data const frame = Cmd::Frame(data);
    ssize_t const written = ::write(m_FileDescriptor, frame.data(), frame.size());
    if (written == static_cast<ssize_t>(frame.size())) {
        m_Services.sleep(AFTER_FRAME);
    }
}

void DisplayEDIP::clearDisplay()
{
    // The touch areas go along with the picture, so the keys of the last page do not stay active
    // under the next one.
    for (Cmd::Data const& step : {Cmd::TerminalOff(), Cmd::RemoveTouchAreas(), Cmd::ClearScreen()}) {
        if (!m_PortOpen) {
            return;
        }
        Send(step);
    }
}

// Builds what all pages share: the bar graph and the menu keys. The group command goes out ahead
// of the keys meant for it; initJogJoint does the same with group 2 for the joints and group 0 for
// the jog keys.
void DisplayEDIP::initGeneral()
{
    BusyScope const busy(m_Busy);
    std::vector<Cmd::Data> steps{Cmd::BarGraphDefinition(), Cmd::BarGraphInput(), Cmd::KeyGroup(1)};
    for (Cmd::Key const& key : Cmd::MENU_KEYS) {
        steps.push_back(Cmd::SwitchKey(key));
    }
    for (Cmd::Data const& step : steps) {
        if (!m_PortOpen) {
            return;
        }
        Send(step);
    }
}

void DisplayEDIP::initEnable()
{
    BusyScope const busy(m_Busy);
    for (Cmd::Key const& key : Cmd::ENABLE_KEYS) {
        if (!m_PortOpen) {
            return;
        }
        Send(Cmd::PushKey(key));
    }
}

void DisplayEDIP::initJogJoint()
{
    BusyScope const busy(m_Busy);
    // update reads these positions when it draws the joint values; before the first jog page they
    // are all (0, 0).
    std::copy(std::begin(JOG_VALUE_POSITIONS), std::end(JOG_VALUE_POSITIONS), m_ValuePositions);
    std::vector<Cmd::Data> steps{Cmd::KeyGroup(2)};
    for (Cmd::Key const& key : Cmd::JOINT_KEYS) {
        steps.push_back(Cmd::SwitchKey(key));
    }
    steps.push_back(Cmd::KeyGroup(0));
    for (Cmd::Key const& key : Cmd::JOG_KEYS) {
        steps.push_back(Cmd::PushKey(key));
    }
    // The first joint's key shows selected.
    steps.push_back(Cmd::SelectKey(Cmd::JOINT_KEYS[0].down));
    for (Cmd::Data const& step : steps) {
        if (!m_PortOpen) {
            return;
        }
        Send(step);
    }
}

void DisplayEDIP::initProgram()
{
    BusyScope const busy(m_Busy);
    for (Cmd::Key const& key : Cmd::PROGRAM_KEYS) {
        if (!m_PortOpen) {
            return;
        }
        Send(Cmd::PushKey(key));
    }
}

void DisplayEDIP::sendStartUpMessage()
{
    BusyScope const busy(m_Busy);
    if (m_PortOpen) {
        Send(Cmd::CentredText(78, 32, "Brenmoor Robotics"));
    }
    if (m_PortOpen) {
        Send(Cmd::CentredText(78, 48, "Pelmark"));
    }
    m_Services.sleep(std::chrono::milliseconds(1));
    // Kept in a named string because the view below points into it. Longer versions are cut to 11
    // characters: "1.2.3-build45" shows as "1.2.3-build".
    std::string const version = Version::GetSoftwareVersion();
    if (m_PortOpen) {
        Send(Cmd::CentredText(80, 64, std::string_view(version).substr(0, VERSION_TEXT_MAX)));
    }
}

void DisplayEDIP::sendStatus(int, int)
{
    BusyScope const busy(m_Busy);
    if (m_PortOpen) {
        Send(Cmd::CentredText(64, 3, std::string_view(m_StatusText).substr(0, STATUS_TEXT_MAX)));
    }
}

// Draws a turning stroke. Only phases 0, 2, 4 and 6 send a frame, so the sign changes with every
// second update and a full turn takes eight.
void DisplayEDIP::sendAliveSign(int x, int y)
{
    char const* text = nullptr;
    switch (m_AlivePhase) {
    case 0:
        text = "\x5C\x7C";
        break;
    case 2:
        text = "/";
        break;
    case 4:
        text = "-";
        break;
    case 6:
        text = "\x5C\x5C";
        break;
    default:
        return;
    }
    // Two text bytes (a one-character text and its zero) and the end zero.
    Cmd::Data data = Cmd::CentredText(Byte(x), Byte(y), text);
    // "/" gives five command bytes, the character and the end zero, seven in all, and gets one
    // more zero. The texts of phases 0 and 6 have two characters and already make eight, so the
    // frames are equally long.
    if (data.size() < 8) {
        data.insert(data.end() - 1, 0);
    }
    Send(data);
}

// Writes exactly six characters and no end zero; out must have room for them.
void DisplayEDIP::convertDtoC(float value, unsigned char* out)
{
    std::array<char, 6> const text = Cmd::NumberText(value);
    std::copy(text.begin(), text.end(), out);
}

void DisplayEDIP::sendDouble(float value, int x, int y)
{
    std::array<char, 6> const text = Cmd::NumberText(value);
    Send(Cmd::CentredText(Byte(x), Byte(y), std::string_view(text.data(), text.size())));
}

// Jog values are cleared and the page is stored even with the port closed, so a page change ends a
// jog in either case. The screen is cleared before the shared parts and the page's own keys are
// sent. An unknown page number draws the enable keys.
void DisplayEDIP::ShowPage(int page)
{
    std::fill(std::begin(m_JogValues), std::end(m_JogValues), 0.0F);
    m_Page = page;
    if (!m_PortOpen) {
        return;
    }
    clearDisplay();
    initGeneral();
    switch (page) {
    case PAGE_JOG:
        initJogJoint();
        break;
    case PAGE_PROGRAM:
        initProgram();
        break;
    default:
        initEnable();
        break;
    }
    if (m_PortOpen) {
        // The bar graph has just been defined anew, so its value has to be sent again.
        Send(Cmd::BarGraphValue(Byte(std::clamp(m_Override, 0, 100))));
    }
}

// Does nothing, not even advance the alive phase, while the port is closed or a frame sequence is
// going out.
void DisplayEDIP::update()
{
    if (!m_PortOpen || m_Busy.load() != 0) {
        return;
    }
    m_AlivePhase = (m_AlivePhase + 1) % ALIVE_PHASES;
    // From 30, passes 1 to 29 draw only the alive sign, pass 30 also replaces the start-up text
    // with the keys, and pass 31 is the first to read touches.
    if (m_StartupCountdown > 0) {
        --m_StartupCountdown;
        sendAliveSign(80, 80);
        if (m_StartupCountdown == 0) {
            clearDisplay();
            initGeneral();
            Send(Cmd::SelectKey(Cmd::KEY_E));
            initEnable();
            Send(Cmd::BarGraphValue(Byte(std::clamp(m_Override, 0, 100))));
        }
        return;
    }
    // Touches come before drawing, so a page change made here already counts for the page check
    // below.
    readBuffer();
    sendAliveSign(3, 3);
    sendStatus(64, 3);
    if (m_Page == PAGE_JOG) {
        // Six more frames at 2.5 ms each add about 15 ms to a pass on the jog page.
        for (int j = 0; j < 6; ++j) {
            sendDouble(m_JointValues[j], m_ValuePositions[j].first, m_ValuePositions[j].second);
        }
    }
}

// Any code first clears the jog values, which is how letting go stops a jog: code 19 sets the
// selected joint to 100, and its release code 20 matches nothing below and leaves zero.
void DisplayEDIP::TouchKey(std::uint8_t code)
{
    std::fill(std::begin(m_JogValues), std::end(m_JogValues), 0.0F);
    switch (code) {
    case Cmd::KEY_E:
        ShowPage(PAGE_ENABLE);
        return;
    case Cmd::KEY_J:
        ShowPage(PAGE_JOG);
        return;
    case Cmd::KEY_P:
        ShowPage(PAGE_PROGRAM);
        return;
    default:
        break;
    }
    if (m_Page == PAGE_ENABLE) {
        struct Row {
            std::uint8_t key;
            int command;
        };
        // These are the press codes from ENABLE_KEYS, repeated as literals; the rows of the
        // program page repeat those of PROGRAM_KEYS. A code changed in one place must be changed
        // in the other.
        for (Row const& row : {Row{0x21, RESET}, Row{0x23, RESET_AND_ENABLE}, Row{0x25, SET_JOINTS_TO_ZERO}}) {
            if (row.key == code) {
                m_Command = row.command;
            }
        }
    } else if (m_Page == PAGE_PROGRAM) {
        struct Row {
            std::uint8_t key;
            int command;
        };
        for (Row const& row : {Row{0x35, START_PROGRAM}, Row{0x37, PAUSE_PROGRAM}, Row{0x39, STOP_PROGRAM}}) {
            if (row.key == code) {
                m_Command = row.command;
            }
        }
    } else if (m_Page == PAGE_JOG) {
        for (int j = 0; j < 6; ++j) {
            if (Cmd::JOINT_KEYS[static_cast<std::size_t>(j)].down == code) {
                m_SelectedJoint = j;
            }
        }
        if (code == Cmd::JOG_KEYS[0].down) {
            m_JogValues[m_SelectedJoint] = -JOG_VALUE;
        } else if (code == Cmd::JOG_KEYS[1].down) {
            m_JogValues[m_SelectedJoint] = JOG_VALUE;
        }
    }
}

// Asks for the display's buffer, waits half a millisecond and takes what is there; later bytes are
// left for the next call. The result is 1 from four bytes on, but shorter reads are processed too.
int DisplayEDIP::readBuffer()
{
    ssize_t const requested =
        ::write(m_FileDescriptor, Cmd::SEND_BUFFER_REQUEST.data(), Cmd::SEND_BUFFER_REQUEST.size());
    if (requested == static_cast<ssize_t>(Cmd::SEND_BUFFER_REQUEST.size())) {
        m_Services.sleep(BEFORE_FRAME);
    }
    std::uint8_t reply[REPLY_MAX];
    ssize_t const n = ::read(m_FileDescriptor, reply, sizeof reply);
    if (n <= 0) {
        return 0;
    }
    // Also a short read: it may complete an entry the last reply cut off.
    for (Display::EdipReplyReader::Entry const& entry :
         m_Replies.Read(std::span<std::uint8_t const>(reply, static_cast<std::size_t>(n)))) {
        if (entry.kind == Display::EdipReplyReader::Entry::KEY) {
            TouchKey(entry.code);
        } else {
            std::printf("bar: %d %d %d\n", entry.count, entry.code, entry.value);
            std::fflush(stdout);
            // Stored at once, so the next page build shows the new value, and also passed to the
            // main loop as an OVERRIDE command.
            m_Override = entry.value;
            m_Command = OVERRIDE;
            m_CommandValue = entry.value;
        }
    }
    return n < 4 ? 0 : 1;
}

void DisplayEDIP::SetValues(DataTypes::RobotState const& state)
{
    // m_JointValues has six places, so the public m_JointCount is held to that range before the
    // copy. The values are sent later, by update.
    int const count = std::clamp(m_JointCount, 0, 6);
    std::copy(state.jointSetPoints, state.jointSetPoints + count, m_JointValues);
}

// Hands out a pending code once; 0 means there is none. m_CommandValue is left in place, so it can
// still be read after an OVERRIDE.
int DisplayEDIP::GetCommand() { return std::exchange(m_Command, 0); }

// The value is kept even with the port closed and appears when a page is next built. No command is
// raised, so the caller does not get its own value back.
void DisplayEDIP::SetOverride(int value)
{
    m_Override = value;
    if (m_PortOpen) {
        Send(Cmd::BarGraphValue(Byte(std::clamp(value, 0, 100))));
    }
}

void DisplayEDIP::SetActiveJoint(int joint)
{
    if (m_PortOpen) {
        // The joint keys have the odd press codes 1 to 11, so joint 2, counted from zero, gives 5,
        // the key of A3.
        Send(Cmd::SelectKey(Byte(2 * joint + 1)));
    }
}

} // namespace Corvane
