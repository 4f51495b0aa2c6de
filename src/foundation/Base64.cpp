#include "foundation/Base64.h"

#include <array>

namespace Corvane::Base64 {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char PAD = '=';
constexpr int SKIP = -1;
constexpr int SKIP_PAD = -2;

constexpr std::array<signed char, 256> makeDecodeTable()
{
    std::array<signed char, 256> table{};
    for (auto& entry : table) {
        entry = SKIP;
    }
    for (int value = 0; value < 64; ++value) {
        table[static_cast<unsigned char>(ALPHABET[value])] = static_cast<signed char>(value);
    }
    table[static_cast<unsigned char>(PAD)] = SKIP_PAD;
    return table;
}

constexpr std::array<signed char, 256> DECODE_TABLE = makeDecodeTable();

// Encoder, one row per step (input byte b of a 3-byte group):
//   emit  pending | (b >> emitShift)
//   then  pending = (b << keepShift) & 63, and for the last byte of the group
//         the pending character is complete and emitted as well.
struct EncodeStep {
    int emitShift;
    int keepShift;
    bool groupDone;
    int next;
};
constexpr EncodeStep ENCODE_STEPS[3] = {
    {2, 4, false, 1},
    {4, 2, false, 2},
    {6, 0, true, 0},
};
// Pad characters after the pending character when the group ends at this step.
constexpr int ENCODE_PADDING[3] = {0, 2, 1};

// Decoder, one row per step (6-bit value v of a 4-character group):
//   if emits: output pending | (v >> emitShift)
//   then      pending = (v << keepShift) & 255
struct DecodeStep {
    bool emits;
    int emitShift;
    int keepShift;
    int next;
};
constexpr DecodeStep DECODE_STEPS[4] = {
    {false, 0, 2, 1},
    {true, 4, 4, 2},
    {true, 2, 6, 3},
    {true, 0, 8, 0},
};

} // namespace

void base64_init_encodestate(base64_encoder_state* state)
{
    *state = base64_encoder_state{};
}

char base64_encode_value(int value)
{
    return value >= 0 && value < 64 ? ALPHABET[value] : PAD;
}

std::size_t base64_encode_block(char const* input, std::size_t length, char* output, base64_encoder_state* state)
{
    std::size_t written = 0;
    auto pending = static_cast<unsigned>(static_cast<unsigned char>(state->pendingBits));
    int step = state->step;
    for (std::size_t i = 0; i < length; ++i) {
        auto const byte = static_cast<unsigned>(static_cast<unsigned char>(input[i]));
        EncodeStep const& row = ENCODE_STEPS[step];
        output[written++] = ALPHABET[pending | (byte >> row.emitShift)];
        pending = (byte << row.keepShift) & 63u;
        if (row.groupDone) {
            output[written++] = ALPHABET[pending];
            pending = 0;
            ++state->groupCount;
        }
        step = row.next;
    }
    state->step = step;
    state->pendingBits = static_cast<char>(pending);
    return written;
}

std::size_t base64_encode_blockend(char* output, base64_encoder_state* state)
{
    int const padding = ENCODE_PADDING[state->step];
    if (padding == 0) {
        return 0;
    }
    std::size_t written = 0;
    output[written++] = ALPHABET[static_cast<unsigned char>(state->pendingBits)];
    for (int i = 0; i < padding; ++i) {
        output[written++] = PAD;
    }
    state->step = 0;
    state->pendingBits = 0;
    return written;
}

void base64_init_decodestate(base64_decoder_state* state)
{
    *state = base64_decoder_state{};
}

int base64_decode_value(char character)
{
    return DECODE_TABLE[static_cast<unsigned char>(character)];
}

std::size_t base64_decode_block(char const* input, std::size_t length, char* output, base64_decoder_state* state)
{
    std::size_t written = 0;
    auto pending = static_cast<unsigned>(static_cast<unsigned char>(state->pendingByte));
    int step = state->step;
    for (std::size_t i = 0; i < length; ++i) {
        int const value = DECODE_TABLE[static_cast<unsigned char>(input[i])];
        if (value < 0) {
            continue;
        }
        auto const bits = static_cast<unsigned>(value);
        DecodeStep const& row = DECODE_STEPS[step];
        if (row.emits) {
            output[written++] = static_cast<char>(pending | (bits >> row.emitShift));
        }
        pending = (bits << row.keepShift) & 255u;
        step = row.next;
    }
    state->step = step;
    state->pendingByte = static_cast<char>(pending);
    return written;
}

std::string Encode(char const* data, unsigned length)
{
    std::string text((std::size_t{length} + 2) / 3 * 4, '\0');
    base64_encoder_state state;
    base64_init_encodestate(&state);
    std::size_t written = base64_encode_block(data, length, text.data(), &state);
    written += base64_encode_blockend(text.data() + written, &state);
    text.resize(written);
    return text;
}

std::vector<unsigned char> Decode(std::string const& text)
{
    std::vector<unsigned char> bytes(text.size());
    int const count = Decode(text, reinterpret_cast<char*>(bytes.data()));
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

int Decode(std::string const& text, char* out)
{
    base64_decoder_state state;
    base64_init_decodestate(&state);
    return static_cast<int>(base64_decode_block(text.data(), text.size(), out, &state));
}

} // namespace Corvane::Base64
