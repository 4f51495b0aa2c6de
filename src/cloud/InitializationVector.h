#pragma once

#include <array>
#include <string>

namespace Corvane::Encryption {

// The 16-byte initialisation vector of one AES-CBC encryption.
class InitializationVector {
public:
    static constexpr std::size_t SIZE = 16;

    // 16 bytes from the crypto library's random generator; throws
    // std::runtime_error when it has none to give.
    InitializationVector();
    // Copies 16 bytes from raw.
    explicit InitializationVector(char const* raw);
    // The vector of a Base64 text; std::invalid_argument when the text does
    // not decode to exactly 16 bytes.
    explicit InitializationVector(std::string const& base64);

    std::string ToBase64() const;
    unsigned char const* data() const { return m_Bytes.data(); }

private:
    std::array<unsigned char, SIZE> m_Bytes{};
};

} // namespace Corvane::Encryption
