#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cloud/InitializationVector.h"
#include "cloud/Key256.h"

// AES-256-CBC with PKCS#7 padding through OpenSSL's EVP interface. Each call
// has its own cipher context, so calls may run on several threads at once.
// Every failure throws std::runtime_error after OpenSSL's error queue has
// been logged line by line as "OpenSSL: ...".
namespace Corvane::Encryption {

// Initialises the crypto library once per process; later calls do nothing.
void InitializeOpenSSL();

// Encrypts length bytes into out, which must hold length + 16 bytes; returns
// the number of bytes written.
int Encrypt(unsigned char const* plaintext, int length, unsigned char const* key, unsigned char const* iv,
            unsigned char* out);
int Encrypt(unsigned char const* plaintext, int length, Key256 const& key, InitializationVector const& iv,
            unsigned char* out);

// Decrypts length bytes into out, which must hold length bytes; returns the
// plaintext length.
int Decrypt(unsigned char const* ciphertext, int length, unsigned char const* key, unsigned char const* iv,
            unsigned char* out);
int Decrypt(unsigned char const* ciphertext, int length, Key256 const& key, InitializationVector const& iv,
            unsigned char* out);
std::vector<unsigned char> Decrypt(unsigned char const* ciphertext, int length, Key256 const& key,
                                   InitializationVector const& iv);

// The Base64 text of the ciphertext of a text (no vector in front).
std::string Encrypt(std::string const& plaintext, unsigned char const* key, unsigned char const* iv);
std::string Encrypt(std::string const& plaintext, Key256 const& key, InitializationVector const& iv);

// The plaintext of a Base64 ciphertext.
std::string Decrypt(std::string const& base64, unsigned char const* key, unsigned char const* iv);
std::string Decrypt(std::string const& base64, Key256 const& key, InitializationVector const& iv);

// ERR_print_errors_cb callback: logs "OpenSSL: <text>".
int printErrorLog(char const* text, std::size_t length, void* context);

} // namespace Corvane::Encryption
