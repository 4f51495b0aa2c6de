/*
 * Keeps one TCP client thread talking to a vision system and publishes its latest result and
 * picture. Start launches MainLoop, which prepares the frame matrix, connects and reconnects;
 * RunConnection sends requests and feeds the received bytes to the framing, whose handler calls
 * ParseMessage on the same thread. ParseText does the reading without touching the object. Results
 * are guarded by m_ResultMutex and settings by m_SettingsMutex, neither of them recursive, while
 * flags such as m_Running and m_Connected are atomics. Stop clears m_Running, wakes a pausing
 * thread and joins it.
 */
#include "camera/CameraBinPicking.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "camera/CameraSettingsXml.h"
#include "camera/TcpClient.h"
#include "foundation/Log.h"
#include "imaging/ImageBitmap8BppIndexed.h"

namespace Corvane::Camera {

std::string const CameraBinPicking::TYPE_ID = "SolutionBinPicking";

namespace {

constexpr char const* PASS = "0000startPASS";
constexpr char const* FAIL = "0000startFAIL";
// Largest image length the framing can hold; more digits are refused.
constexpr unsigned MAX_LENGTH_DIGITS = 9;

// One field as scanf's "%f" reads it, widened; false when none is there.
bool ScanFloat(char const*& text, double& value)
{
    char* end = nullptr;
    float const number = std::strtof(text, &end);
    if (end == text) {
        return false;
    }
    value = number;
    text = end;
    return true;
}

// One field as "%d" reads it, clamped to int.
bool ScanInt(char const*& text, int& value)
{
    char* end = nullptr;
    errno = 0;
    long const number = std::strtol(text, &end, 10);
    if (end == text) {
        return false;
    }
    // Where long has 64 bits, a larger field saturates: 99999999999 becomes 2147483647.
    value = static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
    text = end;
    return true;
}

// Adds or takes off a single turn: 270 gives -90 and -200 gives 160, but 600 gives 240, still out
// of range. Exactly 180 and -180 stay.
float OneStepIntoRange(float angle)
{
    if (angle > 180.0f) {
        angle -= 360.0f;
    }
    if (angle < -180.0f) {
        angle += 360.0f;
    }
    return angle;
}

} // namespace

CameraBinPicking::CameraBinPicking(std::string const& name) : CameraBinPicking(name, Timing{}) {}

CameraBinPicking::CameraBinPicking(std::string const& name, Timing timing)
    : CameraInterface(TYPE_ID, name), m_Timing(timing)
{
}

// The thread works on this object's members, and destroying a std::thread that is still joinable
// ends the program.
CameraBinPicking::~CameraBinPicking() { Stop(); }

int CameraBinPicking::Find(char const* data, unsigned length, std::string const& pattern)
{
    return BinPickingFraming::Find(data, length, pattern);
}

void CameraBinPicking::SetAddress(std::string ip, int port)
{
    std::lock_guard lock(m_SettingsMutex);
    m_IP = std::move(ip);
    m_Port = port;
}

void CameraBinPicking::SetFrame(DataTypes::Vector3 origin, DataTypes::Vector3 look, DataTypes::Vector3 up,
                                double zDistance)
{
    std::lock_guard lock(m_SettingsMutex);
    m_Origin = origin;
    m_Look = look;
    m_Up = up;
    m_ZDistance = zDistance;
}

void CameraBinPicking::Start()
{
    if (m_Running.load() || !m_Active.load()) {
        return;
    }
    // A thread that ended by itself (no usable frame) is joined first.
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    // Set before the thread exists: MainLoop tests it through KeepRunning and would end at once if
    // it were still false.
    m_Running.store(true);
    m_Thread = std::thread(&CameraBinPicking::ThreadMainLoop, this);
}

void CameraBinPicking::Stop()
{
    {
        std::lock_guard lock(m_WakeMutex);
        // Changed under the mutex of Pause, so the change cannot fall between that method's test
        // of the flag and its wait. The wake-up would otherwise be lost and Stop would sit out the
        // whole pause, 5 seconds by default after a failed connection.
        m_Running.store(false);
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

int CameraBinPicking::GetStatus() const
{
    if (!m_Active.load()) {
        return STATUS_INACTIVE;
    }
    return m_Connected.load() ? STATUS_CONNECTED : STATUS_NOTCONNECTED;
}

bool CameraBinPicking::GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const
{
    // Defaults go out first, so a false return leaves zero vectors and model -1, not the caller's
    // old values.
    position = DataTypes::Vector3{0, 0, 0};
    orientation = DataTypes::Vector3{0, 0, 0};
    model = -1;
    if (!m_Connected.load()) {
        return false;
    }
    std::lock_guard lock(m_ResultMutex);
    if (!m_ResultValid) {
        return false;
    }
    // Besides the model, the angle is all that is passed on: it goes into orientation.x while
    // position stays zero.
    orientation.x = OneStepIntoRange(static_cast<float>(m_Angle));
    model = m_Model;
    return true;
}

int CameraBinPicking::Read(tinyxml2::XMLElement const& element)
{
    Log::addInfo("Camera BinPicking: Loading configuration");
    std::lock_guard lock(m_SettingsMutex);
    ReadCommonEntry(element);
    ReadCameraAddress(element, m_IP, m_Port);
    ReadCameraPlacement(element, m_Origin, m_Look, m_Up, m_ZDistance);
    Log::addInfo("Camera BinPicking '" + m_Name + "': Configuration loaded");
    return 0;
}

tinyxml2::XMLElement* CameraBinPicking::Write(tinyxml2::XMLDocument& document) const
{
    std::lock_guard lock(m_SettingsMutex);
    tinyxml2::XMLElement* element = NewCommonEntry(document, TYPE_ID);
    WriteCameraAddress(*element, m_IP, m_Port);
    WriteCameraPlacement(*element, m_Origin, m_Look, m_Up, m_ZDistance);
    return element;
}

CameraSettings CameraBinPicking::GetSettings() const
{
    CameraSettings settings = CameraInterface::GetSettings();
    std::lock_guard lock(m_SettingsMutex);
    settings.address = m_IP;
    settings.port = m_Port;
    settings.origin = m_Origin;
    settings.look = m_Look;
    settings.up = m_Up;
    settings.zDistance = m_ZDistance;
    return settings;
}

void CameraBinPicking::ApplySettings(CameraSettings const& settings)
{
    CameraInterface::ApplySettings(settings);
    // Both setters lock m_SettingsMutex themselves, so it must not be held here. A running thread
    // keeps the address it copied at its start; a new one counts from the next Start.
    SetAddress(settings.address, settings.port);
    SetFrame(settings.origin, settings.look, settings.up, settings.zDistance);
}

void CameraBinPicking::PrintConfig() const
{
    std::lock_guard lock(m_SettingsMutex);
    Log::addInfo("Camera BinPicking '" + m_Name + "': Active=" + (m_Active.load() ? "true" : "false") +
                 ", IP=" + m_IP + ", Port=" + std::to_string(m_Port) +
                 ", Image enabled=" + (m_ImageEnabled.load() ? "true" : "false"));
    std::ostringstream distance;
    distance << m_ZDistance;
    Log::addInfo("Camera BinPicking '" + m_Name + ", Origin=" + m_Origin.ToString() + ", Look=" + m_Look.ToString() +
                 ", Up=" + m_Up.ToString() + ", ZDistance=" + distance.str());
}

CameraBinPicking::Message CameraBinPicking::ParseText(char const* buffer, unsigned buffered)
{
    Message message;
    unsigned const window = std::min(buffered, BinPickingFraming::TEXT_WINDOW);
    char text[BinPickingFraming::TEXT_WINDOW + 1];
    std::memcpy(text, buffer, window);
    // The buffer holds raw bytes; the added terminator stops strtof, strtol and strncmp from
    // running past the copied window.
    text[window] = '\0';

    // A FAIL, or neither word, leaves valid and garbage both false, which makes ParseMessage
    // withdraw the previous result.
    if (Find(text, window, FAIL) < 0 && Find(text, window, PASS) >= 0) {
        // "0000startPASS#%f#%d#%d#%d#%d#%f#%f": fields that cannot be read
        // count as 0, and reading stops at the first of them.
        double first = 0;
        double angle = 0;
        double last = 0;
        int integers[4] = {0, 0, 0, 0};
        char const* at = text;
        bool ok = false;
        bool fields = false;
        if (std::strncmp(at, PASS, std::strlen(PASS)) == 0) {
            at += std::strlen(PASS);
            fields = *at == '#';
            // Each step needs its '#' and the success of the one before.
            // "0000startPASS#0.9#1#7#0#0#12.5#3" gives the integers 1, 7, 0, 0 and the angle 12.5,
            // hence model 7, the second integer.
            ok = *at == '#' && ScanFloat(++at, first);
            for (int& field : integers) {
                ok = ok && *at == '#' && ScanInt(++at, field);
            }
            ok = ok && *at == '#' && ScanFloat(++at, angle);
            ok = ok && *at == '#' && ScanFloat(++at, last);
        }
        // Fields begun but not all readable, or a non-finite angle, are no
        // result: the last good one stays. A bare "PASS" reads as zeros.
        if ((fields && !ok) || !std::isfinite(angle)) {
            message.garbage = true;
        } else {
            message.model = integers[1];
            message.angle = angle;
            message.valid = true;
        }
    }

    int const mark = Find(text, window, BinPickingFraming::IMAGE_MARK);
    if (mark >= 0) {
        message.image = true;
        unsigned const digits = static_cast<unsigned>(mark) + std::strlen(BinPickingFraming::IMAGE_MARK);
        int const end = Find(text + digits, window - digits, "#");
        unsigned long long length = 0;
        // At least one and at most nine digits, so the value stays below 1,000,000,000 and fits an
        // unsigned.
        bool number = end > 0 && static_cast<unsigned>(end) <= MAX_LENGTH_DIGITS;
        for (int i = 0; number && i < end; ++i) {
            char const c = text[digits + static_cast<unsigned>(i)];
            number = c >= '0' && c <= '9';
            length = length * 10 + static_cast<unsigned>(c - '0');
        }
        if (!number) {
            message.imageError = "invalid image length";
        } else {
            // With the mark at 30 and the length text 308278, digits is 35, end 6 and start 42.
            // The closing '#' lies inside the window, so start is at most buffered and the
            // subtraction below cannot wrap.
            unsigned const start = digits + static_cast<unsigned>(end) + 1;
            if (length > buffered - start) {
                message.imageError = "image length " + std::to_string(length) + " exceeds the " +
                    std::to_string(buffered - start) + " bytes received";
            } else {
                message.imageOffset = start;
                message.imageLength = static_cast<unsigned>(length);
            }
        }
    }
    return message;
}

void CameraBinPicking::ParseMessage(char const* buffer, unsigned buffered, unsigned stopOffset)
{
    Message const message = ParseText(buffer, buffered);
    // Leaves before anything is stored: result, picture and m_NewResult stay as they were.
    if (message.garbage) {
        std::string const text(buffer, std::min(stopOffset, BinPickingFraming::TEXT_WINDOW));
        Log::addError("Camera BinPicking '" + m_Name + "': invalid result: " + text);
        return;
    }
    {
        std::lock_guard lock(m_ResultMutex);
        m_ResultValid = message.valid;
        if (message.valid) {
            m_Model = message.model;
            m_Angle = message.angle;
        }
    }

    std::shared_ptr<Imaging::Image const> image;
    if (m_ImageEnabled.load() && message.image) {
        try {
            if (!message.imageError.empty()) {
                // Thrown to share the log line with a picture the image constructor refuses;
                // either way image stays null and the result already stored stands.
                throw std::invalid_argument(message.imageError);
            }
            image = std::make_shared<Imaging::ImageBitmap8BppIndexed>(
                reinterpret_cast<unsigned char const*>(buffer + message.imageOffset), message.imageLength);
        } catch (std::invalid_argument const& e) {
            Log::addInfo("Camera BinPicking '" + m_Name + "': parsing image failed: " + e.what());
        }
    }
    SetImage(std::move(image));
    // After the picture: whoever sees the new result sees its picture.
    m_NewResult.store(true);
}

void CameraBinPicking::ThreadMainLoop(void* camera) { static_cast<CameraBinPicking*>(camera)->MainLoop(); }

bool CameraBinPicking::Pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_WakeMutex);
    // wait_for returns the predicate's value, so a stop already made ends the pause at once with
    // false, and an undisturbed pause returns true.
    return !m_Wake.wait_for(lock, duration, [this] { return !m_Running.load(); });
}

bool CameraBinPicking::BuildTransferMatrix()
{
    // A matrix once built is kept, so a later restart skips the rest.
    if (m_TransferMatrixValid) {
        return true;
    }
    std::lock_guard lock(m_SettingsMutex);
    try {
        DataTypes::Vector3 third;
        // This call may rewrite m_Up and m_Look, hence the lock. An invalid_argument from here
        // ends the thread without a connection attempt.
        DataTypes::Vector3::CreateCoordSystem(m_Up, m_Look, third);
        m_TransferMatrix = DataTypes::Matrix44(m_Up, third, m_Look, m_Origin);
        m_TransferMatrixValid = true;
        return true;
    } catch (std::invalid_argument const& e) {
        Log::addError("Camera BinPicking '" + m_Name + "' failed to initialize: " + e.what());
        return false;
    }
}

void CameraBinPicking::MainLoop()
{
    m_Connected.store(false);
    if (!BuildTransferMatrix()) {
        m_Connected.store(false);
        // Without this, Start would take the ended thread for a running one and refuse to launch
        // another.
        m_Running.store(false);
        return;
    }
    PrintConfig();
    std::string ip;
    int port = 0;
    {
        std::lock_guard lock(m_SettingsMutex);
        ip = m_IP;
        port = m_Port;
    }
    Log::addInfo("Camera BinPicking '" + m_Name + " connecting to " + ip + " port " + std::to_string(port));
    TcpClient client;
    while (KeepRunning()) {
        Log::addInfo("Camera BinPicking '" + m_Name + "' connecting");
        if (!client.Connect(ip, port)) {
            Pause(m_Timing.retryWait);
        } else {
            Log::addInfo("Camera BinPicking '" + m_Name + "' connected");
            m_Connected.store(true);
            RunConnection(client);
        }
        // Also reached after a failed attempt. Lowering m_Connected below makes GetTargetPos
        // return false, though the last result itself stays stored.
        client.Disconnect(false);
        SetImage(nullptr);
        m_Connected.store(false);
    }
    Log::addInfo("Camera BinPicking '" + m_Name + "' stopped");
    m_Running.store(false);
}

void CameraBinPicking::RunConnection(TcpClient& client)
{
    using Clock = std::chrono::steady_clock;
    auto lastData = Clock::now();
    // Half a message left from the previous connection must not be joined to this one's bytes.
    m_Framing.Reset();
    std::vector<char> chunk(RECEIVE_SIZE);
    auto const handler = [this](char const* message, unsigned buffered, unsigned stop) {
        ParseMessage(message, buffered, stop);
    };
    while (KeepRunning() && client.IsConnected()) {
        if (Clock::now() - lastData > m_Timing.dataTimeout) {
            Log::addInfo("Camera BinPicking '" + m_Name + "' timeout");
            return;
        }
        if (!client.Send(REQUEST)) {
            return;
        }
        bool data = false;
        // With the defaults the answer gets ten tries with a 100 ms pause after each, about a
        // second plus what DataAvailable itself waits, before the request goes out again.
        for (int poll = 0; poll < m_Timing.polls && KeepRunning(); ++poll) {
            if (client.DataAvailable(m_Timing.pollWait)) {
                data = true;
                break;
            }
            if (!client.IsConnected() || !Pause(m_Timing.pollWait)) {
                break;
            }
        }
        if (!data) {
            if (KeepRunning() && client.IsConnected()) {
                Log::addInfo("Camera BinPicking failed to receive data!");
            }
            // lastData is not renewed here, so repeated silence ends in the timeout above, after 4
            // seconds by default.
            continue;
        }
        int const count = client.ReadBytes(chunk.data(), static_cast<int>(chunk.size()));
        if (count <= 0) {
            Pause(std::chrono::milliseconds(50));
            continue;
        }
        // Messages are handled inside this call, on this thread. Bytes the framing drops renew
        // lastData too.
        m_Framing.Feed(chunk.data(), static_cast<unsigned>(count), handler);
        lastData = Clock::now();
    }
}

} // namespace Corvane::Camera
