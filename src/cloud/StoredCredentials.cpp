/*
 * Turns a user name and password into one storable text and back. Encrypt joins the two with line
 * feeds, encrypts them under a key made from the device identifier and puts the initialisation
 * vector in front; Decrypt undoes these steps in reverse, so a change of layout in one needs the
 * same change in the other. Encrypt does not call Check, so the caller has to: a line feed inside
 * a field would shift where Decrypt cuts.
 */
#include "cloud/StoredCredentials.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>

#include "cloud/Encryption.h"
#include "foundation/Base64.h"

namespace Corvane::Cloud::StoredCredentials {

namespace {

// Bytes wiped before they are released.
struct Secret {
    explicit Secret(std::size_t size) : bytes(size, 0) {}
    // Takes over the buffer instead of copying it, so no second copy is left unwiped.
    explicit Secret(std::vector<unsigned char>&& taken) : bytes(std::move(taken)) {}
    // Wipes just the current buffer. Growing bytes later could reallocate and release the old
    // buffer unwiped, so the size is fixed at construction.
    ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    Secret(Secret const&) = delete;
    Secret& operator=(Secret const&) = delete;
    std::vector<unsigned char> bytes;
};

} // namespace

InputCheck Check(std::string const& user, std::string const& password)
{
    // The user name is one level of the topic base: a slash would add a level, and '#' and '+' are
    // MQTT wildcards, which a published topic must not hold.
    if (user.find_first_of("/#+\n") != std::string::npos) {
        return InputCheck::InvalidUserCharacter;
    }
    if (password.empty() || password.find('\n') != std::string::npos) {
        return InputCheck::InvalidPassword;
    }
    return InputCheck::Valid;
}

std::string Encrypt(std::string const& user, std::string const& password, std::string const& deviceId)
{
    // The 2 counts the two line feeds: "ann" and "pw" need 3 + 2 + 2 = 7 bytes.
    std::size_t const plainSize = user.size() + password.size() + 2;
    Secret plain(plainSize);
    std::copy(user.begin(), user.end(), plain.bytes.begin());
    plain.bytes[user.size()] = '\n';
    std::copy(password.begin(), password.end(), plain.bytes.begin() + static_cast<long>(user.size()) + 1);
    plain.bytes[plainSize - 1] = '\n';

    Encryption::InitializationVector const iv;
    Encryption::Key256 const key(deviceId);
    // Room for the 16-byte vector and up to one 16-byte block of padding.
    Secret out(plainSize + 32);
    std::copy_n(iv.data(), Encryption::InitializationVector::SIZE, out.bytes.begin());
    int const size = Encryption::Encrypt(plain.bytes.data(), static_cast<int>(plainSize), key, iv,
                                         out.bytes.data() + Encryption::InitializationVector::SIZE);
    return Base64::Encode(reinterpret_cast<char const*>(out.bytes.data()),
                          static_cast<unsigned>(Encryption::InitializationVector::SIZE) + static_cast<unsigned>(size));
}

ReadResult Decrypt(std::string const& stored, std::string const& deviceId, std::string& user, std::string& password,
                   std::string& reason)
{
    if (stored.empty()) {
        return ReadResult::NotSet;
    }
    std::size_t firstFeed = 0;
    std::size_t secondFeed = 0;
    try {
        Secret const decoded(Base64::Decode(stored));
        constexpr std::size_t ivSize = Encryption::InitializationVector::SIZE;
        // Also keeps the subtraction of ivSize below from wrapping around.
        if (decoded.bytes.size() <= ivSize) {
            throw std::runtime_error("Decryption failed: no ciphertext");
        }
        Encryption::InitializationVector const iv(reinterpret_cast<char const*>(decoded.bytes.data()));
        Encryption::Key256 const key(deviceId);
        Secret const plain(Encryption::Decrypt(decoded.bytes.data() + ivSize,
                                               static_cast<int>(decoded.bytes.size() - ivSize), key, iv));
        std::string_view const text(reinterpret_cast<char const*>(plain.bytes.data()), plain.bytes.size());
        firstFeed = text.find('\n');
        secondFeed = firstFeed == std::string_view::npos ? firstFeed : text.find('\n', firstFeed + 1);
        if (secondFeed == std::string_view::npos) {
            return ReadResult::NotParsable;
        }
        // For "ann\npw\n" the feeds are at 3 and 6, so the password is the 2 characters from 4.
        // The outputs are written only once both feeds are found.
        user.assign(text.substr(0, firstFeed));
        password.assign(text.substr(firstFeed + 1, secondFeed - firstFeed - 1));
    } catch (std::exception const& error) {
        reason = error.what();
        return ReadResult::NotDecryptable;
    }
    return ReadResult::Ok;
}

} // namespace Corvane::Cloud::StoredCredentials
