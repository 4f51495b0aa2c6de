#pragma once

// Test helpers for the image classes: building BMP files, and decoding the
// encoders' output with programs that do not share our code (djpeg and
// Python's base64, gzip and zlib).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace Corvane::Test {

struct BmpLayout {
    std::uint32_t width = 4;
    std::uint32_t height = 2;
    std::uint32_t colors = 0; // 0: 256
    std::uint16_t bitCount = 8;
    std::uint32_t compression = 0;
    // Palette entries written (blue, green, red, fourth byte); index i
    // gets {i, i, i, 255 - i} unless given.
    std::vector<std::uint32_t> palette{};
    // Pixel indices row by row (no padding); index (x + y) & 0xFF by default.
    std::vector<unsigned char> pixels{};
};

inline void PutLE(std::vector<unsigned char>& out, std::size_t at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// An 8-bit palette BMP file with rows padded to four bytes.
inline std::vector<unsigned char> MakeBmp(BmpLayout const& layout)
{
    std::uint32_t const entries = layout.colors == 0 ? 256 : layout.colors;
    std::uint32_t const stride = (layout.width + 3) / 4 * 4;
    std::uint32_t const offset = 54 + entries * 4;
    std::uint32_t const size = offset + stride * layout.height;
    std::vector<unsigned char> file(size, 0);
    file[0] = 'B';
    file[1] = 'M';
    PutLE(file, 2, size, 4);
    PutLE(file, 10, offset, 4);
    PutLE(file, 14, 40, 4);
    PutLE(file, 18, layout.width, 4);
    PutLE(file, 22, layout.height, 4);
    PutLE(file, 26, 1, 2);
    PutLE(file, 28, layout.bitCount, 2);
    PutLE(file, 30, layout.compression, 4);
    PutLE(file, 46, layout.colors, 4);
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint32_t const entry =
            i < layout.palette.size() ? layout.palette[i] : (i | (i << 8) | (i << 16) | ((255u - i) << 24));
        PutLE(file, 54 + i * 4, entry, 4);
    }
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        for (std::uint32_t x = 0; x < layout.width; ++x) {
            std::size_t const i = std::size_t{y} * layout.width + x;
            file[offset + y * stride + x] =
                i < layout.pixels.size() ? layout.pixels[i] : static_cast<unsigned char>((x + y) & 0xFF);
        }
        // Padding bytes that must never show up as pixels.
        for (std::uint32_t x = layout.width; x < stride; ++x) {
            file[offset + y * stride + x] = 0xEE;
        }
    }
    return file;
}

inline void WriteBytes(std::filesystem::path const& path, void const* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<char const*>(data), static_cast<std::streamsize>(size));
}

inline std::string ReadAll(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Standard output of a shell command; exit status in *status.
inline std::string RunCommand(std::string const& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) {
            *status = -1;
        }
        return output;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    int const result = ::pclose(pipe);
    if (status != nullptr) {
        *status = result;
    }
    return output;
}

// What djpeg makes of a JPEG file: its size and components (1 grey, 3
// colour), and the pixels (PNM data).
struct DecodedJpeg {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    std::string pixels;
};

inline DecodedJpeg DecodeWithDjpeg(std::vector<unsigned char> const& jpeg)
{
    TempDir dir;
    WriteBytes(dir / "in.jpg", jpeg.data(), jpeg.size());
    int status = 0;
    RunCommand("djpeg -pnm -outfile '" + (dir / "out.pnm").string() + "' '" + (dir / "in.jpg").string() +
                   "' 2>/dev/null",
               &status);
    DecodedJpeg decoded;
    if (status != 0) {
        return decoded;
    }
    std::string const pnm = ReadAll(dir / "out.pnm");
    std::istringstream in(pnm);
    std::string magic;
    int maxValue = 0;
    in >> magic >> decoded.width >> decoded.height >> maxValue;
    in.get();
    decoded.components = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
    decoded.pixels = pnm.substr(static_cast<std::size_t>(in.tellg()));
    decoded.ok = decoded.components != 0 &&
        decoded.pixels.size() == static_cast<std::size_t>(decoded.width) * decoded.height * decoded.components;
    return decoded;
}

// Python's reading of a CRI text (without its zero byte). summary is
// "<first byte> <block length> <w> <h> <row bytes> <tail>", where the block
// is the raw block, the inflated gzip stream or the JPEG file, and tail the
// hex of what follows the gzip stream ("-" for the other layouts); or
// "error <reason>" when Python cannot read the text.
struct PythonCri {
    std::string summary;
    std::vector<unsigned char> block;
};

inline PythonCri DecodeCriWithPython(std::string const& text)
{
    TempDir dir;
    WriteBytes(dir / "text.b64", text.data(), text.size());
    std::string const script = R"PY(
import base64, sys, zlib
try:
    raw = base64.b64decode(open(sys.argv[1], 'rb').read(), validate=True)
    kind = raw[0]
    if kind == 0x11:
        d = zlib.decompressobj(31)
        block = d.decompress(raw[1:])
        tail = d.unused_data.hex() if d.eof else 'unfinished'
    elif kind == 0x10:
        block = raw[1:]
        tail = '-'
    else:
        block = raw
        tail = '-'
    w = int.from_bytes(block[0:4], 'little'); h = int.from_bytes(block[4:8], 'little'); s = int.from_bytes(block[8:12], 'little')
    open(sys.argv[2], 'wb').write(block)
    print('%d %d %d %d %d %s' % (kind, len(block), w, h, s, tail))
except Exception as e:
    print('error %s' % type(e).__name__)
)PY";
    WriteBytes(dir / "decode.py", script.data(), script.size());
    PythonCri result;
    result.summary = RunCommand("/usr/bin/python3 '" + (dir / "decode.py").string() + "' '" +
                                (dir / "text.b64").string() + "' '" + (dir / "block.bin").string() + "'");
    while (!result.summary.empty() && (result.summary.back() == '\n' || result.summary.back() == '\r')) {
        result.summary.pop_back();
    }
    std::string const block = ReadAll(dir / "block.bin");
    result.block.assign(block.begin(), block.end());
    return result;
}

// The CRI text without its terminating zero byte.
inline std::string CriText(std::vector<char> const& encoded)
{
    if (encoded.empty()) {
        return {};
    }
    return std::string(encoded.data(), encoded.size() - 1);
}

// A grey 8-bit bitmap file with a repeating ramp of grey levels.
inline std::vector<unsigned char> GreyBmp(std::uint32_t width, std::uint32_t height)
{
    BmpLayout layout{.width = width, .height = height};
    layout.pixels.resize(std::size_t{width} * height);
    for (std::size_t i = 0; i < layout.pixels.size(); ++i) {
        layout.pixels[i] = static_cast<unsigned char>((i * 7) & 0xFF);
    }
    return MakeBmp(layout);
}

// RGB pixels, left half red and right half blue: a JPEG keeps that apart.
inline std::vector<unsigned char> RgbPixels(unsigned width, unsigned height)
{
    std::vector<unsigned char> pixels(std::size_t{width} * height * 3);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(std::size_t{y} * width + x) * 3];
            p[0] = x < width / 2 ? 220 : 20;
            p[1] = 30;
            p[2] = x < width / 2 ? 20 : 220;
        }
    }
    return pixels;
}

} // namespace Corvane::Test
