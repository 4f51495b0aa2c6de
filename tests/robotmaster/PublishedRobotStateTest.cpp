/*
 * Publishes robot states the way a control cycle would and checks what readers get back: the
 * latest state, an older one by its number, single parts of it, or the status that belongs to it.
 * Each publication raises the sequence number by one, and that number is the key for reading an
 * older state and for waiting on a newer one. Texts have a fixed room and are copied again when
 * their published form changes, which the tests follow through a running count of bytes. Apart
 * from the waiting test, everything runs on one thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
    // The arrays start ten apart, so with few joints a value also tells its array and a mix-up of
    // two arrays shows. For example, joint 2 has set point 12 and position 22.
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
        // Negative and falling, so that a lost sign or a swap with the board temperatures would
        // show.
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
    state.motionMode = 2;
    state.operationModesActive = true;
    state.operationMode = 1;
    state.robotAxisCount = 5;
    state.externalAxisCount = 2;
    state.programFile = "/data/Programs/pick and place.xml";
    return state;
}

// Compares field by field, so a failure names the field. A field added to the state has to be
// added here and in Distinct(), or its loss in publishing would go unnoticed.
void ExpectSame(DataTypes::RobotState const& a, DataTypes::RobotState const& b)
{
    // Tolerance zero, because publishing copies the numbers and doesn't calculate with them.
    EXPECT_TRUE(a.tcp.Equals(b.tcp, 0.0F));
    EXPECT_EQ(a.A, b.A);
    EXPECT_EQ(a.B, b.B);
    EXPECT_EQ(a.C, b.C);
    // Goes by the length of the first array. Both arguments are the same field of the same type,
    // so the second is as long.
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
    EXPECT_EQ(a.motionMode, b.motionMode);
    EXPECT_EQ(a.operationModesActive, b.operationModesActive);
    EXPECT_EQ(a.operationMode, b.operationMode);
    EXPECT_EQ(a.robotAxisCount, b.robotAxisCount);
    EXPECT_EQ(a.externalAxisCount, b.externalAxisCount);
    EXPECT_EQ(a.programFile, b.programFile);
}

} // namespace

TEST(PublishedRobotStateTest, ReadersGetEveryFieldOfTheLatestStateAndItsParts)
{
    PublishedRobotState published;
    // Filled with other values first, so that the read has to overwrite the fields with defaults
    // and can't pass by leaving them alone.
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

    float temperatures[DataTypes::RobotState::MODULE_COUNT] = {};
    // The flag picks the boards when true and the motors when false. With the values of Distinct()
    // board 15 reads 30.5 + 15 = 45.5 and motor 0 reads -5.5.
    published.ReadTemperatures(true, temperatures);
    EXPECT_EQ(temperatures[15], state.boardTemperatures[15]);
    published.ReadTemperatures(false, temperatures);
    EXPECT_EQ(temperatures[0], state.motorTemperatures[0]);
    EXPECT_EQ(published.ErrorText(), "E1: position lag");
}

// The status goes with the state of its cycle: read with it, alone, or by
// the publication's number; a state published alone keeps the status
// published last.
TEST(PublishedRobotStateTest, TheStatusIsReadWithTheStateOfItsCycle)
{
    PublishedRobotState published;
    DataTypes::RobotState state;
    RobotStatus status;
    // State and status carry the same number in each publication, 4 and then 5, so a pair put
    // together from two cycles would show.
    status.main.currentCommand = 4;
    status.logic.runState = Programs::IPO::RUNNING;
    status.motorsEnabled = true;
    state.programCommand = 4;
    published.Publish(state, status);
    std::uint64_t const first = published.Sequence();
    // The same objects are changed and published again; the first publication must keep its own
    // copy to give back the 4 below.
    status.main.currentCommand = 5;
    state.programCommand = 5;
    published.Publish(state, status);

    DataTypes::RobotState read;
    RobotStatus readStatus;
    // Read returns the number of the publication it took the pair from.
    EXPECT_EQ(published.Read(read, readStatus), first + 1);
    EXPECT_EQ(read.programCommand, 5);
    EXPECT_EQ(readStatus.main.currentCommand, 5);
    // An assertion, because the values below mean nothing if the older publication could not be
    // read.
    ASSERT_TRUE(published.ReadAt(first, read, readStatus));
    EXPECT_EQ(read.programCommand, 4);
    EXPECT_EQ(readStatus.main.currentCommand, 4);
    EXPECT_EQ(readStatus.logic.runState, Programs::IPO::RUNNING);
    EXPECT_TRUE(readStatus.motorsEnabled);

    state.programCommand = 6;
    published.Publish(state);
    RobotStatus alone;
    // A state published without a status still takes a number of its own, hence first + 2, while
    // the status it returns is the one from first + 1.
    EXPECT_EQ(published.ReadStatus(alone), first + 2);
    EXPECT_EQ(alone.main.currentCommand, 5);
    EXPECT_TRUE(alone.motorsEnabled);
}

TEST(PublishedRobotStateTest, TextsLongerThanTheirRoomArePublishedCut)
{
    PublishedRobotState published;
    DataTypes::RobotState state;
    // Ten characters over the room, which is cut to one less than the room.
    state.errorText = std::string(PublishedRobotState::ERROR_TEXT_ROOM + 10, 'e');
    // One less than the room is the longest text that fits, so this one must come back uncut.
    state.programFile = std::string(PublishedRobotState::FILE_NAME_ROOM - 1, 'f');
    published.Publish(state);
    DataTypes::RobotState read;
    published.Read(read);
    EXPECT_EQ(read.errorText, std::string(PublishedRobotState::ERROR_TEXT_ROOM - 1, 'e'));
    EXPECT_EQ(published.ErrorText(), read.errorText);
    EXPECT_EQ(read.programFile, state.programFile);
}

// Cycle after cycle, each changing a number, a text or nothing: a reader
// sees each state, texts included, once it is published, and the states
// before it by their numbers. A cycle that changed no text writes the
// compact record alone.
TEST(PublishedRobotStateTest, EachCycleIsReadWholeAfterItAndUnchangedTextsAreNotCopiedAgain)
{
    struct Step {
        char const* name;
        std::function<void(DataTypes::RobotState&)> change;
        // Tells whether the text as published changes. A change beyond the cut counts as none.
        bool textChanged;
    };
    std::string const longText(PublishedRobotState::ERROR_TEXT_ROOM + 5, 'x');
    // The rows change one state in turn and build on each other. The first two leave the texts
    // alone, which gives the size of the compact record before the first text change is measured
    // against it.
    Step const steps[] = {
        {"nothing", [](DataTypes::RobotState&) {}, false},
        {"a joint", [](DataTypes::RobotState& s) { s.jointPositions[8] = -3.5F; }, false},
        {"the error text", [](DataTypes::RobotState& s) { s.errorText = "E2: overcurrent"; }, true},
        {"nothing again", [](DataTypes::RobotState&) {}, false},
        {"the last error text", [](DataTypes::RobotState& s) { s.lastErrorText = "E2: overcurrent"; }, true},
        {"the program file", [](DataTypes::RobotState& s) { s.programFile = "/data/Programs/b.xml"; }, true},
        {"a shorter program file", [](DataTypes::RobotState& s) { s.programFile = "/data/Programs/"; }, true},
        {"the error text back", [](DataTypes::RobotState& s) { s.errorText = "E1: position lag"; }, true},
        {"an error text too long", [&](DataTypes::RobotState& s) { s.errorText = longText; }, true},
        // Differs only past the room: published cut, the same as before.
        {"the same text cut", [&](DataTypes::RobotState& s) { s.errorText = longText + "yz"; }, false},
        {"a signal and the texts emptied",
         [](DataTypes::RobotState& s) {
             // A number and all three texts change in one cycle, and the texts become shorter, so
             // remains of the old ones would show.
             s.globalSignals[42] = true;
             s.errorText.clear();
             s.lastErrorText.clear();
             s.programFile.clear();
         },
         true},
        {"nothing at the end", [](DataTypes::RobotState&) {}, false},
    };
    PublishedRobotState published;
    DataTypes::RobotState state = Distinct();
    // Publishes the starting state before the steps, so that the first step has texts to leave
    // unchanged.
    published.Publish(state);
    std::vector<std::pair<std::uint64_t, DataTypes::RobotState>> history;
    std::uint64_t recordBytes = 0;
    for (Step const& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(state);
        // Changes in each step, even in those named "nothing", so that reading a state one cycle
        // old would be noticed.
        state.cartSpeed += 1.0F;
        std::uint64_t const bytesBefore = published.PublishedBytes();
        published.Publish(state);
        // The counter runs on over all publications, so the difference is what this one wrote.
        std::uint64_t const bytes = published.PublishedBytes() - bytesBefore;
        DataTypes::RobotState expected = state;
        // Shortens the expected text as publishing does. The minimum is needed because resize
        // would lengthen a shorter text with null characters.
        expected.errorText.resize(std::min(expected.errorText.size(), PublishedRobotState::ERROR_TEXT_ROOM - 1));
        history.emplace_back(published.Sequence(), expected);

        DataTypes::RobotState read;
        published.Read(read);
        ExpectSame(read, expected);
        EXPECT_EQ(published.ErrorText(), expected.errorText);
        if (step.textChanged) {
            // When one text changes, all three are written again at their full room: the error
            // text, the last error text and the file name, on top of the compact record.
            EXPECT_GE(bytes, recordBytes + 2 * PublishedRobotState::ERROR_TEXT_ROOM +
                                 PublishedRobotState::FILE_NAME_ROOM);
        } else {
            // The first unchanged cycle sets the size of the record, and the later unchanged ones
            // must match it exactly.
            recordBytes = recordBytes == 0 ? bytes : recordBytes;
            EXPECT_EQ(bytes, recordBytes);
            EXPECT_LE(bytes, 1024U) << "an unchanged cycle copies the numbers only";
        }
    }
    // The states still kept, each with the texts it had.
    for (std::size_t i = history.size() - PublishedRobotState::HISTORY - 1; i < history.size(); ++i) {
        // The history has one entry for each step, so one index serves both. The loop covers the
        // latest state and the HISTORY states before it.
        SCOPED_TRACE(steps[i].name);
        DataTypes::RobotState read;
        ASSERT_TRUE(published.ReadAt(history[i].first, read));
        ExpectSame(read, history[i].second);
    }
    DataTypes::RobotState read;
    // The first step lies further back than the history reaches, so its number is refused instead
    // of giving a newer state. This needs more steps than HISTORY + 1.
    EXPECT_FALSE(published.ReadAt(history[0].first, read));
}

TEST(PublishedRobotStateTest, WaiterEndsAtTheNextStateOrAtItsTimeout)
{
    PublishedRobotState published;
    // The number is taken before any waiting, so a state published between this line and the wait
    // still counts as newer.
    std::uint64_t const seen = published.Sequence();
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(published.WaitForNewer(seen, 20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

    bool woke = false;
    // It doesn't matter whether the waiter or the publication comes first: if the state is already
    // there, the wait ends at once. The long timeout just keeps a slow machine from failing the
    // test, and the join makes the plain bool readable afterwards.
    std::thread waiter([&] { woke = published.WaitForNewer(seen, 60s); });
    published.Publish(DataTypes::RobotState{});
    waiter.join();
    EXPECT_TRUE(woke);
    // Already newer: no wait.
    EXPECT_TRUE(published.WaitForNewer(seen, 0ms));
}
