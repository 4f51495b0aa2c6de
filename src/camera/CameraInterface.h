#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/CameraSettings.h"
#include "foundation/Vector3.h"
#include "imaging/Image.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Corvane::Camera {

// A named camera of one kind ("Type" of its project entry): it may deliver a
// recognition result (target position, orientation, model number) and a
// latest image. The base keeps what every kind shares: identity and flags,
// the latest image behind a mutex, and the CRI text of that image in a double
// buffer, written by an encoder (the optional encoding thread here, or a
// kind's own capture thread) and read by the CRI publishing without waiting
// for an encoding.
//
// Threads: a kind's own thread sets results and images; the camera manager
// starts and stops the camera and reads the flags; program commands (control
// cycle) call GetTargetPos and TriggerImageRecognition, which never block.
class CameraInterface {
public:
    // GetStatus values.
    enum Status : int {
        STATUS_INACTIVE = 0,
        STATUS_NOTCONNECTED = 1,
        STATUS_CONNECTED = 2,
    };
    // Period of the encoding thread.
    static constexpr std::chrono::milliseconds ENCODING_PERIOD{50};
    // Replaces text by the clients' text of the image (with a terminating
    // zero byte, which the size counts); empty when it cannot be encoded.
    using ImageEncoder = std::function<void(Imaging::Image const& image, std::vector<char>& text)>;

    CameraInterface(std::string type, std::string name);
    // Ends the encoding thread. Every kind ends its own thread in its own
    // destructor, before this runs.
    virtual ~CameraInterface();
    CameraInterface(CameraInterface const&) = delete;
    CameraInterface& operator=(CameraInterface const&) = delete;

    // Begins operation (a kind starts its thread when it is active); called
    // once per camera object.
    virtual void Start() = 0;
    // Ends operation and waits for the kind's thread.
    virtual void Stop() = 0;
    // The latest recognition result (mm, A, B, C in degrees, model number;
    // -1: none); true when a valid result was delivered.
    virtual bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const = 0;
    // Takes the kind's attributes from a HwCamera element; 0 when accepted.
    virtual int Read(tinyxml2::XMLElement const& element) = 0;
    // A new, unlinked HwCamera element of document with the kind's
    // attributes (may be null).
    virtual tinyxml2::XMLElement* Write(tinyxml2::XMLDocument& document) const = 0;
    // Asks the device for a new recognition and returns at once; nothing here.
    virtual void TriggerImageRecognition();
    // The camera's settings: active and image output here, the kind's own
    // fields (CameraKinds) filled in by the kind.
    virtual CameraSettings GetSettings() const;
    // Takes active and image output, and the kind's own fields.
    virtual void ApplySettings(CameraSettings const& settings);
    // A Status value; any other value is an error state.
    virtual int GetStatus() const = 0;

    std::string const& GetType() const { return m_Type; }
    std::string const& GetName() const { return m_Name; }
    std::string const& GetDescription() const { return m_Description; }
    void SetDescription(std::string description) { m_Description = std::move(description); }
    bool IsActive() const { return m_Active.load(); }
    void SetActive(bool active) { m_Active.store(active); }
    bool IsImageEnabled() const { return m_ImageEnabled.load(); }
    void SetImageEnabled(bool enabled) { m_ImageEnabled.store(enabled); }

    // Stores the image when it is another object than the current one (an
    // empty pointer clears the image) and marks it pending for encoding.
    void SetImage(std::shared_ptr<Imaging::Image const> image);
    std::shared_ptr<Imaging::Image const> GetImage() const;
    // The encoder of the images (any time; it waits for an encoding under
    // way). Without one no image is encoded and a pending image stays
    // pending.
    void SetImageEncoder(ImageEncoder encoder);
    // Appends the newest encoded text (with its terminating zero byte) to
    // out and returns its length, zero byte included; 0 when nothing was
    // encoded.
    int GetEncodedImage(std::stringstream& out) const;
    // Encodes the current image into the buffer that does not hold the
    // newest text, then makes it the newest. No image or encoder, or an image
    // that cannot be encoded, leaves both buffers as they are.
    void EncodeImage();
    // When an image is pending and there is an encoder: encode it and mark
    // it ready for the clients (also when the pending image is empty: the
    // previous text is reported again).
    void CheckEncodeImage();
    // The encoding thread: CheckEncodeImage every ENCODING_PERIOD, so
    // images that come faster are skipped and only the newest is encoded.
    void StartEncoding();
    void StopEncoding();

    // Set by a kind whenever it stores a new result; cleared by the manager
    // when it reports the result.
    std::atomic<bool> m_NewResult{false};
    // An encoded image waits to be reported to CRI clients.
    std::atomic<bool> m_CRIImageReady{false};
    // When the result and the image were last reported (the manager's clock,
    // the steady clock's epoch at construction; guarded by the manager).
    std::chrono::steady_clock::time_point m_LastResultReport{};
    std::chrono::steady_clock::time_point m_LastImageReport{};

protected:
    static void EncodingThread(CameraInterface* camera);

    // The fields of a project's HwCamera entry that every kind has: Name,
    // Description, Active and ImageEnabled. Reading leaves a name or
    // description the entry does not hold as it was; writing starts a new
    // entry with Type and these fields, in the order stored projects have.
    void ReadCommonEntry(tinyxml2::XMLElement const& element);
    tinyxml2::XMLElement* NewCommonEntry(tinyxml2::XMLDocument& document, std::string const& typeId) const;

    std::string m_Type;
    std::string m_Name;
    std::string m_Description;
    std::atomic<bool> m_Active{false};
    std::atomic<bool> m_ImageEnabled{false};

    // Guards the image and the encoder; held for an encoding.
    mutable std::mutex m_ImageMutex;
    std::shared_ptr<Imaging::Image const> m_Image;
    ImageEncoder m_ImageEncoder;
    std::atomic<bool> m_ImagePending{false};

    std::thread m_EncodingThread;
    std::atomic<bool> m_EncodingRunning{false};
    std::mutex m_EncodingWakeMutex;
    std::condition_variable m_EncodingWake;

    // The double buffer: m_EncodedIndex true means the newest text is in the
    // first string. Writers swap a finished text in and readers copy the
    // newest out under m_EncodedMutex, held only for that.
    mutable std::mutex m_EncodedMutex;
    std::array<std::string, 2> m_EncodedImages;
    bool m_EncodedIndex = false;

    // Run flag of a kind's own thread.
    std::atomic<bool> m_Running{false};
};

// A copy with every character passed through tolower; camera names are
// compared in this form.
std::string toLower(std::string const& text);

} // namespace Corvane::Camera
