#include "foundation/LogText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Client text in log lines: escaped so it cannot forge a line, cut so it
// cannot fill the log.

namespace Corvane::Test {
namespace {

TEST(LogTextTest, ForLogEscapesControlBytesAndCutsLongText)
{
    struct Case {
        std::string text;
        std::size_t limit;
        std::string shown;
    };
    for (Case const& c : std::vector<Case>{
             {"plain text", 120, "plain text"},
             {"two\nlines\r\t", 120, "two\\x0alines\\x0d\\x09"},
             {std::string("nul\0\x7f\xc3\xa4", 7), 120, "nul\\x00\\x7f\\xc3\\xa4"},
             {"back\\slash", 120, "back\\\\slash"},
             {std::string(300, 'a'), 4, "aaaa... (300 bytes)"},
             {"", 0, ""},
         }) {
        EXPECT_EQ(StringUtils::ForLog(c.text, c.limit), c.shown) << c.text;
    }
}

} // namespace
} // namespace Corvane::Test
