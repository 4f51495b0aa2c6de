/*
 * Serves a fixed pose and, if images are enabled, publishes a blank frame from a background
 * thread. Read fills the pose and the image flag, and Start looks at that flag once, so a change
 * to it matters only at the next Start. Updater and Stop share m_SimRunning, and m_WakeMutex with
 * m_Wake lets Stop cut the wait between frames short.
 */
#include "camera/CameraSimulated.h"

#include <tinyxml2.h>

#include <memory>
#include <vector>

#include "foundation/Log.h"
#include "imaging/ImageYUV.h"

namespace Corvane::Camera {

std::string const CameraSimulated::TYPE_ID = "Sim";

namespace {

// One step into -180 to 180.
float SimOneStepIntoRange(float angle)
{
    // A single turn covers inputs from -540 to 540: 190 becomes -170 and -200 becomes 160. Exactly
    // 180 and -180 stay as they are, and 900 only comes down to 540.
    if (angle > 180.0f) {
        angle -= 360.0f;
    }
    if (angle < -180.0f) {
        angle += 360.0f;
    }
    return angle;
}

} // namespace

CameraSimulated::CameraSimulated(std::string const& name) : CameraInterface(TYPE_ID, name) {}

// Joins the thread before the members it uses go away; destroying a joinable std::thread would end
// the program.
CameraSimulated::~CameraSimulated() { Stop(); }

void CameraSimulated::Start()
{
    if (m_Thread.joinable() || !m_SimImageEnabled) {
        return;
    }
    // Set before the thread exists, or Updater could see false and return at once.
    m_SimRunning.store(true);
    m_Thread = std::thread(&CameraSimulated::Updater, this);
}

void CameraSimulated::Stop()
{
    {
        // Changing the flag under the mutex keeps it from falling between Updater's check and its
        // sleep, where the notify would be lost.
        std::lock_guard lock(m_WakeMutex);
        m_SimRunning.store(false);
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void CameraSimulated::Updater()
{
    // YUYV takes two bytes per pixel: 640 * 480 * 2 = 614400 bytes.
    std::vector<unsigned char> const frame(std::size_t{IMAGE_WIDTH} * IMAGE_HEIGHT * 2, 0);
    while (m_SimRunning.load()) {
        // A new object each time: the base always takes it as a new image.
        SetImage(std::make_shared<Imaging::ImageYUV>(frame.data(), static_cast<unsigned>(frame.size()), IMAGE_WIDTH,
                                                     IMAGE_HEIGHT));
        std::unique_lock lock(m_WakeMutex);
        m_Wake.wait_for(lock, IMAGE_PERIOD, [this] { return !m_SimRunning.load(); });
    }
}

bool CameraSimulated::GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const
{
    position = m_Position;
    orientation = DataTypes::Vector3{SimOneStepIntoRange(m_Orientation.x), SimOneStepIntoRange(m_Orientation.y),
                                     SimOneStepIntoRange(m_Orientation.z)};
    model = m_Model;
    return true;
}

int CameraSimulated::Read(tinyxml2::XMLElement const& element)
{
    Log::addInfo("Camera Sim: Loading configuration");
    if (char const* name = element.Attribute("Name")) {
        m_Name = name;
    }
    // A missing or unreadable attribute leaves the member's value unchanged.
    element.QueryFloatAttribute("X", &m_Position.x);
    element.QueryFloatAttribute("Y", &m_Position.y);
    element.QueryFloatAttribute("Z", &m_Position.z);
    element.QueryFloatAttribute("A", &m_Orientation.x);
    element.QueryFloatAttribute("B", &m_Orientation.y);
    element.QueryFloatAttribute("C", &m_Orientation.z);
    element.QueryBoolAttribute("ImageEnabled", &m_SimImageEnabled);
    Log::addInfo("Camera Simulated '" + m_Name + "': Configuration loaded: Pos=" + m_Position.ToString() +
                 " Ori=" + m_Orientation.ToString());
    return 0;
}

tinyxml2::XMLElement* CameraSimulated::Write(tinyxml2::XMLDocument& document) const
{
    // The document owns the element, but the caller still has to insert it into the tree.
    tinyxml2::XMLElement* element = document.NewElement("HwCamera");
    element->SetAttribute("Type", TYPE_ID.c_str());
    element->SetAttribute("Name", m_Name.c_str());
    element->SetAttribute("X", m_Position.x);
    element->SetAttribute("Y", m_Position.y);
    element->SetAttribute("Z", m_Position.z);
    element->SetAttribute("A", m_Orientation.x);
    element->SetAttribute("B", m_Orientation.y);
    element->SetAttribute("C", m_Orientation.z);
    element->SetAttribute("ImageEnabled", m_SimImageEnabled ? "True" : "False");
    return element;
}

int CameraSimulated::GetStatus() const { return STATUS_CONNECTED; }

} // namespace Corvane::Camera
