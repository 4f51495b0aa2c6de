#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "robotmaster/PublishedRobotState.h"

using namespace Corvane;
using namespace std::chrono_literals;

namespace {

// A state with every field away from its default.
DataTypes::RobotState Distinct()
{
    DataTypes::RobotState state;
    state.tcp(0, 3) = 101.5F;
    state.tcp(2, 1) = -0.25F;
    state.A = 1.0F;
    state.B = 2.0F;
    state.C = 3.0F;
    for (int i = 0; i < DataTypes::RobotState::JOINT_COUNT; ++i) {
        state.jointSetPoints[i] = 10.0F + static_cast<float>(i);
        state.jointPositions[i] = 20.0F + static_cast<float>(i);
        state.jointSetPointVelocities[i] = 30.0F + static_cast<float>(i);
        state.programVelocities[i] = 40.0F + static_cast<float>(i);
    }
    for (int i = 0; i < DataTypes::RobotState::TOOL_AXIS_COUNT; ++i) {
        state.gripperValues[i] = 50.0F + static_cast<float>(i);
        state.toolPositions[i] = 60.0F + static_cast<float>(i);
    }
    for (int i = 0; i < DataTypes::RobotState::PLATFORM_AXIS_COUNT; ++i) {
        state.platformSetPoints[i] = 70.0F + static_cast<float>(i);
        state.platformPositions[i] = 80.0F + static_cast<float>(i);
    }
    for (int i = 0; i < DataTypes::RobotState::MODULE_COUNT; ++i) {
        state.errorCodes[i] = static_cast<std::uint32_t>(0x100 + i);
        state.boardTemperatures[i] = 30.5F + static_cast<float>(i);
        state.motorTemperatures[i] = -5.5F - static_cast<float>(i);
        state.currents[i] = 1000 + i;
        state.referenced[i] = i % 2 == 0;
    }
    state.digitalInputs[3] = true;
    state.digitalOutputs[63] = true;
    state.globalSignals[99] = true;
    state.globalSignals[0] = true;
    state.cartSpeed = 12.5F;
    state.override = 75.0F;
    state.errorText = "E1: position lag";
    state.lastErrorText = "n/a";
    state.kinematicState = -1;
    state.supplyVoltage = 24000;
    state.currentTotal = 3500;
    state.eStop = 0x5;
    state.cpuTemperature = 48.0F;
    state.allReferenced = true;
    state.programCommand = 7;
    state.programCommandCount = 12;
    state.programRunState = 2;
    state.programFile = "/data/Programs/pick and place.xml";
    return state;
}

void ExpectSame(DataTypes::RobotState const& a, DataTypes::RobotState const& b)
{
    EXPECT_TRUE(a.tcp.Equals(b.tcp, 0.0F));
    EXPECT_EQ(a.A, b.A);
    EXPECT_EQ(a.B, b.B);
    EXPECT_EQ(a.C, b.C);
    auto const same = [](auto const& x, auto const& y) { return std::equal(std::begin(x), std::end(x), std::begin(y)); };
    EXPECT_TRUE(same(a.jointSetPoints, b.jointSetPoints));
    EXPECT_TRUE(same(a.jointPositions, b.jointPositions));
    EXPECT_TRUE(same(a.jointSetPointVelocities, b.jointSetPointVelocities));
    EXPECT_TRUE(same(a.programVelocities, b.programVelocities));
    EXPECT_TRUE(same(a.gripperValues, b.gripperValues));
    EXPECT_TRUE(same(a.toolPositions, b.toolPositions));
    EXPECT_TRUE(same(a.platformSetPoints, b.platformSetPoints));
    EXPECT_TRUE(same(a.platformPositions, b.platformPositions));
    EXPECT_TRUE(same(a.errorCodes, b.errorCodes));
    EXPECT_TRUE(same(a.boardTemperatures, b.boardTemperatures));
    EXPECT_TRUE(same(a.motorTemperatures, b.motorTemperatures));
    EXPECT_TRUE(same(a.digitalInputs, b.digitalInputs));
    EXPECT_TRUE(same(a.digitalOutputs, b.digitalOutputs));
    EXPECT_TRUE(same(a.globalSignals, b.globalSignals));
    EXPECT_TRUE(same(a.currents, b.currents));
    EXPECT_TRUE(same(a.referenced, b.referenced));
    EXPECT_EQ(a.cartSpeed, b.cartSpeed);
    EXPECT_EQ(a.override, b.override);
    EXPECT_EQ(a.errorText, b.errorText);
    EXPECT_EQ(a.lastErrorText, b.lastErrorText);
    EXPECT_EQ(a.kinematicState, b.kinematicState);
    EXPECT_EQ(a.supplyVoltage, b.supplyVoltage);
    EXPECT_EQ(a.currentTotal, b.currentTotal);
    EXPECT_EQ(a.eStop, b.eStop);
    EXPECT_EQ(a.cpuTemperature, b.cpuTemperature);
    EXPECT_EQ(a.allReferenced, b.allReferenced);
    EXPECT_EQ(a.programCommand, b.programCommand);
    EXPECT_EQ(a.programCommandCount, b.programCommandCount);
    EXPECT_EQ(a.programRunState, b.programRunState);
    EXPECT_EQ(a.programFile, b.programFile);
}

} // namespace

TEST(PublishedRobotStateTest, ReadersGetEveryFieldOfTheLatestStateAndItsParts)
{
    PublishedRobotState published;
    DataTypes::RobotState read = Distinct();
    // Before the first cycle: a state of defaults.
    published.Read(read);
    ExpectSame(read, DataTypes::RobotState{});
    std::uint64_t const first = published.Sequence();

    DataTypes::RobotState const state = Distinct();
    published.Publish(state);
    EXPECT_EQ(published.Sequence(), first + 1);
    published.Read(read);
    ExpectSame(read, state);

    bool signals[DataTypes::RobotState::GLOBAL_SIGNAL_COUNT] = {};
    published.ReadGlobalSignals(signals);
    EXPECT_TRUE(std::equal(std::begin(signals), std::end(signals), std::begin(state.globalSignals)));
    float temperatures[DataTypes::RobotState::MODULE_COUNT] = {};
    published.ReadTemperatures(true, temperatures);
    EXPECT_EQ(temperatures[15], state.boardTemperatures[15]);
    published.ReadTemperatures(false, temperatures);
    EXPECT_EQ(temperatures[0], state.motorTemperatures[0]);
    EXPECT_EQ(published.ErrorText(), "E1: position lag");
}

TEST(PublishedRobotStateTest, TextsLongerThanTheirRoomArePublishedCut)
{
    PublishedRobotState published;
    DataTypes::RobotState state;
    state.errorText = std::string(PublishedRobotState::ERROR_TEXT_ROOM + 10, 'e');
    state.programFile = std::string(PublishedRobotState::FILE_NAME_ROOM - 1, 'f');
    published.Publish(state);
    DataTypes::RobotState read;
    published.Read(read);
    EXPECT_EQ(read.errorText, std::string(PublishedRobotState::ERROR_TEXT_ROOM - 1, 'e'));
    EXPECT_EQ(published.ErrorText(), read.errorText);
    EXPECT_EQ(read.programFile, state.programFile);
}

TEST(PublishedRobotStateTest, WaiterEndsAtTheNextStateOrAtItsTimeout)
{
    PublishedRobotState published;
    std::uint64_t const seen = published.Sequence();
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(published.WaitForNewer(seen, 20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

    bool woke = false;
    std::thread waiter([&] { woke = published.WaitForNewer(seen, 60s); });
    published.Publish(DataTypes::RobotState{});
    waiter.join();
    EXPECT_TRUE(woke);
    // Already newer: no wait.
    EXPECT_TRUE(published.WaitForNewer(seen, 0ms));
}
