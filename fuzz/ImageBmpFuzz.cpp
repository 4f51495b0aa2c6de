// The BMP reader of the camera images: the input is a BMP file as a vision
// sensor sends it. A file that parses is encoded every way it is used: the
// CRI image block raw and compressed and the cloud JPEG.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "cri/ImageBlock.h"
#include "imaging/ImageBitmap8BppIndexed.h"

using Corvane::Cri::ImageBlock;
using Corvane::Imaging::ImageBitmap8BppIndexed;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    try {
        ImageBitmap8BppIndexed const image(data, static_cast<unsigned>(size));
        // The pixels come from the data: a parsed image never claims more.
        if (std::uint64_t{image.GetWidth()} * image.GetHeight() > size) {
            std::abort();
        }
        std::vector<char> text;
        ImageBlock::Encode(image, text, false);
        if (text.empty() || text.back() != '\0') {
            std::abort();
        }
        ImageBlock::Encode(image, text, true);
        std::vector<unsigned char> jpeg;
        image.EncodeCloud(jpeg);
        (void)image.GetPixel(image.GetWidth() - 1, image.GetHeight() - 1);
    } catch (std::invalid_argument const&) {
        // A file the reader refuses.
    }
    return 0;
}
