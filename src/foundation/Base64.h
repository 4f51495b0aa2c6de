#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Base64 in the standard alphabet of RFC 4648, with '=' padding and without
// line breaks, on top of a resumable block coder whose state lives in the
// caller's records.
namespace Corvane::Base64 {

struct base64_encoder_state {
    int step = 0;          // which byte of a 3-byte group comes next (0..2)
    char pendingBits = 0;  // bits of the next output character, already in place
    int groupCount = 0;    // complete 3-byte groups encoded so far
};

struct base64_decoder_state {
    int step = 0;          // which character of a 4-character group comes next (0..3)
    char pendingByte = 0;  // bits of the output byte under construction
};

void base64_init_encodestate(base64_encoder_state* state);

// The alphabet character of value (0..63); '=' for any larger value.
char base64_encode_value(int value);

// Encodes length bytes, continuing from state; writes only complete output
// characters (at most length + (length + 2) / 3 of them) and returns their number.
std::size_t base64_encode_block(char const* input, std::size_t length, char* output, base64_encoder_state* state);

// Finishes an unfinished group with its last character and padding; returns
// the number of characters written (0, 2 or 3).
std::size_t base64_encode_blockend(char* output, base64_encoder_state* state);

void base64_init_decodestate(base64_decoder_state* state);

// The value of an alphabet character, -2 for '=' and -1 for anything else.
int base64_decode_value(char character);

// Decodes length characters, continuing from state, skipping every character
// outside the alphabet. Writes only completed bytes (the bits of an unfinished
// group stay in the state) and returns their number.
std::size_t base64_decode_block(char const* input, std::size_t length, char* output, base64_decoder_state* state);

// The Base64 text of length bytes: exactly 4 * ceil(length / 3) characters.
std::string Encode(char const* data, unsigned length);

// The decoded bytes of text; characters outside the alphabet are skipped.
std::vector<unsigned char> Decode(std::string const& text);

// Decodes text into out and returns the number of bytes decoded. Exactly that
// many bytes are written, so a buffer of the decoded length suffices (a buffer
// of at least text.size() * 3 / 4 bytes always does).
int Decode(std::string const& text, char* out);

} // namespace Corvane::Base64
