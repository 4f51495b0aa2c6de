#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Log.h"

using namespace Corvane;

TEST(LogSmoke, StartupCreatesFirstLogFileInWorkingDirectory)
{
    Log::instance().addInternal(Logging::INFO, "value %d", 5);
    EXPECT_TRUE(std::filesystem::exists("log01.txt"));
}
