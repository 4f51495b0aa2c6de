/*
 * Checks that the identifier is a file's first line without its LF or CRLF, and empty for a
 * missing or empty file.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "cloud/DeviceIdentifier.h"

namespace Corvane::Cloud {
namespace {

TEST(DeviceIdentifierTest, FirstLineWithoutItsEndOrNothing)
{
    // The temporary stream closes at the semicolon, so the text is written before Read.
    std::ofstream("machine-id") << "0123456789abcdef0123456789abcdef\nsecond line\n";
    EXPECT_EQ(DeviceIdentifier::Read("machine-id"), "0123456789abcdef0123456789abcdef");
    std::ofstream("crlf-id") << "abc123\r\n";
    EXPECT_EQ(DeviceIdentifier::Read("crlf-id"), "abc123");
    EXPECT_EQ(DeviceIdentifier::Read("missing-id"), "");
    std::ofstream("empty-id");
    EXPECT_EQ(DeviceIdentifier::Read("empty-id"), "");
}

} // namespace
} // namespace Corvane::Cloud
