#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hardware/support/FakeClock.h"
#include "robotmaster/FakeHardwareProtocol.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/Referencing.h"

using namespace Corvane;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The robot master's side: records the operations by name; the test's
// thread is the control cycle for RunOnCycle.
class RecordingOperations final : public CycleOperations {
public:
    void Reset() override { calls.emplace_back("Reset"); }
    void EnableMotors(bool on) override { calls.emplace_back(on ? "EnableMotors(1)" : "EnableMotors(0)"); }
    void StartProgram() override { calls.emplace_back("StartProgram"); }
    void StopProgram(Programs::IPO::StopReason) override { calls.emplace_back("StopProgram"); }
    void PauseProgram(Programs::IPO::StopReason) override { calls.emplace_back("PauseProgram"); }
    void ReferenceAllJoints(bool) override { calls.emplace_back("ReferenceAllJoints"); }
    void ResetVelocities() override { calls.emplace_back("ResetVelocities"); }
    void ResetOutputsOnError(bool) override { calls.emplace_back("ResetOutputsOnError"); }
    void RequestShutdown() override { calls.emplace_back("RequestShutdown"); }
    void MessageToClients(std::string const& text) override { calls.push_back("MessageToClients " + text); }
    void LoadProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason,
                                  std::function<void(bool started)>) override
    {
        calls.push_back("LoadProgramAndStart " + file);
    }
    bool SubmitCommand(HardwareCommandQueue::Command command) override
    {
        calls.push_back(command.name);
        return true;
    }
    void RunOnCycle(char const* name, void (*call)(void*), void* argument) override
    {
        calls.push_back(std::string("OnCycle ") + name);
        call(argument);
    }
    bool BrakeApplied() override { return brakeApplied; }

    std::vector<std::string> calls;
    bool brakeApplied = false;
};

// A referencing with its parts: a fake protocol with six referenced robot
// axes and the motors on, unloaded interpreters, an idle command queue.
struct Rig {
    Rig()
    {
        services.clock = clock.Function();
        services.messages = std::make_shared<OperatorMessageRoute>();
        services.messages->SetClientSink([this](std::string const& text) { messages.push_back(text); });
        services.sendErrorMessage = [this](std::string const& text) { messages.push_back("ErrorMsg " + text); };
        auto owned = std::make_unique<Test::FakeHardwareProtocol>();
        fake = owned.get();
        fake->m_Enabled = true;
        protocol = std::move(owned);
    }

    // One control cycle, then the main loop's pass.
    void CycleAndPass()
    {
        referencing.Step();
        referencing.ServeReferenceAllJoint();
        referencing.ServeProgram();
    }

    Test::FakeClock clock;
    RobotMasterServices services;
    std::vector<std::string> messages;
    Test::FakeHardwareProtocol* fake = nullptr;
    std::unique_ptr<Hardware::HardwareProtocol> protocol;
    Programs::IPO main{Programs::IPO::IPO_MAIN};
    Programs::IPO moveTo{Programs::IPO::IPO_MOVETO};
    HardwareCommandQueue commands{[](std::string const&, std::string const&) {}};
    RobotConfig config;
    DataTypes::RobotState state;
    PublishedRobotState published;
    RecordingOperations operations;
    Referencing referencing{{protocol, main, moveTo, commands, config, state, published, services}, operations};
};

// The cycle only hands each axis over; the main loop's pass submits its
// command, and the sequence takes no further step while a hand-over waits.
// At the end of the table the referencing program requested with the
// reference-all starts on the pass and goes on one step per cycle and pass
// until it loads its program.
TEST(ReferencingTest, ReferenceAllHandsEachAxisToThePassAndEndsInTheReferencingProgram)
{
    Rig rig;
    rig.referencing.SetSequence({2, 0, -1, -1, -1, -1, -1, -1, -1}, {});
    rig.referencing.SetProgram("ref.xml", true);
    rig.referencing.ReferenceAllJoints(true);
    EXPECT_THAT(rig.operations.calls, ElementsAre("ReferenceJointsReset", "EnableMotors(1)", "OnCycle ReferenceAll"));
    EXPECT_THAT(rig.messages, ElementsAre("Ref All Joints with Program"));
    EXPECT_TRUE(rig.referencing.ReferenceAllActive());
    rig.operations.calls.clear();
    rig.messages.clear();

    rig.referencing.Step();
    rig.referencing.Step();
    EXPECT_THAT(rig.operations.calls, IsEmpty()) << "the cycle submits nothing itself";
    rig.referencing.ServeReferenceAllJoint();
    rig.referencing.ServeReferenceAllJoint();
    EXPECT_THAT(rig.operations.calls, ElementsAre("ReferenceJoint A3"));
    rig.CycleAndPass();
    EXPECT_THAT(rig.operations.calls, ElementsAre("ReferenceJoint A3", "ReferenceJoint A1"));
    EXPECT_THAT(rig.messages, ElementsAre("Ref Joint A3", "Ref Joint A1"));
    EXPECT_TRUE(rig.referencing.ReferenceAllActive());
    EXPECT_FALSE(rig.referencing.ProgramRunning());

    rig.referencing.Step();
    EXPECT_FALSE(rig.referencing.ReferenceAllActive());
    EXPECT_FALSE(rig.referencing.ProgramRunning()) << "the program starts on the pass";
    rig.referencing.ServeProgram();
    EXPECT_TRUE(rig.referencing.ProgramRunning());
    rig.operations.calls.clear();
    for (int round = 0; round < 5 && rig.operations.calls.empty(); ++round) {
        rig.CycleAndPass();
    }
    EXPECT_THAT(rig.operations.calls, ElementsAre("LoadProgramAndStart ref.xml"));
    EXPECT_TRUE(rig.referencing.ProgramRunning());
}

// The brake holds a step: on the cycle as its settings and outputs show it,
// on the pass as the robot master reports it (the axis is then not
// referenced, and the sequence goes on).
TEST(ReferencingTest, AnAppliedBrakeHoldsTheStepOrRefusesTheAxis)
{
    Rig rig;
    struct Case {
        char const* name;
        int brakeDOut;
        bool brakeOutputHigh;
        bool brakeAppliedForThePass;
        bool held;
        std::vector<std::string> calls;
        std::vector<std::string> messages;
    };
    std::vector<Case> const cases = {
        {"no brake", -1, false, false, false, {"ReferenceJoint A2"}, {"Ref Joint A2"}},
        {"brake released", 5, true, false, false, {"ReferenceJoint A2"}, {"Ref Joint A2"}},
        {"brake applied on the cycle", 5, false, false, true, {}, {}},
        {"brake applied on the pass", -1, false, true, false, {}, {"Ref Joint A2", "Can not reference, brake active!"}},
    };
    rig.referencing.SetResetBeforeRefAll(false);
    rig.referencing.SetSequence({1, -1, -1, -1, -1, -1, -1, -1, -1}, {});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        rig.config.brakeDOut = c.brakeDOut;
        rig.state.digitalOutputs[5] = c.brakeOutputHigh;
        rig.operations.brakeApplied = c.brakeAppliedForThePass;
        rig.referencing.ReferenceAllJoints(false);
        rig.operations.calls.clear();
        rig.messages.clear();
        rig.CycleAndPass();
        EXPECT_EQ(rig.operations.calls, c.calls);
        EXPECT_EQ(rig.messages, c.messages);
        // Held on the cycle, the sequence stays at its step; otherwise the
        // next cycle ends the table.
        rig.referencing.Step();
        EXPECT_EQ(rig.referencing.ReferenceAllActive(), c.held);
        rig.referencing.AbandonReferenceAll();
    }
}

// A start of the reference-all: nothing with the motors off; the reset and
// enable before it as the settings ask; the referencing program at its end
// only when both the start and the settings ask for it.
TEST(ReferencingTest, AStartFollowsTheMotorsAndTheSettings)
{
    struct Case {
        char const* name;
        bool motorsOn;
        bool resetBefore;
        bool withProgram;
        bool runAfterRefAll;
        bool active;
        bool programRuns;
        std::vector<std::string> calls;
    };
    std::vector<std::string> const start = {"OnCycle ReferenceAll"};
    std::vector<std::string> const resetAndStart = {"ReferenceJointsReset", "EnableMotors(1)", "OnCycle ReferenceAll"};
    std::vector<Case> const cases = {
        {"motors off", false, true, true, true, false, false, {}},
        {"reset before", true, true, false, true, true, false, resetAndStart},
        {"with program", true, false, true, true, true, true, start},
        {"program not asked for by the start", true, false, false, true, true, false, start},
        {"program not asked for by the settings", true, false, true, false, true, false, start},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Rig fresh;
        fresh.referencing.SetSequence({-1, -1, -1, -1, -1, -1, -1, -1, -1}, {});
        fresh.fake->m_Enabled = c.motorsOn;
        fresh.referencing.SetResetBeforeRefAll(c.resetBefore);
        fresh.referencing.SetProgram("ref.xml", c.runAfterRefAll);
        fresh.referencing.ReferenceAllJoints(c.withProgram);
        EXPECT_EQ(fresh.operations.calls, c.calls);
        EXPECT_EQ(fresh.referencing.ReferenceAllActive(), c.active);
        fresh.CycleAndPass();
        EXPECT_FALSE(fresh.referencing.ReferenceAllActive());
        EXPECT_EQ(fresh.referencing.ProgramRunning(), c.programRuns);
    }
}

} // namespace
