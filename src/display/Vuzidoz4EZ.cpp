/*
 * Runs the serial link to the pendant from opening the port to answering its packets. Connect
 * finds a port on which Probe sees a packet start. After that each update reads bytes, lets Apply
 * turn packets into jog values and a command, and sends one frame if a packet came. SetValues
 * stores the robot state that the position frame shows, and its copy of the outputs also decides
 * what the output keys ask for. The three frame kinds share the buffer m_Frame, so each is built
 * and written in one go.
 */
#include "display/Vuzidoz4EZ.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "display/PendantInput.h"
#include "foundation/Log.h"

namespace Corvane {

namespace {

namespace Frame = Display::PendantFrame;

// Bounds the time one pass spends reading when bytes keep arriving.
constexpr int MAX_READS_PER_PASS = 4;
constexpr int START_TEMPERATURE = 33;

std::uint8_t Low(std::uint32_t value) { return static_cast<std::uint8_t>(value & 0xFFU); }
// Going through unsigned makes negative values wrap, so -1 becomes 255.
std::uint8_t Low(int value) { return static_cast<std::uint8_t>(static_cast<unsigned>(value) & 0xFFU); }

// Bit k set when flags[base + k] is (k = 0..7).
int Bits(bool const (&flags)[64], int base)
{
    int bits = 0;
    for (int k = 0; k < 8; ++k) {
        if (flags[base + k]) {
            bits |= 1 << k;
        }
    }
    return bits;
}

} // namespace

Vuzidoz4EZ::Vuzidoz4EZ() : Vuzidoz4EZ(Display::DisplayServices{}) {}

// The other methods call the services without testing them, so they rely on WithDefaults having
// filled them in.
Vuzidoz4EZ::Vuzidoz4EZ(Display::DisplayServices services) : m_Services(services.WithDefaults())
{
    // A position frame sent before the first SetValues then carries blanks, not zero bytes, as the
    // program name.
    std::fill(std::begin(m_ProgramName), std::end(m_ProgramName), ' ');
}

Vuzidoz4EZ::~Vuzidoz4EZ() { ClosePort(); }

// Can be called repeatedly: m_Fd is set to -1, so a descriptor is not closed twice.
void Vuzidoz4EZ::ClosePort()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
    m_Fd = -1;
    m_Connected = false;
}

void Vuzidoz4EZ::Connect(std::string port, bool detect)
{
    Log::addInfo(" ");
    Log::addInfo("Display 4DS: Connecting...");
    ClosePort();
    // Must come before open_port, because a successful Probe leaves the first two packet bytes in
    // the reader.
    m_Reader.Clear();
    std::error_code error;
    // The error_code overload of exists reports a failed lookup as false instead of throwing.
    // Without detect, a missing port leaves m_Fd at -1 and the detection below is skipped too.
    if (!detect && (port.empty() || !std::filesystem::exists(port, error))) {
        Log::addInfo("Display 4DS: No pendant port " + (port.empty() ? std::string("configured") : port) +
                     ", pendant off (simulation)");
    } else if (!port.empty()) {
        m_Fd = open_port(port);
    }
    if (m_Fd < 0 && detect) {
        m_Fd = detect_port();
    }
    m_Connected = m_Fd >= 0;
    std::fill(std::begin(m_AxisTemperatures), std::end(m_AxisTemperatures), START_TEMPERATURE);
    std::fill(m_JogValues, m_JogValues + 6, 0.0F);
    // A key pressed on the previous connection must not act after a reconnect.
    m_Command = 0;
    Log::addInfo(" ");
}

// A silent serial port costs two pauses of 100 ms and 50 probes of 20 ms, about 1.2 s, so the
// order of the candidates decides how long detection takes.
int Vuzidoz4EZ::detect_port()
{
    Log::addInfo("Display 4DS: Detecting serial port");
    for (std::string const& candidate : m_Services.candidatePorts) {
        int const fd = open_port(candidate);
        if (fd >= 0) {
            return fd;
        }
    }
    return -1;
}

// The caller owns the descriptor returned; on each failure after the open it is closed here and -1
// comes back.
int Vuzidoz4EZ::open_port(std::string const& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        Log::instance().addInternal(Logging::WARN, "Display 4DS: Trying serial port %s - does not exist", path);
        return -1;
    }
    Log::addInfo("Display 4DS: Trying serial port " + path);
    // O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_NONBLOCK
    // lets the main loop read without waiting.
    int const fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    m_Services.sleep(PORT_PAUSE);
    if (fd < 0) {
        Log::addWarn("Display 4DS: Port not available");
        return -1;
    }
    Log::addInfo("Display 4DS: Opened successfully. Configuring...");

    auto const fail = [fd](char const* text) {
        Log::addError(text);
        ::close(fd);
        return -1;
    };
    if (::isatty(fd) == 0) {
        return fail("Error: device is not a tty...");
    }
    termios tty{};
    if (::tcgetattr(fd, &tty) != 0) {
        return fail("Display 4DS: Could not get current tty configuration...");
    }
    // The packets are binary, so input translation has to be off: ICRNL would change 0x0D, IXON
    // would swallow 0x11 and 0x13, and PARMRK could double the 0xFF that starts a packet.
    tty.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON);
    // With output processing on, a 0x0A inside a frame could be expanded to two bytes and shift
    // the rest.
    tty.c_oflag = 0;
    tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    tty.c_cflag |= CS8;
    // ICANON would hold bytes back until a line end, and ECHO would send the pendant's own bytes
    // back to it.
    tty.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tty, B115200) < 0 || ::cfsetospeed(&tty, B115200) < 0) {
        return fail("Display 4DS: Could not set baud rate...");
    }
    // TCSAFLUSH discards input not yet read, so Probe judges only bytes received under the new
    // settings.
    if (::tcsetattr(fd, TCSAFLUSH, &tty) < 0) {
        return fail("Display 4DS: Could not set new configuration...");
    }
    m_Services.sleep(PORT_PAUSE);
    Log::addInfo("Display 4DS: Port successfully configured, checking connection");

    if (!Probe(fd)) {
        Log::addWarn("Display 4DS: Port available but no display connected");
        ::close(fd);
        return -1;
    }
    Log::addInfo("Display 4DS: Connection successful");
    return fd;
}

bool Vuzidoz4EZ::Probe(int fd)
{
    bool afterStart = false;
    // An attempt is used up by a byte as well as by a pause, so at most 50 bytes are examined,
    // nearly three packets.
    for (int attempt = 0; attempt < PROBE_ATTEMPTS; ++attempt) {
        std::uint8_t byte = 0;
        if (::read(fd, &byte, 1) != 1) {
            m_Services.sleep(PROBE_PAUSE);
            continue;
        }
        if (afterStart && byte == Display::PendantPacket::SECOND) {
            // The packet's first two bytes: its rest follows on the line.
            std::uint8_t const start[] = {Display::PendantPacket::START, Display::PendantPacket::SECOND};
            m_Reader.Clear();
            m_Reader.Append(start);
            return true;
        }
        // Set anew for each byte, so 0xFF 0xFF 0x00 still matches on the second 0xFF. A pause
        // between the two bytes leaves it as it was.
        afterStart = byte == Display::PendantPacket::START;
    }
    return false;
}

bool Vuzidoz4EZ::ReadAvailable()
{
    std::size_t total = 0;
    for (int i = 0; i < MAX_READS_PER_PASS; ++i) {
        std::span<std::uint8_t> const space = m_Reader.FreeSpace();
        if (space.empty()) {
            // A full buffer says nothing about the line, so it must not count as quiet: Take would
            // then assume that the buffer ends with a packet.
            return false;
        }
        ssize_t const n = ::read(m_Fd, space.data(), space.size());
        // Covers both an empty line and a read error; neither ends the connection.
        if (n <= 0) {
            break;
        }
        m_Reader.Commit(static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
    }
    return total == 0;
}

void Vuzidoz4EZ::update()
{
    if (!m_Connected) {
        return;
    }
    bool const quiet = ReadAvailable();
    int packets = 0;
    // Packets behind the one that set a command stay in the reader. If the second of three carries
    // a key, the third is taken in the next pass.
    while (auto const packet = m_Reader.Take(quiet)) {
        ++packets;
        // A second command waits for the next pass: the main loop takes
        // one per pass.
        if (Apply(*packet)) {
            break;
        }
    }
    auto const now = m_Services.now();
    if (packets == 0) {
        // A few passes without a packet are normal, so the last jog values hold until the timeout;
        // after it they go to zero so that a lost pendant cannot keep the robot moving.
        if (now - m_LastPacket > SILENCE_TIMEOUT) {
            ResetJogValues();
        }
        return;
    }
    m_LastPacket = now;

    // Fetched only once a packet has arrived, so a message is not taken from the service while
    // there is nothing to answer.
    m_MessagePending = m_Services.takeMessage(&m_Message);
    // A new file name waits while messages are shown.
    std::string name;
    if (m_Services.takeFilename(&name)) {
        m_Filename = std::move(name);
        m_FilenamePending = true;
    }
    // If a message and a file name arrive together, the message goes out now; m_FilenamePending
    // stays set and the name follows in the first answer without a message.
    if (m_MessagePending) {
        SendMessage();
    } else if (m_FilenamePending) {
        SendFilename();
    } else {
        SendPosition();
    }
}

bool Vuzidoz4EZ::Apply(Display::PendantPacket const& packet)
{
    m_JogMode = packet.JogMode();
    Display::PendantInput::JogValues const jog = Display::PendantInput::JogValuesOf(packet, jogBias);
    std::copy(jog.begin(), jog.end(), m_JogValues);

    Display::PendantInput::KeyCommand const command = Display::PendantInput::CommandOf(packet.Key(), m_DigitalOutputs);
    if (command.code == 0) {
        return false;
    }
    m_Command = command.code;
    // Key 75 sets parameter 6, while key 60 passes -1 and so changes only m_CommandValue.
    if (command.parameter >= 0) {
        m_CommandParameter = command.parameter;
    }
    if (command.takesValue) {
        m_CommandValue = packet.Value();
    }
    return true;
}

// Clears only the code; the parameter and the value can still be read after this call, until a
// later packet replaces them.
int Vuzidoz4EZ::GetCommand() { return std::exchange(m_Command, 0); }

void Vuzidoz4EZ::ResetJogValues() { std::fill(std::begin(m_JogValues), std::end(m_JogValues), 0.0F); }

void Vuzidoz4EZ::SetValues(DataTypes::RobotState const& state)
{
    using Frame::Truncate;
    for (int i = 0; i < 9; ++i) {
        m_AxisValues[i] = state.jointSetPoints[i];
        m_AxisErrors[i] = state.errorCodes[i].Bits();
        m_AxisTemperatures[i] = Truncate(state.boardTemperatures[i]);
    }
    m_AllReferenced = state.allReferenced;
    // Starts from zero because the loop only sets bits; a module that lost its reference would
    // otherwise keep its bit.
    m_ReferencedMask = 0;
    for (int i = 0; i < DataTypes::RobotState::MODULE_COUNT; ++i) {
        if (state.referenced[i]) {
            m_ReferencedMask |= 1 << i;
        }
    }
    m_SupplyVoltage = state.supplyVoltage;
    m_CurrentTotal = state.currentTotal;
    m_KinematicState = state.kinematicState;
    m_Override = Truncate(state.override);
    m_ErrorText = state.errorText;
    m_ProgramInfo[0] = 0;
    m_ProgramInfo[1] = state.programRunState;
    // A negative command index is shown as 0.
    m_ProgramInfo[2] = std::max(state.programCommand, 0);
    m_ProgramInfo[3] = state.programCommandCount;
    std::size_t const nameLength = std::min(state.programFile.size(), sizeof m_ProgramName);
    std::memcpy(m_ProgramName, state.programFile.data(), nameLength);
    // Blanks the rest so that a shorter name leaves nothing of a longer one before it.
    std::fill(m_ProgramName + nameLength, std::end(m_ProgramName), ' ');
    std::copy(std::begin(state.digitalInputs), std::end(state.digitalInputs), m_DigitalInputs);
    std::copy(std::begin(state.digitalOutputs), std::end(state.digitalOutputs), m_DigitalOutputs);
    for (int g = 0; g < 3; ++g) {
        // Takes eight channels from each group of ten: g = 1 covers 30 to 37, and 38 and 39 are
        // left out.
        m_InputBits[g] = Bits(m_DigitalInputs, 20 + 10 * g);
        m_OutputBits[g] = Bits(m_DigitalOutputs, 20 + 10 * g);
    }
    // Jog mode 7 moves the platform: its four set-points and the error
    // words of modules 7 to 10.
    for (int k = 0; k < 4; ++k) {
        m_ModeSevenValues[k] = state.platformSetPoints[k];
        m_ModeSevenErrors[k] = state.errorCodes[7 + k].Bits();
    }
}

void Vuzidoz4EZ::SendPosition()
{
    if (!m_Connected) {
        return;
    }
    std::uint8_t* const f = m_Frame.data();
    // Clears what an earlier message or file name left in the shared buffer. The groups skipped in
    // jog mode 7 depend on it.
    std::fill(m_Frame.begin(), m_Frame.end(), 0);
    Frame::Frame(Frame::POSITION, m_Frame);
    bool const modeSeven = m_JogMode == 7;
    for (int i = 0; i < 9; ++i) {
        // Four bytes per axis: two for the position, one for the error and one for the
        // temperature. Axis 8 starts at byte 35 and ends at 38, just before the supply voltage.
        std::uint8_t* const group = f + 3 + 4 * i;
        // The skip also keeps i inside the mode-seven arrays, which have four elements.
        if (modeSeven && i >= 4) {
            continue; // bytes 19-38 stay 0
        }
        float const value = modeSeven ? m_ModeSevenValues[i] : m_AxisValues[i];
        std::uint32_t const error = modeSeven ? m_ModeSevenErrors[i] : m_AxisErrors[i];
        int const temperature = modeSeven ? m_ModeSevenTemperatures[i] : m_AxisTemperatures[i];
        Frame::Put16(group, Frame::AxisValue(value));
        group[2] = Low(error);
        group[3] = Low(temperature);
    }
    // The filters are fed here, so they see one value per position frame, not one per SetValues.
    // Integer division drops the last digit: an average of 2437 is sent as 2430, whereas a current
    // of 1234 is sent as 123.
    int const supply = Frame::Truncate(m_SupplyFilter.GetNewAverage(static_cast<float>(m_SupplyVoltage))) / 10 * 10;
    int const current = Frame::Truncate(m_CurrentFilter.GetNewAverage(static_cast<float>(m_CurrentTotal))) / 10;
    Frame::Put16(f + 39, supply);
    Frame::Put16(f + 41, current);
    f[43] = Low(m_Override);
    f[44] = Low(m_KinematicState);
    f[45] = 0;
    f[46] = Low(m_ProgramInfo[1]);
    Frame::Put16(f + 47, m_ProgramInfo[2]);
    Frame::Put16(f + 49, m_ProgramInfo[3]);
    f[51] = 0;
    std::memcpy(f + 52, m_ProgramName, sizeof m_ProgramName);
    f[72] = m_AllReferenced ? 1 : 0;
    Frame::Put16(f + 73, m_ReferencedMask);
    for (int g = 0; g < 3; ++g) {
        f[75 + g] = Low(m_InputBits[g]);
        f[78 + g] = Low(m_OutputBits[g]);
    }
    // The field ends at byte 100, directly before the end mark at 101, so the text must not grow
    // without a larger frame.
    Frame::PutPadded(m_ErrorText, std::span<std::uint8_t>(f + 81, 20));
    Write(Frame::POSITION_SIZE);
}

void Vuzidoz4EZ::SendMessage()
{
    if (!m_Connected) {
        return;
    }
    Frame::Frame(Frame::MESSAGE, m_Frame);
    // Fills bytes 3 to 35 completely, up to the tail at 36, so no clearing is needed although the
    // buffer still holds an older frame.
    Frame::PutText(m_Message, std::span<std::uint8_t>(m_Frame.data() + Frame::PAYLOAD_START, Frame::MESSAGE_TEXT));
    Write(Frame::MESSAGE_SIZE);
    m_MessagePending = false;
}

void Vuzidoz4EZ::SendFilename()
{
    if (!m_Connected) {
        return;
    }
    Frame::Frame(Frame::FILENAME, m_Frame);
    Frame::PutText(m_Filename, std::span<std::uint8_t>(m_Frame.data() + Frame::PAYLOAD_START, Frame::FILENAME_TEXT));
    Write(Frame::FILENAME_SIZE);
    // Cleared whether or not the write succeeded, so the name is not sent again until the service
    // delivers a new one.
    m_FilenamePending = false;
}

void Vuzidoz4EZ::Write(std::size_t size)
{
    // A short or failed write loses this frame; the next packet gets the
    // next one.
    [[maybe_unused]] ssize_t const written = ::write(m_Fd, m_Frame.data(), size);
}

} // namespace Corvane
