/*
 * Turns a sensor's byte stream into calls on an IFMO2DSink. Message bytes pass through
 * ConsumePartialMessage into a small buffer, where ParsePartialMessage looks for a result, a
 * picture reply or device information. An announced image opens a second path: StartImage sets the
 * expected size, ConsumePartialImageData collects up to it and AcceptImageData hands the picture
 * to the sink. Bytes behind an image go back to the message path, so the two paths call each
 * other. MissingImageBytes tells a caller where new bytes belong: above 0, to the image.
 */
#include "camera/IFMO2DReceiver.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "foundation/Log.h"
#include "imaging/ImageBitmap8BppIndexed.h"
#include "imaging/ImageJPEG.h"

namespace Corvane::Camera {

namespace {

// ParseResult uses the group numbers, so a new capture shifts them: 1 is PASS or FAIL, 2 the
// optional block with 3 model, 4 x, 5 y and 6 angle, 7 the image format, 8 the image size; 9 is
// the second format with 10 a digit, 12 and 13 a position, 14 an optional block with 15 angle, 16
// x and 17 y; 19 holds the M entries. Everything after the marker is optional, so a bare marker
// matches too.
char const* const RESULT_PATTERN =
    R"(0000start?(?:([PASFIL]{4})#\d{1,10}(?:\.\d{0,5})?#\d{1,10}(#(\d{1,10})#(\d+)#(\d+)#([\+-]?\d+(?:\.\d+)?)#\d{1,3}(?:\.\d?)?)?(?:#([BMPRAW]{3})#(\d{9})#)?)?)"
    R"((#(\d)#([\+-]?\d{1,2})#([\+-]?\d{1,4})#([\+-]?\d{1,3})#(?:\d\.\d{1,4})#(([\+-]?\d{1,3}\.\d{1,4})#([\+-]?\d{1,4})#([\+-]?\d{1,4})#(\d\.\d{1,4})#)?stop)?)"
    R"(((M(\d{1,3})#(\d{1,2})(O([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#)*)+stop)?)";
// Run over group 19, because a repeated group keeps only its last repetition and could not give
// the first entry. An O part is required: in "M1#0M2#1O10.5#20#0#45#" the search passes over M1
// and takes M2.
char const* const MODEL_PATTERN =
    R"(M(\d{1,3})#\d{1,2}O([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#)";
char const* const DEVICE_INFO_PATTERN = "IFM ELECTRONIC\t(\\w+)\t[^\\r\\n]*";

// Ends before the "t", which RESULT_PATTERN makes optional.
constexpr char const* MARKER = "0000star";

// A decimal integer clamped to int (the patterns allow up to ten digits).
int ToInt(std::string const& text)
{
    // strtoll stops at the long long limits for longer digit runs, so the clamp holds for them
    // too; 9999999999 becomes INT_MAX.
    long long const value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// A decimal number rounded to float precision.
double ToAngle(std::string const& text) { return static_cast<float>(std::strtod(text.c_str(), nullptr)); }

bool Present(std::smatch const& match, int group) { return match[group].matched && match[group].length() > 0; }

} // namespace

// Both tickets have to stay four characters long, since the parsers step over them with at + 4.
// The sink is held by reference and must outlive the receiver.
IFMO2DReceiver::IFMO2DReceiver(IFMO2DSink& sink)
    : m_Sink(sink), m_PictureTicket("1002"), m_DeviceInfoTicket("1003"),
      m_ResultRegex(RESULT_PATTERN, std::regex::ECMAScript), m_ModelRegex(MODEL_PATTERN, std::regex::ECMAScript),
      m_DeviceInfoRegex(DEVICE_INFO_PATTERN, std::regex::ECMAScript)
{
}

IFMO2DReceiver::~IFMO2DReceiver() = default;

// length counts from start, while the result counts from data: in "ab1002" with start 2 and length
// 4, "1002" is found at 0 of the view and returned as 2.
int IFMO2DReceiver::Find(char const* data, int start, unsigned length, std::string const& pattern)
{
    if (data == nullptr || pattern.empty() || start < 0 || length < pattern.size()) {
        return -1;
    }
    std::string_view const text(data + start, length);
    std::size_t const at = text.find(pattern);
    return at == std::string_view::npos ? -1 : static_cast<int>(at) + start;
}

// The image memory and its capacity are kept for the next transfer, and the sink is not told.
void IFMO2DReceiver::Reset()
{
    m_MessageLength = 0;
    m_ImageReceived = 0;
    m_ImageExpected = 0;
}

void IFMO2DReceiver::ConsumePartialMessage(char const* data, int length)
{
    if (data == nullptr || length <= 0) {
        return;
    }
    // Of an oversized block only the newest bytes count: with 300 bytes the first 44 are skipped.
    if (length > MESSAGE_BUFFER_SIZE) {
        data += length - MESSAGE_BUFFER_SIZE;
        length = MESSAGE_BUFFER_SIZE;
    }
    // Makes just enough room: 200 buffered and 100 new bytes drop the oldest 44, leaving 156 + 100
    // = 256.
    if (m_MessageLength + length > MESSAGE_BUFFER_SIZE) {
        DropMessageBytes(m_MessageLength + length - MESSAGE_BUFFER_SIZE);
    }
    std::memcpy(m_MessageBuffer + m_MessageLength, data, static_cast<std::size_t>(length));
    m_MessageLength += length;
}

void IFMO2DReceiver::DropMessageBytes(int count)
{
    count = std::clamp(count, 0, m_MessageLength);
    // Source and target overlap, hence memmove.
    std::memmove(m_MessageBuffer, m_MessageBuffer + count, static_cast<std::size_t>(m_MessageLength - count));
    m_MessageLength -= count;
}

// A result marker goes first; the other two replies are looked for only when the text has none.
// Each further round follows a result whose bytes, at least the marker's eight, were dropped, so
// the loop ends.
void IFMO2DReceiver::ParsePartialMessage()
{
    for (;;) {
        // The text ends at the first zero byte.
        std::string const text(m_MessageBuffer, strnlen(m_MessageBuffer, static_cast<std::size_t>(m_MessageLength)));
        int const marker = m_MessageLength >= 8 ? Find(text.data(), 0, static_cast<unsigned>(text.size()), MARKER) : -1;
        if (marker >= 0) {
            // Puts the marker at index 0, so that match lengths in ParseResult are also offsets
            // into m_MessageBuffer.
            DropMessageBytes(marker);
            if (!ParseResult(text.substr(static_cast<std::size_t>(marker)))) {
                return;
            }
            continue;
        }
        if (m_Sink.ImageOutput() && ParsePictureReply(text)) {
            return;
        }
        // The reply's bytes stay buffered after parsing, so this check is what ends the repeated
        // parsing, once the sink reports a known model.
        if (m_Sink.CurrentModel() == IFMO2DModel::Unrecognised) {
            ParseDeviceInfo(text);
        }
        return;
    }
}

// True when the buffer is to be parsed again (a result without an image).
bool IFMO2DReceiver::ParseResult(std::string const& text)
{
    std::smatch match;
    if (!std::regex_search(text, match, m_ResultRegex)) {
        return false;
    }
    // A message cut by the read: the sensor ends every message with CR LF
    // (or "stop"), so until a line end, another marker, an image block or a
    // full buffer follows, wait for the next bytes rather than take the
    // part as a failure and lose the result.
    std::size_t const matchEnd = static_cast<std::size_t>(match.position(0) + match.length(0));
    std::string_view const rest = std::string_view(text).substr(matchEnd);
    bool const stop = matchEnd >= 4 && text.compare(matchEnd - 4, 4, "stop") == 0;
    // With "0000startPA" the match ends after "0000start" and the rest "PA" has no line end, so
    // the bytes stay until more arrive. An image header is complete by itself, its size being a
    // fixed nine digits and a "#".
    bool const complete = stop || match[7].str() == "BMP" || rest.find_first_of("\r\n") != std::string_view::npos ||
        rest.find(MARKER) != std::string_view::npos || m_MessageLength >= MESSAGE_BUFFER_SIZE;
    if (!complete) {
        return false;
    }
    if (Present(match, 1)) {
        m_Sink.ProtocolVersion(IFMO2DModel::O2D200);
        // "0000startPASS#12.5#3#2#100#50#-1.5#90" gives x 100, y 50, angle -1.5 and model 2. PASS
        // without the position block counts as a failure.
        if (match[1].str() == "PASS" && match[2].matched && Present(match, 3) && Present(match, 4) &&
            Present(match, 5) && Present(match, 6)) {
            m_Sink.ResultPass(ToInt(match[4].str()), ToInt(match[5].str()), ToAngle(match[6].str()),
                              ToInt(match[3].str()));
        } else {
            m_Sink.ResultFail();
        }
    } else if (Present(match, 9)) {
        m_Sink.ProtocolVersion(IFMO2DModel::O2D500);
        // "#1#5#120#80#0.9#12.5#200#150#0.8#stop" reports 200, 150 at angle 12.5 from the optional
        // block; without that block the position is 120, 80 at angle 0.
        if (match[10].str() == "1" && Present(match, 14) && Present(match, 15) && Present(match, 16) &&
            Present(match, 17)) {
            m_Sink.ResultPass(ToInt(match[16].str()), ToInt(match[17].str()), ToAngle(match[15].str()), 0);
        } else if (Present(match, 12) && Present(match, 13)) {
            m_Sink.ResultPass(ToInt(match[12].str()), ToInt(match[13].str()), 0.0, 0);
        } else {
            DiscardImageData();
            m_Sink.ResultError();
        }
    } else if (Present(match, 19)) {
        m_Sink.ProtocolVersion(IFMO2DModel::O2D500);
        std::string const entries = match[19].str();
        std::smatch entry;
        // Only the first entry with a position is reported: "M2#1O10.5#20#0#45#" gives (10.5, 20,
        // 0), angle 45 and model 2.
        if (std::regex_search(entries, entry, m_ModelRegex)) {
            DataTypes::Vector3 const position{static_cast<float>(std::strtod(entry[2].str().c_str(), nullptr)),
                                              static_cast<float>(std::strtod(entry[3].str().c_str(), nullptr)),
                                              static_cast<float>(std::strtod(entry[4].str().c_str(), nullptr))};
            m_Sink.ResultPass(position, ToAngle(entry[5].str()), ToInt(entry[1].str()));
        } else {
            m_Sink.ResultFail();
        }
    } else {
        m_Sink.ResultFail();
    }

    int const length = static_cast<int>(match.length(0));
    // The result has already gone to the sink; what remains is to remove its bytes, or to start
    // the image that follows them.
    if (match[7].str() != "BMP") {
        DropMessageBytes(length);
        return true;
    }
    long long const size = std::strtoll(match[8].str().c_str(), nullptr, 10);
    if (size < 1) {
        Log::addError("Camera IFM O2D '" + m_Sink.SinkName() + "': Could not parse image data length!");
        m_ImageExpected = 0;
        return false;
    }
    // Checked before StartImage so that an announced size cannot make it allocate more than
    // MAX_IMAGE_SIZE.
    if (size > MAX_IMAGE_SIZE) {
        m_MessageLength = 0;
        Log::addError("Camera IFM O2D '" + m_Sink.SinkName() + "': Image data too large! " + std::to_string(size) + " bytes");
        m_ImageExpected = 0;
        return false;
    }
    StartImage(static_cast<unsigned>(size), length);
    return false;
}

// Begins an image of size bytes; the buffered bytes from offset from on are
// its first ones. The message buffer is emptied.
void IFMO2DReceiver::StartImage(unsigned size, int from)
{
    ReserveImageDataBuffer(size);
    m_ImageReceived = 0;
    m_ImageExpected = size;
    // Counted from the raw buffer and not from the parsed text, which ends at the first zero byte,
    // while image data may hold zeros.
    int const rest = std::max(0, m_MessageLength - from);
    // A copy is needed because bytes behind a short image are written back into m_MessageBuffer
    // while this tail is still being read.
    char tail[MESSAGE_BUFFER_SIZE];
    std::memcpy(tail, m_MessageBuffer + std::min(from, m_MessageLength), static_cast<std::size_t>(rest));
    m_MessageLength = 0;
    if (rest > 0) {
        ConsumePartialImageData(tail, rest);
    }
}

// Looks at each ticket in turn until one is followed by a usable size. True means that the buffer
// has been used up, by an image start or by an oversized announcement.
bool IFMO2DReceiver::ParsePictureReply(std::string const& text)
{
    int const size = static_cast<int>(text.size());
    for (int at = Find(text.data(), 0, static_cast<unsigned>(size), m_PictureTicket); at >= 0;
         at = at + 4 < size ? Find(text.data(), at + 4, static_cast<unsigned>(size - at - 4), m_PictureTicket) : -1) {
        if (at + 4 < size && (text[at + 4] == '!' || text[at + 4] == 'L')) {
            continue;
        }
        if (size - at <= 16) {
            continue;
        }
        std::string const digits = text.substr(static_cast<std::size_t>(at) + 4, 9);
        std::istringstream in(digits);
        long long number = 0;
        in >> number;
        // All nine characters must belong to the number: "000076854" gives 76854, while
        // "00007685#" leaves a character unread and is passed over.
        if (in.fail() || !in.eof() || number <= 0) {
            continue;
        }
        if (number > MAX_IMAGE_SIZE) {
            Log::addError("Camera IFM O2D '" + m_Sink.SinkName() + "': Image data too large! " + std::to_string(number) +
                          " bytes");
            m_MessageLength = 0;
            return true;
        }
        // The image begins after the ticket's 4 and the size's 9 characters.
        StartImage(static_cast<unsigned>(number), at + 13);
        return true;
    }
    return false;
}

bool IFMO2DReceiver::ParseDeviceInfo(std::string const& text)
{
    int const size = static_cast<int>(text.size());
    for (int at = Find(text.data(), 0, static_cast<unsigned>(size), m_DeviceInfoTicket); at >= 0;
         at = at + 4 < size ? Find(text.data(), at + 4, static_cast<unsigned>(size - at - 4), m_DeviceInfoTicket)
                            : -1) {
        if (at + 4 < size && (text[at + 4] == '?' || text[at + 4] == 'L')) {
            continue;
        }
        if (size - at <= 7 || text.compare(static_cast<std::size_t>(at) + 4, 3, "IFM") != 0) {
            continue;
        }
        std::string const rest = text.substr(static_cast<std::size_t>(at) + 4);
        std::smatch match;
        // The pattern includes the tab after the model name, so a name cut by the read does not
        // match until its end has arrived.
        if (!std::regex_search(rest, match, m_DeviceInfoRegex) || match.length(0) == 0 || !match[1].matched) {
            continue;
        }
        std::string const model = match[1].str();
        // rfind from position 0 is a prefix test.
        if (model.rfind("O2D2", 0) == 0) {
            Log::addInfo("Camera IFM O2D '" + m_Sink.SinkName() + "': 200 series (model " + model + ") recognized");
            m_Sink.Model(IFMO2DModel::O2D200);
        } else if (model.rfind("O2D5", 0) == 0) {
            Log::addInfo("Camera IFM O2D '" + m_Sink.SinkName() + "': 500 series (model " + model + ") recognized");
            m_Sink.Model(IFMO2DModel::O2D500);
        } else {
            Log::addError("Camera IFM O2D '" + m_Sink.SinkName() + "': Unknown camera model " + model);
            m_Sink.Model(IFMO2DModel::Unrecognised);
        }
        return true;
    }
    return false;
}

// Only grows, and does not carry old content over, so it belongs before the first byte of an
// image. The new block is allocated before the old one is released; if that throws, buffer and
// capacity still agree.
void IFMO2DReceiver::ReserveImageDataBuffer(unsigned size)
{
    if (m_ImageData && m_ImageCapacity >= size) {
        return;
    }
    m_ImageData.reset(new unsigned char[size]);
    m_ImageCapacity = size;
}

void IFMO2DReceiver::ConsumePartialImageData(char* data, int length)
{
    if (!m_ImageData) {
        DiscardImageData();
        Log::addError("Camera IFM O2D '" + m_Sink.SinkName() + "': Bug: Image buffer not initialized, discarding image");
        return;
    }
    if (m_ImageReceived >= m_ImageCapacity) {
        DiscardImageData();
        Log::addError("Camera IFM O2D '" + m_Sink.SinkName() + "': Buffer overflow 3");
        return;
    }
    if (length <= 0) {
        return;
    }
    unsigned const missing = m_ImageExpected - m_ImageReceived;
    // With 1000 bytes expected, 900 received and 150 arriving, 100 complete the image and 50 are
    // left over.
    unsigned const take = std::min(static_cast<unsigned>(length), missing);
    std::memcpy(m_ImageData.get() + m_ImageReceived, data, take);
    m_ImageReceived += take;
    if (m_ImageReceived == m_ImageExpected) {
        // Comes before the leftover is parsed, because it clears the counters and that leftover
        // may announce the next image.
        AcceptImageData();
        int const rest = length - static_cast<int>(take);
        if (rest > 0) {
            // What follows the image belongs to the messages.
            std::memmove(data, data + take, static_cast<std::size_t>(rest));
            ConsumePartialMessage(data, rest);
            ParsePartialMessage();
        }
    } else if (m_ImageReceived > m_ImageExpected) {
        DiscardImageData();
        Log::addError("Camera IFM O2D '" + m_Sink.SinkName() + "': Buffer overflow 2");
    }
}

void IFMO2DReceiver::AcceptImageData()
{
    unsigned const size = m_ImageReceived;
    // Cleared before decoding, so that the transfer is over on each way out, exceptions included.
    m_ImageReceived = 0;
    m_ImageExpected = 0;
    unsigned char const* const bytes = m_ImageData.get();
    for (unsigned i = 0; i < SIGNATURE_SEARCH; ++i) {
        if (i + 1 >= size) {
            Log::addError("Camera IFM O2D '" + m_Sink.SinkName() + "': Got image data but could not recognize format");
            return;
        }
        std::shared_ptr<Imaging::Image const> image;
        try {
            // The picture may start behind other bytes: with the signature at index 4, the decoder
            // gets bytes + 4 and size - 4. 0x42 0x4D is the bitmap's "BM", and 0xFF 0xD8 opens a
            // JPEG.
            if (i + 2 < size && bytes[i] == 0x42 && bytes[i + 1] == 0x4D && bytes[i + 2] == 0x36) {
                image = std::make_shared<Imaging::ImageBitmap8BppIndexed>(bytes + i, size - i);
            } else if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8) {
                image = std::make_shared<Imaging::ImageJPEG>(bytes + i, size - i);
            } else {
                continue;
            }
        } catch (std::invalid_argument const& e) {
            // The sink's Image is not called here, so it hears nothing of a picture that fails to
            // parse.
            Log::addError("Camera IFM O2D '" + m_Sink.SinkName() + "': parsing image failed: " + e.what());
            return;
        } catch (std::exception const&) {
            throw std::exception();
        }
        m_Sink.Image(std::move(image));
        return;
    }
}

void IFMO2DReceiver::DiscardImageData()
{
    m_ImageReceived = 0;
    m_ImageExpected = 0;
    m_Sink.Image(nullptr);
}

} // namespace Corvane::Camera
