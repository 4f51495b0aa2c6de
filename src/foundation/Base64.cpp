#include "foundation/Base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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

// Whole groups go through wider tables, several bytes per step.
//
// Encoder: the two characters of each 12-bit half of a 3-byte group, as
// they lie in memory.
constexpr std::array<std::array<char, 2>, 4096> makePairTable()
{
    std::array<std::array<char, 2>, 4096> table{};
    for (int bits = 0; bits < 4096; ++bits) {
        table[static_cast<std::size_t>(bits)] = {ALPHABET[bits >> 6], ALPHABET[bits & 63]};
    }
    return table;
}
constexpr std::array<std::array<char, 2>, 4096> ENCODE_PAIRS = makePairTable();

// Decoder: per position in a 4-character group, the character's six bits in
// their place of the 24-bit group, or INVALID for anything outside the
// alphabet (the group then goes the careful way, character by character).
constexpr std::uint32_t INVALID = 1u << 24;
constexpr std::array<std::array<std::uint32_t, 256>, 4> makeGroupTables()
{
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (int position = 0; position < 4; ++position) {
        for (int c = 0; c < 256; ++c) {
            int const value = DECODE_TABLE[static_cast<std::size_t>(c)];
            tables[static_cast<std::size_t>(position)][static_cast<std::size_t>(c)] =
                value < 0 ? INVALID : static_cast<std::uint32_t>(value) << (18 - 6 * position);
        }
    }
    return tables;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> DECODE_GROUP = makeGroupTables();

// The same pairs as 16-bit words, so that four of them make the eight
// characters of two groups in one 64-bit store.
constexpr std::array<std::uint16_t, 4096> makeWordTable()
{
    std::array<std::uint16_t, 4096> table{};
    for (std::size_t bits = 0; bits < 4096; ++bits) {
        table[bits] = std::bit_cast<std::uint16_t>(ENCODE_PAIRS[bits]);
    }
    return table;
}
constexpr std::array<std::uint16_t, 4096> ENCODE_WORDS = makeWordTable();

void EncodeGroup(unsigned char const* in, char* out)
{
    std::uint32_t const bits = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, ENCODE_PAIRS[bits >> 12].data(), 2);
    std::memcpy(out + 2, ENCODE_PAIRS[bits & 0xFFF].data(), 2);
}

// Eight bytes from `in`, the first in the most significant place.
std::uint64_t LoadBigEndian(unsigned char const* in)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, in, sizeof bits);
    if constexpr (std::endian::native == std::endian::little) {
        bits = __builtin_bswap64(bits);
    }
    return bits;
}

// The two groups in the top 48 of `bits` as their eight characters.
void EncodeTwoGroups(std::uint64_t bits, char* out)
{
    std::uint64_t const w0 = ENCODE_WORDS[(bits >> 52) & 0xFFF];
    std::uint64_t const w1 = ENCODE_WORDS[(bits >> 40) & 0xFFF];
    std::uint64_t const w2 = ENCODE_WORDS[(bits >> 28) & 0xFFF];
    std::uint64_t const w3 = ENCODE_WORDS[(bits >> 16) & 0xFFF];
    std::uint64_t text = 0;
    if constexpr (std::endian::native == std::endian::little) {
        text = w0 | (w1 << 16) | (w2 << 32) | (w3 << 48);
    } else {
        text = (w0 << 48) | (w1 << 32) | (w2 << 16) | w3;
    }
    std::memcpy(out, &text, sizeof text);
}

// Encodes whole 3-byte groups; returns the number of groups. Four groups a
// step, each pair of them from one 8-byte load (which reads two bytes past
// the pair, so the steps stop short of the end).
std::size_t EncodeGroups(unsigned char const* in, std::size_t groups, char* out)
{
    std::size_t g = 0;
    for (; g + 5 <= groups; g += 4) {
        EncodeTwoGroups(LoadBigEndian(in + 3 * g), out + 4 * g);
        EncodeTwoGroups(LoadBigEndian(in + 3 * g + 6), out + 4 * g + 8);
    }
    for (; g < groups; ++g) {
        EncodeGroup(in + 3 * g, out + 4 * g);
    }
    return groups;
}

// The 24 bits of a 4-character group, INVALID set when a character is not
// in the alphabet.
std::uint32_t DecodeGroup(unsigned char const* in)
{
    return DECODE_GROUP[0][in[0]] | DECODE_GROUP[1][in[1]] | DECODE_GROUP[2][in[2]] | DECODE_GROUP[3][in[3]];
}

void StoreGroup(std::uint32_t bits, char* out)
{
    out[0] = static_cast<char>(bits >> 16);
    out[1] = static_cast<char>(bits >> 8);
    out[2] = static_cast<char>(bits);
}

// Decodes 4-character groups of alphabet characters from the start of `in`,
// up to the first group that holds anything else; `consumed` is set to the
// characters taken, the result is the bytes written.
std::size_t DecodeGroups(unsigned char const* in, std::size_t length, char* out, std::size_t& consumed)
{
    std::size_t i = 0;
    std::size_t written = 0;
    for (; i + 16 <= length; i += 16, written += 12) {
        std::uint32_t const a = DecodeGroup(in + i);
        std::uint32_t const b = DecodeGroup(in + i + 4);
        std::uint32_t const c = DecodeGroup(in + i + 8);
        std::uint32_t const d = DecodeGroup(in + i + 12);
        if (((a | b | c | d) & INVALID) != 0) {
            break;
        }
        StoreGroup(a, out + written);
        StoreGroup(b, out + written + 3);
        StoreGroup(c, out + written + 6);
        StoreGroup(d, out + written + 9);
    }
    for (; i + 4 <= length; i += 4, written += 3) {
        std::uint32_t const bits = DecodeGroup(in + i);
        if ((bits & INVALID) != 0) {
            break;
        }
        StoreGroup(bits, out + written);
    }
    consumed = i;
    return written;
}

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
    std::size_t i = 0;
    while (i < length) {
        if (step == 0 && length - i >= 3) {
            // A group boundary: the whole groups through the tables.
            std::size_t const groups = EncodeGroups(reinterpret_cast<unsigned char const*>(input + i),
                                                    (length - i) / 3, output + written);
            i += 3 * groups;
            written += 4 * groups;
            state->groupCount += static_cast<int>(groups);
            continue;
        }
        auto const byte = static_cast<unsigned>(static_cast<unsigned char>(input[i++]));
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
    std::size_t i = 0;
    while (i < length) {
        if (step == 0) {
            // A group boundary: whole groups of alphabet characters through
            // the tables; the rest (padding, skipped characters) one by one.
            std::size_t consumed = 0;
            written += DecodeGroups(reinterpret_cast<unsigned char const*>(input + i), length - i, output + written,
                                    consumed);
            i += consumed;
            if (i == length) {
                break;
            }
        }
        int const value = DECODE_TABLE[static_cast<unsigned char>(input[i++])];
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
    // At most three bytes per four characters.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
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
