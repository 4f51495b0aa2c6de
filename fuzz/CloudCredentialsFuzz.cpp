// The stored cloud credentials of a project file: the input is the stored
// text (and, after a first line feed, a device identifier). Any text must
// be refused or read; what is read holds no line feed, and credentials that
// pass the input check come back from their own stored form unchanged,
// where a different device identifier cannot read them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "cloud/StoredCredentials.h"

using namespace Corvane;
using namespace Corvane::Cloud;

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const input = Fuzz::Text(data, size);
    std::size_t const split = input.find('\n');
    std::string const stored = input.substr(0, split);
    std::string const device = split == std::string::npos ? "0123456789abcdef" : input.substr(split + 1);

    std::string user;
    std::string password;
    std::string reason;
    StoredCredentials::ReadResult const result = StoredCredentials::Decrypt(stored, device, user, password, reason);
    if (result == StoredCredentials::ReadResult::Ok) {
        Check(user.find('\n') == std::string::npos && password.find('\n') == std::string::npos);
    }

    // The stored text taken as user name and password.
    std::string const half = stored.substr(0, stored.size() / 2);
    std::string const rest = stored.substr(stored.size() / 2);
    if (StoredCredentials::Check(half, rest) == StoredCredentials::InputCheck::Valid) {
        std::string const again = StoredCredentials::Encrypt(half, rest, device);
        std::string readUser;
        std::string readPassword;
        Check(StoredCredentials::Decrypt(again, device, readUser, readPassword, reason) ==
              StoredCredentials::ReadResult::Ok);
        Check(readUser == half && readPassword == rest);
        std::string otherUser;
        std::string otherPassword;
        // The key is the identifier's first 32 bytes: change the first one.
        std::string other = device.empty() ? std::string("x") : device;
        other[0] = static_cast<char>(other[0] ^ 1);
        Check(StoredCredentials::Decrypt(again, other, otherUser, otherPassword, reason) !=
                  StoredCredentials::ReadResult::Ok ||
              otherUser != half || otherPassword != rest);
    }
    return 0;
}
