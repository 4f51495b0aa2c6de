/*
 * Checks how a user name and password become one stored text and come back. The stored form is
 * Base64 over a 16-byte initialisation vector followed by the encrypted blocks, with a key taken
 * from the device identifier. Reading has separate results for an empty text, one that cannot be
 * decrypted and one that decrypts but lacks the expected line feeds. Several tests build or alter
 * the stored bytes by hand to reach one of these results, so they depend on that layout. The last
 * test covers the encryption functions underneath, which handle the vector separately from the
 * cipher text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cloud/Encryption.h"
#include "cloud/StoredCredentials.h"
#include "foundation/Base64.h"

namespace Corvane::Cloud {
namespace {

using StoredCredentials::InputCheck;
using StoredCredentials::ReadResult;

// Exactly 32 characters, the length the key uses, so text appended to it has no effect on the key.
std::string const STORED_DEVICE = "0123456789abcdef0123456789abcdef";

struct Sizes {
    std::string user;
    std::string password;
    // Vector plus padded cipher text, before Base64. For "alice" and "secret" that is 16 + 16 =
    // 32.
    std::size_t decodedBytes;
};

class StoredCredentialsSizeTest : public ::testing::TestWithParam<Sizes> {};

namespace {

TEST_P(StoredCredentialsSizeTest, StoresVectorAndPaddedBlocksAndReadsBack)
{
    Sizes const& sizes = GetParam();
    std::string const stored = StoredCredentials::Encrypt(sizes.user, sizes.password, STORED_DEVICE);
    EXPECT_EQ(Base64::Decode(stored).size(), sizes.decodedBytes);
    // Base64 writes four characters for each started group of three bytes. The integer division
    // rounds up: 32 bytes give 34 / 3 = 11 groups, so 44 characters.
    EXPECT_EQ(stored.size(), (sizes.decodedBytes + 2) / 3 * 4);

    std::string user;
    std::string password;
    std::string reason;
    ASSERT_EQ(StoredCredentials::Decrypt(stored, STORED_DEVICE, user, password, reason), ReadResult::Ok);
    EXPECT_EQ(user, sizes.user);
    EXPECT_EQ(password, sizes.password);
}

// Plaintext "<user>\n<password>\n": 13 bytes make one block, 16 bytes two.
INSTANTIATE_TEST_SUITE_P(Lengths, StoredCredentialsSizeTest,
                         ::testing::Values(Sizes{"alice", "secret", 32}, Sizes{"alice", "secret789", 48},
                                           Sizes{"", "p", 32}, Sizes{std::string(40, 'u'), std::string(50, 'p'), 112}),
                         [](auto const& info) { return "Case" + std::to_string(info.index); });

TEST(StoredCredentialsTest, EveryEncryptionTakesAFreshVector)
{
    std::set<std::string> texts;
    std::set<std::string> vectors;
    for (int i = 0; i < 20; ++i) {
        std::string const stored = StoredCredentials::Encrypt("alice", "secret", STORED_DEVICE);
        texts.insert(stored);
        std::vector<unsigned char> const bytes = Base64::Decode(stored);
        // The vector is the first 16 decoded bytes. Collecting it apart from the whole text shows
        // that the vector itself changes between calls.
        vectors.insert(std::string(bytes.begin(), bytes.begin() + 16));
        std::string user, password, reason;
        ASSERT_EQ(StoredCredentials::Decrypt(stored, STORED_DEVICE, user, password, reason), ReadResult::Ok);
        EXPECT_EQ(password, "secret");
    }
    // User, password and key are the same in all rounds, so a repeated vector would give a
    // repeated text and a smaller set.
    EXPECT_EQ(texts.size(), 20u);
    EXPECT_EQ(vectors.size(), 20u);
}

TEST(StoredCredentialsTest, KeyIsTheIdentifiersFirst32Characters)
{
    // "tail" and "other" lie beyond the 32nd character, so both identifiers give the same key.
    std::string const stored = StoredCredentials::Encrypt("alice", "secret", STORED_DEVICE + "tail");
    std::string user, password, reason;
    EXPECT_EQ(StoredCredentials::Decrypt(stored, STORED_DEVICE + "other", user, password, reason), ReadResult::Ok);

    // A short identifier is padded with zeros: the same key as the padded text.
    std::string const shortStored = StoredCredentials::Encrypt("bob", "pw", "abc");
    // The explicit length keeps the two zero bytes in the string. Without it the constructor would
    // stop at the first zero and the test would compare "abc" with itself.
    EXPECT_EQ(StoredCredentials::Decrypt(shortStored, std::string("abc\0\0", 5), user, password, reason),
              ReadResult::Ok);
    EXPECT_EQ(user, "bob");
}

TEST(StoredCredentialsTest, ForeignDamagedOrShortTextsAreNotDecryptable)
{
    std::string const stored = StoredCredentials::Encrypt("alice", "secret", STORED_DEVICE);
    // The vector's last byte XOR the last plaintext byte: 0x03 padding becomes 0x13, which no padding is.
    std::vector<unsigned char> bytes = Base64::Decode(stored);
    // The plaintext has 13 bytes and therefore three padding bytes of value 3. The flipped bit
    // turns the last one into 0x13, which is 19 and more than the 16 bytes of a block.
    bytes[15] ^= 0x10;
    std::string const damaged = Base64::Encode(reinterpret_cast<char const*>(bytes.data()), 32);
    // Sixteen bytes are just enough for the vector and leave no cipher text to decrypt.
    std::string const tooShort = Base64::Encode("0123456789abcdef", 16);
    std::string const foreignDevice = "fedcba9876543210fedcba9876543210";
    // Another device's key gives a valid padding now and then (about 1 in
    // 256 random vectors), and then the text does not parse: the foreign
    // key is checked with a text of a fixed vector that does not.
    std::string const fixedVector = "0123456789abcdef";
    // Encryption::Encrypt returns the cipher text without its vector, so the vector is put in
    // front by hand to match the stored layout.
    std::vector<unsigned char> const cipher =
        Base64::Decode(Encryption::Encrypt("alice\nsecret\n", Encryption::Key256(STORED_DEVICE),
                                           Encryption::InitializationVector(Base64::Encode(fixedVector.data(), 16))));
    std::string const fixedBytes = fixedVector + std::string(cipher.begin(), cipher.end());
    std::string const fixedStored = Base64::Encode(fixedBytes.data(), static_cast<unsigned>(fixedBytes.size()));
    std::string user, password, reason;
    // Proves that the hand-built text is readable with the right key, so its refusal below is due
    // to the foreign key and not to a wrong layout.
    ASSERT_EQ(StoredCredentials::Decrypt(fixedStored, STORED_DEVICE, user, password, reason), ReadResult::Ok);

    for (auto const& [text, device] :
         std::vector<std::pair<std::string, std::string>>{{fixedStored, foreignDevice},
                                                          {damaged, STORED_DEVICE},
                                                          {tooShort, STORED_DEVICE},
                                                          {"not base64 at all!", STORED_DEVICE}}) {
        // Emptied before each call, so a reason left by the previous row cannot satisfy the check.
        reason.clear();
        EXPECT_EQ(StoredCredentials::Decrypt(text, device, user, password, reason), ReadResult::NotDecryptable) << text;
        EXPECT_FALSE(reason.empty());
    }
}

TEST(StoredCredentialsTest, EmptyTextIsNotSetAndMissingLineFeedIsNotParsable)
{
    std::string user, password, reason;
    EXPECT_EQ(StoredCredentials::Decrypt("", STORED_DEVICE, user, password, reason), ReadResult::NotSet);

    Encryption::Key256 const key(STORED_DEVICE);
    Encryption::InitializationVector const iv;
    // The text has one line feed where the format needs two. It is encrypted with the right key,
    // so decryption succeeds and the parsing step is what refuses it.
    std::string const cipher = Encryption::Encrypt("alice\nno second feed", key, iv);
    // The vector used for the encryption has to come first, because Decrypt reads it from there.
    std::vector<unsigned char> stored(iv.data(), iv.data() + 16);
    std::vector<unsigned char> const bytes = Base64::Decode(cipher);
    stored.insert(stored.end(), bytes.begin(), bytes.end());
    std::string const text =
        Base64::Encode(reinterpret_cast<char const*>(stored.data()), static_cast<unsigned>(stored.size()));
    EXPECT_EQ(StoredCredentials::Decrypt(text, STORED_DEVICE, user, password, reason), ReadResult::NotParsable);
}

TEST(StoredCredentialsTest, InputCheckRefusesReservedCharactersLineFeedsAndEmptyPassword)
{
    struct Case {
        std::string user;
        std::string password;
        InputCheck expected;
    };
    // The user name becomes a level of the MQTT topic, where "/" separates levels and "+" and "#"
    // are wildcards. A line feed is refused in both fields because it ends each of them in the
    // stored plaintext. An empty user name is accepted, an empty password is not.
    for (Case const& c : std::vector<Case>{{"alice", "pw", InputCheck::Valid},
                                           {"", "pw", InputCheck::Valid},
                                           {"al+ce", "pw", InputCheck::InvalidUserCharacter},
                                           {"a/b", "pw", InputCheck::InvalidUserCharacter},
                                           {"a#", "pw", InputCheck::InvalidUserCharacter},
                                           {"al\nice", "pw", InputCheck::InvalidUserCharacter},
                                           {"alice", "", InputCheck::InvalidPassword},
                                           {"alice", "p\nw", InputCheck::InvalidPassword}}) {
        EXPECT_EQ(StoredCredentials::Check(c.user, c.password), c.expected) << c.user << " / " << c.password;
    }
}

TEST(EncryptionTest, TextFormsRoundTripAndVectorKeepsBase64)
{
    Encryption::Key256 const key("key");
    Encryption::InitializationVector const iv;
    // Rebuilt from the Base64 form, so the decryption below succeeds only if that form keeps all
    // 16 bytes.
    Encryption::InitializationVector const copy(iv.ToBase64());
    std::string const cipher = Encryption::Encrypt(std::string(16, 'x'), key, iv);
    EXPECT_EQ(Base64::Decode(cipher).size(), 32u);
    EXPECT_EQ(Encryption::Decrypt(cipher, key, copy), std::string(16, 'x'));
    // The text decodes to five bytes, and a vector needs 16. The constructor refuses it instead of
    // padding it, as a short key is.
    EXPECT_THROW(Encryption::InitializationVector(Base64::Encode("short", 5)), std::invalid_argument);
    // A wrong key gives a valid padding now and then (about 1 in 256 random
    // vectors): the refusal is checked with a fixed vector that does not.
    Encryption::InitializationVector const fixed(Base64::Encode("0123456789abcdef", 16));
    std::string const fixedCipher = Encryption::Encrypt(std::string(16, 'x'), key, fixed);
    EXPECT_THROW(Encryption::Decrypt(fixedCipher, Encryption::Key256("other"), fixed), std::runtime_error);
}

} // namespace
} // namespace Corvane::Cloud

} // namespace
