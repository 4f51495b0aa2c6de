// The JPEG images of the cameras: the input is a file as a vision sensor
// sends it. A file the reader takes is passed on unchanged: its CRI text is
// the Base64 of its bytes and its cloud picture the bytes themselves. The
// same bytes also go through the encoders of the raw camera pictures (RGB
// and YUV of a size taken from the first two bytes), which must turn any
// pixels into a JPEG file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "cri/ImageBlock.h"
#include "foundation/Base64.h"
#include "imaging/ImageJPEG.h"
#include "imaging/ImageRGB24.h"
#include "imaging/ImageYUV.h"

using namespace Corvane;
using namespace Corvane::Imaging;

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool IsJpeg(std::vector<unsigned char> const& bytes)
{
    return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[bytes.size() - 2] == 0xFF &&
        bytes.back() == 0xD9;
}

// A raw picture of the size the first two bytes give (1..16 x 1..16), its
// pixels from the rest of the input (nothing when it is too short).
template <typename Picture> void EncodeRaw(std::uint8_t const* data, std::size_t size, unsigned bytesPerPixel)
{
    if (size < 2) {
        return;
    }
    unsigned const width = data[0] % 16 + 1;
    unsigned const height = data[1] % 16 + 1;
    std::size_t const needed = std::size_t{width} * height * bytesPerPixel;
    if (size - 2 < needed) {
        return;
    }
    try {
        Picture const picture(data + 2, static_cast<unsigned>(needed), width, height);
        std::vector<unsigned char> cloud;
        picture.EncodeCloud(cloud);
        Check(IsJpeg(cloud));
        std::vector<char> text;
        Cri::ImageBlock::Encode(picture, text, false);
        Check(!text.empty());
    } catch (std::invalid_argument const&) {
        // A size the picture refuses.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    try {
        ImageJPEG const image(data, static_cast<unsigned>(size));
        Check(image.GetData() == std::vector<unsigned char>(data, data + size));
        std::vector<unsigned char> cloud;
        image.EncodeCloud(cloud);
        Check(cloud == image.GetData());
        std::vector<char> text;
        Cri::ImageBlock::Encode(image, text, true);
        std::string const expected = Base64::Encode(reinterpret_cast<char const*>(data), static_cast<unsigned>(size));
        Check(std::string(text.begin(), text.end()).find(expected) != std::string::npos);
    } catch (std::invalid_argument const&) {
        // Data that is no complete JPEG file.
    }
    EncodeRaw<ImageRGB24>(data, size, 3);
    EncodeRaw<ImageYUV>(data, size, 2);
    return 0;
}
