// The vision sensor's byte stream: the input is split into reads at each
// "\n--\n" and handed to the receiver as the reader does (message reads of
// at most 128 bytes, image reads while an image is expected). Every result
// must be finite; an image never exceeds its limit.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "camera/IFMO2DReceiver.h"

using Corvane::Camera::IFMO2DModel;
using Corvane::Camera::IFMO2DReceiver;

namespace {

class Sink : public Corvane::Camera::IFMO2DSink {
public:
    void ResultPass(int, int, double angle, int) override { Check(angle); }
    void ResultPass(Corvane::DataTypes::Vector3 const& p, double angle, int) override
    {
        Check(angle);
        Check(p.x);
        Check(p.y);
        Check(p.z);
    }
    void ResultFail() override {}
    void ResultError() override {}
    void ProtocolVersion(IFMO2DModel) override {}
    void Model(IFMO2DModel m) override { model = m; }
    IFMO2DModel CurrentModel() const override { return model; }
    bool ImageOutput() const override { return true; }
    void Image(std::shared_ptr<Corvane::Imaging::Image const>) override {}
    std::string const& SinkName() const override { return name; }

    IFMO2DModel model = IFMO2DModel::Unrecognised;
    std::string name = "fuzz";

private:
    static void Check(double value)
    {
        if (!std::isfinite(value)) {
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    Sink sink;
    IFMO2DReceiver receiver(sink);
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    for (std::string_view read : Corvane::Fuzz::Split(input, "\n--\n", 64)) {
        std::string bytes(read.substr(0, 8192));
        if (receiver.MissingImageBytes() > 0) {
            receiver.ConsumePartialImageData(bytes.data(), static_cast<int>(bytes.size()));
        } else {
            bytes.resize(std::min<std::size_t>(bytes.size(), 128));
            receiver.ConsumePartialMessage(bytes.data(), static_cast<int>(bytes.size()));
            receiver.ParsePartialMessage();
        }
        if (receiver.ImageCapacity() > IFMO2DReceiver::MAX_IMAGE_SIZE ||
            receiver.MessageLength() > IFMO2DReceiver::MESSAGE_BUFFER_SIZE) {
            std::abort();
        }
    }
    return 0;
}
