#pragma once

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/Vector3.h"
#include "imaging/Image.h"

namespace Corvane::Camera {

// Sensor model, also used for the message format.
enum class IFMO2DModel : int { Unrecognised = 0, O2D200 = 1, O2D500 = 2 };

// What the receiver found in the sensor's bytes; the vision sensor camera
// implements it.
class IFMO2DSink {
public:
    virtual void ResultPass(int x, int y, double angle, int model) = 0;
    virtual void ResultPass(DataTypes::Vector3 const& position, double angle, int model) = 0;
    virtual void ResultFail() = 0;
    // The error state; the receiver has dropped its image already.
    virtual void ResultError() = 0;
    virtual void ProtocolVersion(IFMO2DModel format) = 0;
    virtual void Model(IFMO2DModel model) = 0;
    virtual IFMO2DModel CurrentModel() const = 0;
    virtual bool ImageOutput() const = 0;
    // A new image; empty to clear the camera's image.
    virtual void Image(std::shared_ptr<Imaging::Image const> image) = 0;
    // The camera's name, for the log lines.
    virtual std::string const& SinkName() const = 0;

protected:
    ~IFMO2DSink() = default;
};

// The receiving side of the vision sensor protocol: a 256-byte message
// buffer whose oldest bytes give way, the result, picture-reply and device
// information parsing, and the assembly of images (at most MAX_IMAGE_SIZE
// bytes, announced by a result attachment or a picture reply).
class IFMO2DReceiver {
public:
    static constexpr int MESSAGE_BUFFER_SIZE = 256;
    static constexpr unsigned MAX_IMAGE_SIZE = 2 * 1024 * 1024;
    // Image signatures are looked for in the first SIGNATURE_SEARCH bytes.
    static constexpr unsigned SIGNATURE_SEARCH = 128;

    explicit IFMO2DReceiver(IFMO2DSink& sink);
    ~IFMO2DReceiver();
    IFMO2DReceiver(IFMO2DReceiver const&) = delete;
    IFMO2DReceiver& operator=(IFMO2DReceiver const&) = delete;

    // A new connection: no buffered bytes, no image transfer.
    void Reset();
    // Appends bytes (at most 256) to the message buffer, dropping the oldest.
    void ConsumePartialMessage(char const* data, int length);
    void ParsePartialMessage();
    void ConsumePartialImageData(char* data, int length);
    void AcceptImageData();
    void DiscardImageData();
    void ReserveImageDataBuffer(unsigned size);

    // Image bytes still missing; 0 when no image transfer is in progress.
    unsigned MissingImageBytes() const { return m_ImageExpected == 0 ? 0 : m_ImageExpected - m_ImageReceived; }
    unsigned ImageExpected() const { return m_ImageExpected; }
    unsigned ImageCapacity() const { return m_ImageCapacity; }
    int MessageLength() const { return m_MessageLength; }

    // Index of pattern in the length bytes of data from start on; -1 when
    // there is none, when length is shorter than pattern or pattern empty.
    static int Find(char const* data, int start, unsigned length, std::string const& pattern);

private:
    void DropMessageBytes(int count);
    bool ParseResult(std::string const& text);
    bool ParsePictureReply(std::string const& text);
    bool ParseDeviceInfo(std::string const& text);
    void StartImage(unsigned size, int from);

    IFMO2DSink& m_Sink;
    std::string const m_PictureTicket;
    std::string const m_DeviceInfoTicket;
    char m_MessageBuffer[MESSAGE_BUFFER_SIZE] = {};
    int m_MessageLength = 0;
    std::unique_ptr<unsigned char[]> m_ImageData;
    unsigned m_ImageCapacity = 0;
    unsigned m_ImageReceived = 0;
    unsigned m_ImageExpected = 0;
    std::regex const m_ResultRegex;
    std::regex const m_ModelRegex;
    std::regex const m_DeviceInfoRegex;
};

} // namespace Corvane::Camera
