#include "cloud/Key256.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace Corvane::Encryption {

Key256::Key256(std::string const& text)
{
    std::size_t const used = std::min(text.size(), SIZE);
    std::copy_n(text.begin(), used, m_Bytes.begin());
}

Key256::~Key256() { OPENSSL_cleanse(m_Bytes.data(), m_Bytes.size()); }

} // namespace Corvane::Encryption
