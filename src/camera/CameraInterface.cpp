/*
 * Holds what camera kinds share: the flags, the latest image and its encoded text. SetImage marks
 * an image pending, CheckEncodeImage has EncodeImage turn it into text, and GetEncodedImage hands
 * that text out. Two mutexes separate slow and quick work: m_ImageMutex is held during an
 * encoding, m_EncodedMutex just for swapping or copying text. Where both are needed, m_ImageMutex
 * is taken first.
 */
#include "camera/CameraInterface.h"

#include <tinyxml2.h>

#include <cctype>
#include <utility>
#include <vector>

#include "camera/CameraSettingsXml.h"

namespace Corvane::Camera {

std::string toLower(std::string const& text)
{
    std::string lower = text;
    for (char& c : lower) {
        // The inner cast matters: tolower is undefined for most negative values, which a plain
        // char may hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

CameraInterface::CameraInterface(std::string type, std::string name) : m_Type(std::move(type)), m_Name(std::move(name))
{
}

CameraInterface::~CameraInterface() { StopEncoding(); }

void CameraInterface::TriggerImageRecognition() {}

void CameraInterface::SetImage(std::shared_ptr<Imaging::Image const> image)
{
    std::lock_guard lock(m_ImageMutex);
    // Compares pointers, not contents, so an image altered in place and set again is not encoded
    // anew.
    if (image == m_Image) {
        return;
    }
    m_Image = std::move(image);
    m_ImagePending.store(true);
}

std::shared_ptr<Imaging::Image const> CameraInterface::GetImage() const
{
    std::lock_guard lock(m_ImageMutex);
    return m_Image;
}

int CameraInterface::GetEncodedImage(std::stringstream& out) const
{
    std::lock_guard lock(m_EncodedMutex);
    // Before the first encoding the index is false, which picks the still empty slot 1, so the
    // length is 0.
    std::string const& newest = m_EncodedImages[m_EncodedIndex ? 0 : 1];
    out.write(newest.data(), static_cast<std::streamsize>(newest.size()));
    return static_cast<int>(newest.size());
}

CameraSettings CameraInterface::GetSettings() const
{
    CameraSettings settings;
    settings.active = m_Active.load();
    settings.imageEnabled = m_ImageEnabled.load();
    return settings;
}

void CameraInterface::ApplySettings(CameraSettings const& settings)
{
    m_Active.store(settings.active);
    m_ImageEnabled.store(settings.imageEnabled);
}

void CameraInterface::SetImageEncoder(ImageEncoder encoder)
{
    std::lock_guard lock(m_ImageMutex);
    m_ImageEncoder = std::move(encoder);
}

void CameraInterface::EncodeImage()
{
    std::lock_guard lock(m_ImageMutex);
    if (!m_Image || !m_ImageEncoder) {
        return;
    }
    std::vector<char> encoded;
    m_ImageEncoder(*m_Image, encoded);
    if (encoded.empty()) {
        return;
    }
    std::string text(encoded.begin(), encoded.end());
    std::lock_guard encodedLock(m_EncodedMutex);
    // Fills the slot readers are not using: the first text goes to slot 0 and turns the index
    // true, the second to slot 1 and turns it false.
    m_EncodedImages[m_EncodedIndex ? 1 : 0].swap(text);
    m_EncodedIndex = !m_EncodedIndex;
}

void CameraInterface::CheckEncodeImage()
{
    {
        // A scope of its own, since EncodeImage locks the same mutex again.
        std::lock_guard lock(m_ImageMutex);
        if (!m_ImageEncoder) {
            return;
        }
    }
    // Cleared before the encoding: an image set meanwhile stays pending.
    if (m_ImagePending.exchange(false)) {
        EncodeImage();
        m_CRIImageReady.store(true);
    }
}

void CameraInterface::StartEncoding()
{
    if (m_EncodingThread.joinable()) {
        return;
    }
    m_EncodingRunning.store(true);
    m_EncodingThread = std::thread(&CameraInterface::EncodingThread, this);
}

// Does nothing harmful without a running thread, so the destructor can call it after a kind
// already has. It must not run on the encoding thread, which cannot join itself.
void CameraInterface::StopEncoding()
{
    {
        std::lock_guard lock(m_EncodingWakeMutex);
        m_EncodingRunning.store(false);
    }
    m_EncodingWake.notify_all();
    if (m_EncodingThread.joinable()) {
        m_EncodingThread.join();
    }
}

void CameraInterface::EncodingThread(CameraInterface* camera)
{
    while (camera->m_EncodingRunning.load()) {
        camera->CheckEncodeImage();
        std::unique_lock lock(camera->m_EncodingWakeMutex);
        // The wait starts after the encoding, so a round lasts the encoding time plus about 50 ms;
        // StopEncoding cuts it short.
        camera->m_EncodingWake.wait_for(lock, ENCODING_PERIOD, [camera] { return !camera->m_EncodingRunning.load(); });
    }
}

void CameraInterface::ReadCommonEntry(tinyxml2::XMLElement const& element)
{
    if (char const* name = element.Attribute("Name")) {
        m_Name = name;
    }
    if (char const* description = element.Attribute("Description")) {
        m_Description = description;
    }
    m_Active.store(ContainsTrue(element, "Active"));
    m_ImageEnabled.store(ContainsTrue(element, "ImageEnabled"));
}

// The document owns the element's memory from the start, so callers must not use delete on it.
tinyxml2::XMLElement* CameraInterface::NewCommonEntry(tinyxml2::XMLDocument& document, std::string const& typeId) const
{
    tinyxml2::XMLElement* element = document.NewElement("HwCamera");
    element->SetAttribute("Type", typeId.c_str());
    element->SetAttribute("Name", m_Name.c_str());
    element->SetAttribute("Active", TrueFalse(m_Active.load()));
    element->SetAttribute("ImageEnabled", TrueFalse(m_ImageEnabled.load()));
    element->SetAttribute("Description", m_Description.c_str());
    return element;
}

} // namespace Corvane::Camera
