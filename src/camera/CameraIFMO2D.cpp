/*
 * Keeps a TCP connection to a vision sensor on a reader thread and turns what arrives into a
 * stored result and a latest image. Start launches MainLoop, which repeats RunConnection; that
 * connects and repeats Pass, where requests go out and received bytes go to m_Receiver, which
 * reports back through the sink methods. Other threads meet the reader through atomics,
 * m_SettingsMutex for address and geometry, and m_ResultMutex for the result. Neither mutex is
 * recursive, so a method holding one must not call another that locks it.
 */
#include "camera/CameraIFMO2D.h"

#include "camera/CameraSettingsXml.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "foundation/Log.h"

namespace Corvane::Camera {

std::string const CameraIFMO2D::TYPE_ID = "IFMO2D";

namespace {

// Takes off or adds one full turn at most: 270 becomes -90 and -200 becomes 160, but 600 only
// becomes 240. Both 180 and -180 stay as they are.
float IfmOneStepIntoRange(float angle)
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

CameraIFMO2D::CameraIFMO2D(std::string const& name) : CameraIFMO2D(name, Timing{}) {}

// The time stamps start at construction, so the first picture and device requests wait for their
// full interval.
CameraIFMO2D::CameraIFMO2D(std::string const& name, Timing timing)
    : CameraInterface(TYPE_ID, name), m_Timing(timing), m_LastReceive(Clock::now().time_since_epoch().count()),
      m_LastKeepalive(Clock::now()), m_LastPictureRequest(Clock::now()), m_LastDeviceInfoRequest(Clock::now()),
      m_Receiver(*this)
{
}

CameraIFMO2D::~CameraIFMO2D() { Stop(); }

// A connection already open keeps its old address: RunConnection copies both values once, before
// it connects.
void CameraIFMO2D::SetAddress(std::string ip, int port)
{
    std::lock_guard lock(m_SettingsMutex);
    m_IP = std::move(ip);
    m_Port = port;
}

void CameraIFMO2D::SetGeometry(int coordinateType, double scaleX, double scaleY, DataTypes::Vector3 origin,
                               DataTypes::Vector3 look, DataTypes::Vector3 up, double zDistance)
{
    std::lock_guard lock(m_SettingsMutex);
    m_CoordinateType = coordinateType;
    m_ScaleX = scaleX;
    m_ScaleY = scaleY;
    m_Origin = origin;
    m_Look = look;
    m_Up = up;
    m_ZDistance = zDistance;
}

// The length counts what follows the first line break: four ticket digits, the content and the
// closing two bytes, hence size + 6. Ticket 1000 with content "t" gives 1000L000000007, a line
// break, 1000t and a line break.
std::string CameraIFMO2D::FrameMessage(int ticket, std::string const& content)
{
    if (ticket < 1000 || ticket > 9999) {
        return {};
    }
    char head[32];
    std::snprintf(head, sizeof(head), "%04dL%09zu\r\n%04d", ticket, content.size() + 6, ticket);
    return head + content + "\r\n";
}

void CameraIFMO2D::SendMessage(int ticket, std::string const& content)
{
    if (ticket < 1000 || ticket > 9999) {
        Log::addInfo("Camera IFM O2D '" + m_Name + "': Bug while sending message '" + content +
                     "' to IFM O2D camera: ticket number " + std::to_string(ticket) + " is out of range");
        return;
    }
    if (!m_ReaderRunning.load() || !m_Connected.load()) {
        return;
    }
    try {
        m_Client.Send(FrameMessage(ticket, content));
    } catch (std::exception const& e) {
        Log::addInfo("Camera IFM O2D '" + m_Name + "' exception: " + e.what());
    }
}

void CameraIFMO2D::Start()
{
    if (m_ReaderRunning.load() || !m_Active.load()) {
        return;
    }
    // A reader that ended by itself, for example after the camera was set inactive, is still
    // joinable; assigning a new thread over it would call std::terminate.
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    m_ReaderRunning.store(true);
    m_Thread = std::thread(&CameraIFMO2D::ThreadMainLoop, this);
    if (m_ImageEnabled.load()) {
        StartEncoding();
    }
}

void CameraIFMO2D::Stop()
{
    {
        // Changed under the mutex so that Pause cannot test the flag, miss the notification and
        // then sleep its full time.
        std::lock_guard lock(m_WakeMutex);
        m_ReaderRunning.store(false);
    }
    m_Wake.notify_all();
    m_Client.Wake();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

int CameraIFMO2D::GetStatus() const
{
    if (!m_Active.load()) {
        return STATUS_INACTIVE;
    }
    // An open connection that has been silent longer than connectionTimeout, 5 s by default,
    // counts as not connected even before the reader closes it.
    if (!m_Connected.load() || Clock::now() - LastReceive() > m_Timing.connectionTimeout) {
        return STATUS_NOTCONNECTED;
    }
    return STATUS_CONNECTED;
}

// The outputs are reset first, so a false return leaves zeros and model -1. A fail result is
// stored as valid and returns true with model -1, so callers have to look at the model too.
bool CameraIFMO2D::GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const
{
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
    position = m_ResultPosition;
    orientation.x = IfmOneStepIntoRange(static_cast<float>(m_ResultAngle));
    model = m_ResultModel;
    return true;
}

void CameraIFMO2D::TriggerImageRecognition()
{
    // The fail state comes first: set after the flag, it could overwrite the answer to this very
    // trigger.
    SetCameraResultFail();
    m_TriggerPending.store(true);
    m_Client.Wake();
}

void CameraIFMO2D::StoreResult(DataTypes::Vector3 const& position, double angle, int model, bool valid)
{
    {
        std::lock_guard lock(m_ResultMutex);
        m_ResultPosition = position;
        m_ResultAngle = angle;
        m_ResultModel = model;
        m_ResultValid = valid;
    }
    // Raised after the result is complete, so whoever sees the flag finds the new values.
    m_NewResult.store(true);
}

void CameraIFMO2D::SetCameraResultPass(int x, int y, double angle, int model)
{
    DataTypes::Vector3 point;
    {
        std::lock_guard lock(m_SettingsMutex);
        if (m_CoordinateType == 1) {
            point = DataTypes::Vector3{static_cast<float>(x), static_cast<float>(y), 0};
        } else {
            // Pixels are measured from the image centre, then scaled and passed through the camera
            // transform. With 640 by 480 pixels and both scales 0.5, pixel (420, 200) becomes (50,
            // -20, m_ZDistance) before the matrix is applied.
            double const cx = ResolutionX() / 2.0;
            double const cy = ResolutionY() / 2.0;
            point = m_TransferMatrix * DataTypes::Vector3{static_cast<float>((x - cx) * m_ScaleX),
                                                          static_cast<float>((y - cy) * m_ScaleY),
                                                          static_cast<float>(m_ZDistance)};
        }
    }
    StoreResult(point, angle, model, true);
}

void CameraIFMO2D::SetCameraResultPass(DataTypes::Vector3 const& position, double angle, int model)
{
    bool robot = false;
    {
        // The lock ends before the calls below, because the pixel overload takes the same mutex.
        std::lock_guard lock(m_SettingsMutex);
        robot = m_CoordinateType == 1;
    }
    if (robot) {
        StoreResult(position, angle, model, true);
    } else {
        SetCameraResultPass(static_cast<int>(position.x), static_cast<int>(position.y), angle, model);
    }
}

void CameraIFMO2D::SetCameraResultFail() { StoreResult({0, 0, 0}, 0, -1, true); }

void CameraIFMO2D::SetCameraResultError() { StoreResult({0, 0, 0}, 0, -1, false); }

void CameraIFMO2D::ProtocolVersion(CameraModel format)
{
    if (m_ProtocolVersion.exchange(format) != format) {
        Log::addInfo("Camera IFM O2D '" + m_Name + "': Recognized message format of " +
                     (format == CameraModel::O2D500 ? "O2D500" : "O2D200"));
    }
}

// A result stored before the change may have used the former model's image centre, so it is
// withdrawn; GetTargetPos returns false until another valid result is stored.
void CameraIFMO2D::Model(CameraModel model)
{
    if (m_Model.exchange(model) != model) {
        std::lock_guard lock(m_ResultMutex);
        m_ResultValid = false;
    }
}

void CameraIFMO2D::CreateTransferMatrix()
{
    std::lock_guard lock(m_SettingsMutex);
    DataTypes::Vector3 third;
    DataTypes::Vector3::CreateCoordSystem(m_Up, m_Look, third);
    m_TransferMatrix = DataTypes::Matrix44(m_Up, third, m_Look, m_Origin);
    // Set last: when the vectors are refused by an exception the flag stays false, and the next
    // Start makes the reader try again.
    m_TransferMatrixValid = true;
}

int CameraIFMO2D::Read(tinyxml2::XMLElement const& element)
{
    Log::addInfo("Camera IFM O2D: Loading configuration");
    std::lock_guard lock(m_SettingsMutex);
    ReadCommonEntry(element);
    ReadCameraAddress(element, m_IP, m_Port);
    char const* coordinates = element.Attribute("CoordinateType");
    m_CoordinateType = coordinates != nullptr && std::string(coordinates) == "RobotCoordinates" ? 1 : 0;
    element.QueryDoubleAttribute("ScaleX", &m_ScaleX);
    element.QueryDoubleAttribute("ScaleY", &m_ScaleY);
    ReadCameraPlacement(element, m_Origin, m_Look, m_Up, m_ZDistance);
    Log::addInfo("Camera IFM O2D '" + m_Name + "': Configuration loaded");
    return 0;
}

tinyxml2::XMLElement* CameraIFMO2D::Write(tinyxml2::XMLDocument& document) const
{
    std::lock_guard lock(m_SettingsMutex);
    tinyxml2::XMLElement* element = NewCommonEntry(document, TYPE_ID);
    WriteCameraAddress(*element, m_IP, m_Port);
    element->SetAttribute("CoordinateType", m_CoordinateType == 1 ? "RobotCoordinates" : "ImageCoordinates");
    element->SetAttribute("ScaleX", m_ScaleX);
    element->SetAttribute("ScaleY", m_ScaleY);
    WriteCameraPlacement(*element, m_Origin, m_Look, m_Up, m_ZDistance);
    return element;
}

CameraSettings CameraIFMO2D::GetSettings() const
{
    CameraSettings settings = CameraInterface::GetSettings();
    std::lock_guard lock(m_SettingsMutex);
    settings.address = m_IP;
    settings.port = m_Port;
    settings.scaleX = m_ScaleX;
    settings.scaleY = m_ScaleY;
    settings.origin = m_Origin;
    settings.look = m_Look;
    settings.up = m_Up;
    settings.zDistance = m_ZDistance;
    settings.coordinateType = m_CoordinateType;
    return settings;
}

void CameraIFMO2D::ApplySettings(CameraSettings const& settings)
{
    CameraInterface::ApplySettings(settings);
    SetAddress(settings.address, settings.port);
    SetGeometry(settings.coordinateType, settings.scaleX, settings.scaleY, settings.origin, settings.look, settings.up,
                settings.zDistance);
}

// Locks m_SettingsMutex itself, so the caller must not hold it.
void CameraIFMO2D::PrintConfig() const
{
    std::lock_guard lock(m_SettingsMutex);
    std::ostringstream first;
    first << "Camera IFM O2D '" << m_Name << "': Active=" << (m_Active.load() ? "true" : "false") << ", IP=" << m_IP
          << ", Port=" << m_Port << ", Image enabled=" << (m_ImageEnabled.load() ? "true" : "false");
    Log::addInfo(first.str());
    std::ostringstream second;
    second << "Camera IFM O2D '" << m_Name << "': ";
    if (m_CoordinateType == 1) {
        second << "RobotCoordinates";
    } else {
        second << "Scale x=" << m_ScaleX << " y=" << m_ScaleY << ", Origin=" << m_Origin.ToString()
               << ", Look=" << m_Look.ToString() << ", Up=" << m_Up.ToString() << ", ZDistance=" << m_ZDistance;
    }
    Log::addInfo(second.str());
}

void CameraIFMO2D::ThreadMainLoop(void* camera) { static_cast<CameraIFMO2D*>(camera)->MainLoop(); }

// Returns true after the full duration and false once the reader is to stop; the predicate also
// covers spurious wake-ups and a stop made before the wait begins.
bool CameraIFMO2D::Pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_WakeMutex);
    return !m_Wake.wait_for(lock, duration, [this] { return !m_ReaderRunning.load(); });
}

// Runs until Stop or an inactive camera makes KeepRunning false. Each turn is one connection
// attempt, and an exception ends just that turn.
void CameraIFMO2D::MainLoop()
{
    m_Connected.store(false);
    if (!m_TransferMatrixValid) {
        try {
            CreateTransferMatrix();
        } catch (std::invalid_argument const& e) {
            Log::addError("Camera IFM O2D '" + m_Name + "' failed to initialize: " + e.what());
            m_ReaderRunning.store(false);
            return;
        }
        PrintConfig();
        // Locked only after PrintConfig, which takes the same mutex.
        std::lock_guard lock(m_SettingsMutex);
        Log::addInfo("Camera IFM O2D '" + m_Name + "' connecting to " + m_IP + " port " + std::to_string(m_Port));
    }
    while (KeepRunning()) {
        try {
            RunConnection();
        } catch (std::exception const& e) {
            Log::addError("Camera IFM O2D '" + m_Name + "' exception: " + e.what());
        }
        // Reached after a normal end as well as after an exception, so no image of a lost
        // connection remains. The last result is kept, but GetTargetPos refuses it while
        // m_Connected is false.
        m_Client.Disconnect(false);
        SetImage(nullptr);
        m_Connected.store(false);
    }
    StopEncoding();
    Log::addInfo("Camera IFM O2D '" + m_Name + "' stopped");
    m_ReaderRunning.store(false);
}

void CameraIFMO2D::RunConnection()
{
    std::string ip;
    int port = 0;
    {
        // Copied so that other threads can read or change the settings while the connection is
        // being made.
        std::lock_guard lock(m_SettingsMutex);
        ip = m_IP;
        port = m_Port;
    }
    Log::addInfo("Camera IFM O2D '" + m_Name + "' connecting");
    if (!m_Client.Connect(ip, port)) {
        Pause(m_Timing.retryWait);
        return;
    }
    Log::addInfo("Camera IFM O2D '" + m_Name + "' connected");
    // A trigger made while not connected was dropped, not kept for later.
    m_TriggerPending.store(false);
    m_Receiver.Reset();
    m_Connected.store(true);
    auto const connected = Clock::now();
    bool end = false;
    while (!end && KeepRunning()) {
        Pass(connected, end);
    }
}

// One round of the reader: timeout check, pending trigger, a wait for data bounded by pollWait,
// then the periodic requests. Setting end makes RunConnection return.
void CameraIFMO2D::Pass(Clock::time_point connected, bool& end)
{
    auto const now = Clock::now();
    // m_LastReceive survives a reconnect and may be old, so the age of the connection is tested
    // too; otherwise a new connection could time out at once.
    if (now - LastReceive() > m_Timing.connectionTimeout && now - connected > m_Timing.connectionTimeout) {
        Log::addError("Camera IFM O2D '" + m_Name + "' timeout");
        end = true;
        return;
    }
    if (m_TriggerPending.exchange(false)) {
        SendMessage(TICKET_TRIGGER, "t");
    }
    if (m_Client.DataAvailable(m_Timing.pollWait)) {
        m_LastReceive.store(now.time_since_epoch().count());
        unsigned const missing = m_Receiver.MissingImageBytes();
        if (missing > 0) {
            // Asks for 128 to 8192 bytes: 20 missing bytes still ask for 128, and 100000 ask for
            // 8192, the rest following in later passes. The receiver may therefore be given bytes
            // beyond the end of the image.
            int const size = static_cast<int>(std::clamp<unsigned>(missing, 128, IMAGE_READ_MAX));
            std::vector<char> buffer(static_cast<std::size_t>(size));
            int const count = m_Client.ReadBytes(buffer.data(), size);
            if (count > 0) {
                m_Receiver.ConsumePartialImageData(buffer.data(), count);
            }
        } else {
            char buffer[MESSAGE_READ];
            int const count = m_Client.ReadBytes(buffer, MESSAGE_READ);
            m_Receiver.ConsumePartialMessage(buffer, count);
            m_Receiver.ParsePartialMessage();
        }
        if (!m_Client.IsConnected()) {
            end = true;
            return;
        }
    } else {
        if (!m_Client.IsConnected()) {
            end = true;
            return;
        }
        if (now - LastReceive() > m_Timing.receiveTimeout && now - connected > m_Timing.receiveTimeout) {
            Log::addError("Camera IFM O2D '" + m_Name + "': Timeout");
            end = true;
            return;
        }
        // With the default times, a silent sensor gets requests after about 3 and 4 seconds;
        // received data renews m_LastReceive, and without it the connection ends after about 5.
        if (now - LastReceive() > m_Timing.keepaliveIdleTime && now - m_LastKeepalive > m_Timing.keepaliveInterval) {
            SendMessage(TICKET_KEEPALIVE, "V?");
            m_LastKeepalive = Clock::now();
        }
    }
    if (m_ImageEnabled.load() && now - m_LastPictureRequest > m_Timing.pictureInterval) {
        SendMessage(TICKET_PICTURE, m_ProtocolVersion.load() == CameraModel::O2D200 ? "I?" : "I01?");
        m_LastPictureRequest = Clock::now();
    }
    if (m_Model.load() == CameraModel::Unrecognised && now - m_LastDeviceInfoRequest > m_Timing.deviceInfoInterval) {
        SendMessage(TICKET_DEVICE_INFO, "G?");
        SendMessage(TICKET_DEVICE_INFO, "D?");
        m_LastDeviceInfoRequest = Clock::now();
    }
}

} // namespace Corvane::Camera
