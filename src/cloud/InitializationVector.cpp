#include "cloud/InitializationVector.h"

#include <cstring>
#include <stdexcept>

#include <openssl/rand.h>

#include "foundation/Base64.h"

namespace Corvane::Encryption {

InitializationVector::InitializationVector()
{
    if (RAND_bytes(m_Bytes.data(), static_cast<int>(m_Bytes.size())) != 1) {
        throw std::runtime_error("No random bytes for the initialisation vector");
    }
}

InitializationVector::InitializationVector(char const* raw) { std::memcpy(m_Bytes.data(), raw, SIZE); }

InitializationVector::InitializationVector(std::string const& base64)
{
    std::vector<unsigned char> const bytes = Base64::Decode(base64);
    if (bytes.size() != SIZE) {
        throw std::invalid_argument("An initialisation vector is 16 bytes");
    }
    std::memcpy(m_Bytes.data(), bytes.data(), SIZE);
}

std::string InitializationVector::ToBase64() const
{
    return Base64::Encode(reinterpret_cast<char const*>(m_Bytes.data()), static_cast<unsigned>(SIZE));
}

} // namespace Corvane::Encryption
