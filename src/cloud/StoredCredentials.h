#pragma once

#include <string>

// The cloud user name and password in their stored form: the Base64 text of
// a fresh 16-byte initialisation vector followed by the AES-256-CBC
// ciphertext of "<user>\n<password>\n", keyed with the device identifier
// (Encryption::Key256). Stored project files depend on this format.
namespace Corvane::Cloud::StoredCredentials {

enum class InputCheck {
    Valid,
    InvalidUserCharacter, // '/', '#', '+' or a line feed in the user name
    InvalidPassword,      // empty, or holding a line feed
};

enum class ReadResult {
    Ok,
    NotSet,         // the stored text is empty
    NotDecryptable, // too short, foreign key or damaged (the reason is returned)
    NotParsable,    // the plaintext lacks its two line feeds
};

InputCheck Check(std::string const& user, std::string const& password);

// The stored text of valid credentials; throws std::exception when the
// encryption fails.
std::string Encrypt(std::string const& user, std::string const& password, std::string const& deviceId);

// User name and password of a stored text; on NotDecryptable, reason holds
// the cause (without any secret).
ReadResult Decrypt(std::string const& stored, std::string const& deviceId, std::string& user, std::string& password,
                   std::string& reason);

} // namespace Corvane::Cloud::StoredCredentials
