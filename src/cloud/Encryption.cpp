#include "cloud/Encryption.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "foundation/Base64.h"
#include "foundation/Log.h"

namespace Corvane::Encryption {

namespace {

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

[[noreturn]] void Fail(char const* what)
{
    ERR_print_errors_cb(printErrorLog, nullptr);
    throw std::runtime_error(what);
}

// A buffer whose bytes are wiped before it is released.
struct WipedBuffer {
    explicit WipedBuffer(std::size_t size) : bytes(size, 0) {}
    ~WipedBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    WipedBuffer(WipedBuffer const&) = delete;
    WipedBuffer& operator=(WipedBuffer const&) = delete;
    std::vector<unsigned char> bytes;
};

} // namespace

void InitializeOpenSSL()
{
    static std::mutex mutex;
    static bool isInitialized = false;
    std::lock_guard<std::mutex> const lock(mutex);
    if (!isInitialized) {
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        isInitialized = true;
    }
}

int Encrypt(unsigned char const* plaintext, int length, unsigned char const* key, unsigned char const* iv,
            unsigned char* out)
{
    InitializeOpenSSL();
    Context const context(EVP_CIPHER_CTX_new());
    if (!context) {
        Fail("Encryption failed: Could not create context");
    }
    int written = 0;
    int finished = 0;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &written, plaintext, length) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &finished) != 1) {
        Fail("Encryption failed");
    }
    return written + finished;
}

int Encrypt(unsigned char const* plaintext, int length, Key256 const& key, InitializationVector const& iv,
            unsigned char* out)
{
    return Encrypt(plaintext, length, key.data(), iv.data(), out);
}

int Decrypt(unsigned char const* ciphertext, int length, unsigned char const* key, unsigned char const* iv,
            unsigned char* out)
{
    InitializeOpenSSL();
    Context const context(EVP_CIPHER_CTX_new());
    if (!context) {
        Fail("Decryption failed: Could not create context");
    }
    int written = 0;
    int finished = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &written, ciphertext, length) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &finished) != 1) {
        Fail("Decryption failed");
    }
    return written + finished;
}

int Decrypt(unsigned char const* ciphertext, int length, Key256 const& key, InitializationVector const& iv,
            unsigned char* out)
{
    return Decrypt(ciphertext, length, key.data(), iv.data(), out);
}

std::vector<unsigned char> Decrypt(unsigned char const* ciphertext, int length, Key256 const& key,
                                   InitializationVector const& iv)
{
    // One block more than the ciphertext: EVP may write a whole block before
    // it checks the padding.
    std::vector<unsigned char> plain(static_cast<std::size_t>(length) + EVP_MAX_BLOCK_LENGTH, 0);
    try {
        int const size = Decrypt(ciphertext, length, key, iv, plain.data());
        OPENSSL_cleanse(plain.data() + size, plain.size() - static_cast<std::size_t>(size));
        plain.resize(static_cast<std::size_t>(size));
    } catch (...) {
        OPENSSL_cleanse(plain.data(), plain.size());
        throw;
    }
    return plain;
}

std::string Encrypt(std::string const& plaintext, unsigned char const* key, unsigned char const* iv)
{
    WipedBuffer out(plaintext.size() + 16);
    int const size = Encrypt(reinterpret_cast<unsigned char const*>(plaintext.data()),
                             static_cast<int>(plaintext.size()), key, iv, out.bytes.data());
    return Base64::Encode(reinterpret_cast<char const*>(out.bytes.data()), static_cast<unsigned>(size));
}

std::string Encrypt(std::string const& plaintext, Key256 const& key, InitializationVector const& iv)
{
    return Encrypt(plaintext, key.data(), iv.data());
}

std::string Decrypt(std::string const& base64, unsigned char const* key, unsigned char const* iv)
{
    WipedBuffer cipher(base64.size() + 1);
    int const length = Base64::Decode(base64, reinterpret_cast<char*>(cipher.bytes.data()));
    WipedBuffer plain(static_cast<std::size_t>(length) + EVP_MAX_BLOCK_LENGTH);
    int const size = Decrypt(cipher.bytes.data(), length, key, iv, plain.bytes.data());
    return std::string(reinterpret_cast<char const*>(plain.bytes.data()), static_cast<std::size_t>(size));
}

std::string Decrypt(std::string const& base64, Key256 const& key, InitializationVector const& iv)
{
    return Decrypt(base64, key.data(), iv.data());
}

int printErrorLog(char const* text, std::size_t length, void* /*context*/)
{
    std::string_view line(text, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    Log::instance().addInternal(Logging::INFO, "OpenSSL: %s", line);
    return 0;
}

} // namespace Corvane::Encryption
