// The robot file's settings in force: changes edit a copy of the value in
// force (so that two changes of different settings both hold), and a value
// handed out stays as it was while later ones are swapped in.

#include <gtest/gtest.h>

#include <memory>

#include "robotmaster/RobotFileStore.h"

using namespace Corvane;

namespace {

TEST(RobotFileStoreTest, ChangesEditTheValueInForceAndReadersKeepTheirs)
{
    RobotFileStore store;
    std::shared_ptr<RobotFileSettings const> const before = store.Get();

    store.Change([](RobotFileSettings& settings) { settings.path = "arm.xml"; });
    store.Change([](RobotFileSettings& settings) { settings.jogBias = 3; });
    std::shared_ptr<RobotFileSettings const> const changed = store.Get();
    EXPECT_EQ(changed->path, "arm.xml");
    EXPECT_EQ(changed->jogBias, 3);
    EXPECT_TRUE(before->path.empty());
    EXPECT_NE(before->jogBias, 3);

    auto read = std::make_shared<RobotFileSettings>();
    read->path = "other.xml";
    store.Replace(read);
    EXPECT_EQ(store.Get()->path, "other.xml");
    EXPECT_EQ(changed->path, "arm.xml");
}

} // namespace
