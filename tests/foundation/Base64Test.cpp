/*
 * Checks Base64 encoding and decoding against fixed vectors, seeded random bytes and the system's
 * base64 program. Small string helpers wrap the one-call functions, while the block coder tests
 * pass a state object through init, one or more block calls and, for encoding, a closing call.
 * Decoding is also run into buffers of exactly the decoded length, so that a stray write shows up.
 * The comparison with the program writes a file into a temporary directory, runs a shell command
 * on it and compares the captured output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/Base64.h"
#include "support/TempDir.h"

using namespace Corvane;

namespace {

// Pointer and length are passed separately, so zero bytes inside the data are encoded too. The
// length is narrowed to unsigned, which bounds the input a test may use.
std::string Encode(std::string const& bytes)
{
    return Base64::Encode(bytes.data(), static_cast<unsigned>(bytes.size()));
}

std::string DecodeToString(std::string const& text)
{
    std::vector<unsigned char> bytes = Base64::Decode(text);
    return std::string(bytes.begin(), bytes.end());
}

// The generator comes in by reference, so successive calls continue one sequence and give
// different data, while the fixed seeds in the tests keep runs repeatable.
std::string RandomBytes(std::mt19937& rng, std::size_t size)
{
    // The distribution runs over int because the standard does not allow character types here;
    // each value is narrowed to char afterwards.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string data(size, '\0');
    for (auto& c : data) {
        c = static_cast<char>(byte(rng));
    }
    return data;
}

// Returns void because the ASSERT macros need that. A failed assertion leaves only this helper,
// and the calling test goes on.
void WriteFile(std::filesystem::path const& path, std::string const& content)
{
    // Opening for output truncates an existing file, so a test can reuse one path for all its
    // sizes.
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good());
}

// Runs a command in a child process and returns its standard output; fails
// the test when the command does not exit with status 0.
std::string RunAndCapture(std::string const& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // A non-fatal failure, since a function that returns a string cannot use ASSERT; the
        // caller then goes on with an empty string.
        ADD_FAILURE() << "popen failed for " << command;
        return output;
    }
    char buffer[4096];
    std::size_t n;
    // Reads until fread returns 0, which drains the pipe before pclose waits for the child.
    // Appending by count keeps zero bytes, which decoded binary output can contain.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    // The value is a wait status rather than a plain exit code; 0 means that the command exited
    // normally with status 0.
    int const status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return output;
}

} // namespace

namespace {

TEST(Base64Rfc4648, TestVectorsBothWays)
{
    struct Case {
        std::string plain;
        std::string encoded;
    };
    std::vector<Case> const cases = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Encode(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(DecodeToString(c.encoded), c.plain) << c.encoded;
    }
}

TEST(Base64Encode, LengthIsFourPerStartedGroupWithoutLineBreaks)
{
    std::mt19937 rng(7);
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 57u, 58u, 100u, 1000u}) {
        std::string const text = Encode(RandomBytes(rng, size));
        // Each started group of three bytes gives four characters: 57 bytes give 59 / 3 * 4 = 76,
        // and 58 bytes give 60 / 3 * 4 = 80. The second is thus the first size whose text would
        // show a break after 76 columns.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4) << size;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << size;
    }
}

TEST(Base64Encode, AllByteValuesRoundTrip)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    // Dropping 0, 1 or 2 leading bytes moves every value to another place in its group of three.
    // The lengths 256, 255 and 254 also leave 1, 0 and 2 bytes over, so each form of padding
    // occurs.
    for (std::size_t offset = 0; offset < 3; ++offset) {
        std::string const slice = bytes.substr(offset);
        EXPECT_EQ(DecodeToString(Encode(slice)), slice);
    }
}

TEST(Base64BlockCoder, EncodingSplitAtAnyByteMatchesOneCall)
{
    std::mt19937 rng(11);
    std::string const data = RandomBytes(rng, 40);
    std::string const whole = Encode(data);
    // Both loops include their end values, so pieces of zero bytes occur at the start, in the
    // middle and at the end. The state has to carry an unfinished group across such calls
    // unchanged.
    for (std::size_t first = 0; first <= data.size(); ++first) {
        for (std::size_t second = first; second <= data.size(); ++second) {
            // Four characters more than the expected text, so that a coder that emits one group
            // too many shows up in the comparison instead of overrunning the buffer.
            std::string out(whole.size() + 4, '\0');
            Base64::base64_encoder_state state;
            Base64::base64_init_encodestate(&state);
            std::size_t n = Base64::base64_encode_block(data.data(), first, out.data(), &state);
            n += Base64::base64_encode_block(data.data() + first, second - first, out.data() + n, &state);
            n += Base64::base64_encode_block(data.data() + second, data.size() - second, out.data() + n, &state);
            // The block calls cannot know whether more bytes follow, so the padding has to come
            // from this call. With 40 bytes, 13 full groups leave one byte over, and the text ends
            // in two pad characters.
            n += Base64::base64_encode_blockend(out.data() + n, &state);
            out.resize(n);
            ASSERT_EQ(out, whole) << "split at " << first << " and " << second;
        }
    }
}

TEST(Base64BlockCoder, DecodingSplitAtAnyCharacterMatchesOneCall)
{
    std::mt19937 rng(13);
    std::string const data = RandomBytes(rng, 17);
    std::string const text = Encode(data);
    for (std::size_t split = 0; split <= text.size(); ++split) {
        // Exactly 17 bytes, with no spare room. The text has 24 characters, the last one padding,
        // and the split also falls inside groups, where the state must keep the bits read so far.
        std::string out(data.size(), '\0');
        Base64::base64_decoder_state state;
        Base64::base64_init_decodestate(&state);
        std::size_t n = Base64::base64_decode_block(text.data(), split, out.data(), &state);
        n += Base64::base64_decode_block(text.data() + split, text.size() - split, out.data() + n, &state);
        ASSERT_EQ(n, data.size()) << split;
        ASSERT_EQ(out, data) << split;
    }
}

// The values follow the alphabet order: capitals 0 to 25, small letters 26 to 51, digits 52 to 61,
// then '+' and '/'. So 'z' is 26 + 25 = 51. The pad character has its own negative result, apart
// from the one for characters outside the alphabet.
TEST(Base64BlockCoder, ValueTables)
{
    EXPECT_EQ(Base64::base64_encode_value(0), 'A');
    EXPECT_EQ(Base64::base64_encode_value(63), '/');
    EXPECT_EQ(Base64::base64_encode_value(64), '=');
    EXPECT_EQ(Base64::base64_decode_value('+'), 62);
    EXPECT_EQ(Base64::base64_decode_value('z'), 51);
    EXPECT_EQ(Base64::base64_decode_value('='), -2);
    EXPECT_EQ(Base64::base64_decode_value('@'), -1);
    EXPECT_EQ(Base64::base64_decode_value('\n'), -1);
    EXPECT_EQ(Base64::base64_decode_value('~'), -1);
    // Where char is signed this is a negative number, so using it directly as a table index would
    // read in front of the table.
    EXPECT_EQ(Base64::base64_decode_value(static_cast<char>(0xC3)), -1);
}

TEST(Base64Decode, SkipsCharactersOutsideTheAlphabet)
{
    struct Case {
        std::string text;
        std::string plain;
    };
    // A hex escape runs on for as long as hex digits follow. Here 'Z' and 'Y' end the escapes; a
    // letter from A to F in their place would become part of the byte.
    std::vector<Case> const cases = {
        {"Zm9v\nYmFy\n", "foobar"},
        {"Z m 9 v\r\n\tYmFy", "foobar"},
        {"Zm9v=YmFy==", "foobar"},       // pad characters anywhere are skipped
        {"Zm9v-_.@YmFy", "foobar"},      // URL-safe and other junk
        {"\xC3\xA9Zm9v\x80YmFy\xFF", "foobar"},
        {"Zm9vY", "foo"},                // a trailing single character gives no byte
        {"Zm9vYmE", "fooba"},            // missing padding
        {"====\n \n", ""},
        {"", ""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(DecodeToString(c.text), c.plain) << c.text;
    }
}

// Long texts with characters outside the alphabet at any spacing and
// offset, so that whole groups, groups broken by such a character and the
// groups after it all occur: the bytes come back, into a buffer of exactly
// their length.
TEST(Base64Decode, LongTextsBrokenAnywhereDecodeWhole)
{
    std::mt19937 rng(20261213);
    // The three sizes leave 0, 2 and 1 bytes over, so the texts end without padding, with one pad
    // character and with two.
    for (std::size_t const size : {std::size_t{48}, std::size_t{1001}, std::size_t{4096}}) {
        std::string const bytes = RandomBytes(rng, size);
        std::string const text = Encode(bytes);
        for (std::size_t const spacing : {1, 3, 5, 16, 17, 76}) {
            for (char const junk : {'\n', '=', '\x80'}) {
                std::string broken;
                for (std::size_t i = 0; i < text.size(); ++i) {
                    // Spacing 1 puts junk before every character. Spacing 16 hits index 8, 24, 40,
                    // which are group boundaries, while 17 hits 8, 25, 42, 59 and so moves through
                    // all four places in a group.
                    if (i % spacing == spacing / 2) {
                        broken += junk;
                    }
                    broken += text[i];
                }
                auto exact = std::make_unique<char[]>(size);
                // The junk character is printed as a number, because a line feed or a non-ASCII
                // byte would garble the message.
                ASSERT_EQ(Base64::Decode(broken, exact.get()), static_cast<int>(size)) << spacing << " " << int(junk);
                ASSERT_EQ(std::string(exact.get(), size), bytes) << spacing << " " << int(junk);
            }
        }
        EXPECT_EQ(DecodeToString(text), bytes);
    }
}

// The caller's buffer only needs the decoded length: nothing is written past
// it, not even the bits of an unfinished group (AddressSanitizer watches the
// exactly sized heap buffers).
TEST(Base64Decode, CallerBufferIsWrittenOnlyUpToTheDecodedLength)
{
    struct Case {
        std::string text;
        std::string plain;
    };
    std::vector<Case> const cases = {
        {"", ""}, {"Z", ""}, {"Zg", "f"}, {"Zg==", "f"}, {"Zm8", "fo"}, {"Zm9vYg", "foob"}, {"Zm9vYmFy", "foobar"},
    };
    for (auto const& c : cases) {
        // For an empty result this is an array of no elements with a non-null pointer, so even a
        // single byte written for "Z" would be out of bounds.
        auto exact = std::make_unique<char[]>(c.plain.size());
        int const n = Base64::Decode(c.text, exact.get());
        ASSERT_EQ(n, static_cast<int>(c.plain.size())) << c.text;
        EXPECT_EQ(std::string(exact.get(), c.plain.size()), c.plain);

        // A second check that works without a sanitizer: eight marker bytes follow the room for
        // the result. For "Zg" byte 0 takes the 'f', and bytes 1 to 8 must keep their marker.
        std::string guarded(c.plain.size() + 8, '\xAA');
        Base64::Decode(c.text, guarded.data());
        EXPECT_EQ(guarded.substr(c.plain.size()), std::string(8, '\xAA')) << c.text;
    }
}

// GoogleTest builds a new fixture object for each test, so each one gets its own directory and
// restarts the generator from the same seed.
class Base64Coreutils : public ::testing::Test {
protected:
    Corvane::Test::TempDir m_Dir;
    std::mt19937 m_Rng{20240521};
    // Covers the remainders of a group, 57 bytes as the most that fit on one 76-column line, and
    // sizes one past a power of two.
    std::vector<std::size_t> const m_Sizes{0, 1, 2, 3, 4, 5, 6, 57, 76, 77, 255, 1000, 4097, 65537};
};

TEST_F(Base64Coreutils, EncodingMatchesBase64Program)
{
    for (std::size_t size : m_Sizes) {
        std::string const data = RandomBytes(m_Rng, size);
        auto const file = m_Dir / "data.bin";
        WriteFile(file, data);
        // With -w 0 the program neither wraps nor adds a final line feed, so its output can be
        // compared as it is. The quotes keep a path with spaces together in the shell.
        std::string expected = RunAndCapture("/usr/bin/base64 -w 0 '" + file.string() + "'");
        EXPECT_EQ(Encode(data), expected) << size;
    }
}

TEST_F(Base64Coreutils, DecodesWrappedOutputOfBase64Program)
{
    for (std::size_t size : m_Sizes) {
        std::string const data = RandomBytes(m_Rng, size);
        auto const file = m_Dir / "data.bin";
        WriteFile(file, data);
        // Default output wraps at 76 columns and ends with a line feed.
        std::string const wrapped = RunAndCapture("/usr/bin/base64 '" + file.string() + "'");
        // The line feeds go to the decoder unremoved, so this depends on its skipping characters
        // outside the alphabet.
        EXPECT_EQ(DecodeToString(wrapped), data) << size;
    }
}

TEST_F(Base64Coreutils, Base64ProgramDecodesOurEncoding)
{
    for (std::size_t size : m_Sizes) {
        std::string const data = RandomBytes(m_Rng, size);
        auto const file = m_Dir / "data.b64";
        WriteFile(file, Encode(data));
        // The program refuses malformed text with a non-zero status, which RunAndCapture reports
        // in addition to the comparison of the bytes.
        EXPECT_EQ(RunAndCapture("/usr/bin/base64 -d '" + file.string() + "'"), data) << size;
    }
}

} // namespace
