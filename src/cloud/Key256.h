#pragma once

#include <array>
#include <string>

namespace Corvane::Encryption {

// An AES-256 key made from a text: the text's first 32 characters, zeros
// after a shorter text. The bytes are wiped when the key goes out of scope.
class Key256 {
public:
    static constexpr std::size_t SIZE = 32;

    explicit Key256(std::string const& text);
    ~Key256();
    Key256(Key256 const&) = delete;
    Key256& operator=(Key256 const&) = delete;

    unsigned char const* data() const { return m_Bytes.data(); }

private:
    std::array<unsigned char, SIZE> m_Bytes{};
};

} // namespace Corvane::Encryption
