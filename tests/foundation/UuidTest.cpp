/*
 * Draws many version 4 UUIDs and checks the shape of the text, the spread of its digits and that
 * no text repeats.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/uuid.h"

using namespace Corvane;

namespace {

bool IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

} // namespace

TEST(UuidV4, LayoutVersionAndVariantDigits)
{
    std::set<char> variants;
    std::set<char> randomDigits;
    for (int i = 0; i < 500; ++i) {
        std::string const id = uuid::generate_uuid_v4();
        // The size is asserted first because the fixed indexes up to 35 below rely on it.
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t pos = 0; pos < id.size(); ++pos) {
            if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
                ASSERT_EQ(id[pos], '-') << id;
            } else {
                ASSERT_TRUE(IsLowerHex(id[pos])) << id;
            }
        }
        ASSERT_EQ(id[14], '4') << id;
        // The variant's top two bits are 10, which leaves 8, 9, a or b here.
        variants.insert(id[19]);
        randomDigits.insert(id[0]);
        randomDigits.insert(id[35]);
    }
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
    EXPECT_EQ(randomDigits.size(), 16u);
}

TEST(UuidV4, TextsDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(seen.insert(uuid::generate_uuid_v4()).second);
    }
}
