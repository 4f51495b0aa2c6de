/*
 * Checks the PLC interface against a host that records what it is asked to do, one input cycle at
 * a time. The fixture holds input levels in an array and runs cycles; a rising edge on a mapped
 * channel makes the interface look at the host's state and call its operations, which change that
 * state and so decide what the next press does. Calls and messages pile up in two lists, so an
 * expectation covers every press since the test began or the list was cleared. The status outputs
 * and the trigger scan are tested without the fixture, on local arrays.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robotmaster/PLCInterface.h"
#include "support/LogCapture.h"

using namespace Corvane;
using ::testing::ElementsAre;
using Trigger = PLCTrigger::PLCInterfaceTrigger;

namespace {

// The robot master as the interface sees it: a program that starts, pauses
// and stops, motors, referencing; every operation is recorded.
class FakeHost : public PLCInterface::Host {
public:
    // Run states here are 0 for paused, 1 for stopped and 2 for running, so a paused program does
    // not count as running.
    bool MainRunning() override { return runState == 2; }
    int MainRunState() override { return runState; }
    bool MotorsEnabled() override { return motorsEnabled; }
    bool IsReferenced() override { return referenced; }
    bool ReferencingMandatory() override { return mandatory; }
    bool RefAllActive() override { return refAllActive; }

    void ProgramErrorState() override { calls.push_back("ErrorState"); }
    void Reset() override { calls.push_back("Reset"); }
    // The argument is ignored: any call switches the motors on, which sends later presses in the
    // same test down the motors-on path.
    void EnableMotors(bool) override
    {
        calls.push_back("Enable");
        motorsEnabled = true;
    }
    void StartProgram() override
    {
        calls.push_back("Start");
        runState = 2;
    }
    void StopProgram() override
    {
        calls.push_back("Stop");
        runState = 1;
    }
    void PauseProgram() override
    {
        calls.push_back("Pause");
        runState = 0;
    }
    // Referencing starts but never completes by itself; a test has to set referenced to get past
    // this stage.
    void ReferenceAllJoints(bool withProgram) override
    {
        calls.push_back(withProgram ? "RefAll(program)" : "RefAll");
        refAllActive = true;
    }
    void ShutdownSystem() override { calls.push_back("Shutdown"); }
    void LoadProgramAndStartAsync(std::string const& file) override { calls.push_back("Load " + file); }
    void ServerMessage(std::string const& text) override { messages.push_back(text); }

    int runState = 1;
    bool motorsEnabled = false;
    bool referenced = false;
    bool mandatory = true;
    bool refAllActive = false;
    // Kept apart from messages, so the tests check the order within each list but not between the
    // two.
    std::vector<std::string> calls;
    std::vector<std::string> messages;
};

class PLCInterfaceTest : public ::testing::Test {
protected:
    PLCInterfaceTest()
    {
        m_Channels.active = true;
        // Channel numbers are indexes into m_Inputs, so Press(5) in a test means altStart.
        m_Channels.enable = 0;
        m_Channels.play = 1;
        m_Channels.pause = 2;
        m_Channels.reference = 3;
        m_Channels.shutdown = 4;
        m_Channels.altStart = 5;
        m_Channels.altStop = 6;
        // All inputs seen low once, so the next high is an edge.
        Cycle();
    }

    // Levels in m_Inputs persist between calls, so an input left high is held, not pressed again.
    // Two connected cycles is the least at which inputs act.
    void Cycle(bool eStop = false, int connectedCycles = 2)
    {
        m_Interface.ProcessInputs(m_Channels, m_Inputs, eStop, connectedCycles);
    }
    // One press: high for a cycle, then low for a cycle.
    void Press(int channel, bool eStop = false)
    {
        m_Inputs[channel] = true;
        Cycle(eStop);
        m_Inputs[channel] = false;
        Cycle(eStop);
    }

    FakeHost m_Host;
    // Must stay below m_Host, which it is constructed with, because members are initialised in
    // declaration order.
    PLCInterface m_Interface{m_Host};
    PLCInterface::Channels m_Channels;
    bool m_Inputs[64] = {};
};

namespace {

// One input brings the robot up, each press doing the next missing step. Press 1 finds the motors
// off and does Reset and Enable, press 2 finds no reference and starts RefAll, press 3 finds that
// still active and only sends a message. Once referenced is set, press 4 starts the program and
// press 5 finds it running and does nothing.
TEST_F(PLCInterfaceTest, AltStartFromPowerUpWithReferencingMandatory)
{
    for (int i = 0; i < 3; ++i) {
        Press(5);
    }
    // refAllActive is still true here, so the Start that follows shows that a present reference
    // takes precedence over it.
    m_Host.referenced = true;
    Press(5);
    Press(5);
    EXPECT_THAT(m_Host.calls, ElementsAre("Reset", "Enable", "RefAll(program)", "Start"));
    EXPECT_THAT(m_Host.messages,
                ElementsAre("PLC: Reset/Enable", "PLC: RefAll", "RefAll already running", "PLC: Start"));
}

TEST_F(PLCInterfaceTest, ToggleInputsFollowTheProgramState)
{
    Press(2); // pause while stopped: nothing
    // Play takes the state from 1 to 2, pause from 2 to 0, and the second pause back to 2 through
    // StartProgram with the message Continue. Play on the running program then stops it.
    Press(1);
    Press(2);
    Press(2);
    Press(1);
    for (int i = 0; i < 3; ++i) {
        // The last press left the program stopped, so it is set running once. altStop then steps
        // down: Pause (2 to 0), Stop (0 to 1), and Reset when already stopped.
        if (i == 0) {
            m_Host.runState = 2;
        }
        Press(6);
    }
    EXPECT_THAT(m_Host.calls, ElementsAre("Start", "Pause", "Start", "Stop", "Pause", "Stop", "Reset"));
    EXPECT_THAT(
        m_Host.messages,
        ElementsAre("PLC: Play", "PLC: Pause", "PLC: Continue", "PLC: Stop", "PLC: Pause", "PLC: Stop", "PLC: Reset"));

    m_Host.calls.clear();
    Press(0); // motors off: reset and enable
    Press(0); // motors on: reset only
    // With a program running, the reference input has to stop it before referencing, hence Stop
    // ahead of RefAll.
    m_Host.runState = 2;
    Press(3);
    EXPECT_THAT(m_Host.calls,
                ElementsAre("ErrorState", "Reset", "Enable", "ErrorState", "Reset", "Stop", "RefAll(program)"));
}

TEST_F(PLCInterfaceTest, InputsNeedAConnectionAndAnEdgeAndYieldToTheEmergencyStop)
{
    // Before two connected cycles nothing acts: a press then is lost.
    m_Inputs[1] = true;
    Cycle(false, 1);
    m_Inputs[1] = false;
    Cycle(false, 1);
    Cycle(false, 2);
    EXPECT_TRUE(m_Host.calls.empty());

    // Under an emergency stop only Shutdown acts; the refused edge is spent.
    Corvane::Test::LogCapture info(Logging::INFO);
    m_Inputs[1] = false;
    Cycle();
    m_Inputs[1] = true;
    m_Inputs[4] = true;
    // Both inputs rise in the same cycle, so the refusal of Play and the acceptance of Shutdown
    // are seen side by side.
    Cycle(true);
    // Play is still high when the emergency stop clears, yet no Start follows: it would have to go
    // low and rise again.
    Cycle(false);
    EXPECT_THAT(m_Host.calls, ElementsAre("Shutdown"));
    EXPECT_THAT(info.Lines(),
                ::testing::IsSupersetOf({std::string("PLCInterface: Play requested but E-Stop detected"),
                                         std::string("PLCInterface: Shutting down the system")}));

    // An inactive interface ignores its inputs.
    m_Channels.active = false;
    m_Inputs[1] = m_Inputs[4] = false;
    Cycle();
    Press(1);
    EXPECT_THAT(m_Host.calls, ElementsAre("Shutdown"));
}

TEST(PLCInterfaceStatusTest, OutputsShowFaultRunningAndReference)
{
    PLCInterface::Channels channels;
    channels.active = true;
    // Numbers 10 to 14 follow the order of Case::expected, so output 10 + k belongs to
    // expected[k].
    channels.noFault = 10;
    channels.fault = 11;
    channels.programRunning = 12;
    channels.programNotRunning = 13;
    channels.robotIsReferenced = 14;

    struct Case {
        char const* text;
        bool monitored;
        bool inputHigh;
        bool simulation;
        bool running;
        bool expected[5]; // noFault, fault, running, notRunning, referenced
    };
    // Homing is no fault, while _ENC is one, and programNotRunning then stays off although nothing
    // runs. A monitored input that is low is a fault even with NoError, except in simulation. The
    // reference output is on in the fault rows too.
    Case const cases[] = {
        {"NoError", false, false, false, false, {true, false, false, true, true}},
        {"Homing", false, false, false, true, {true, false, true, false, true}},
        {"_ENC", false, false, false, false, {false, true, false, false, true}},
        {"NoError", true, false, false, false, {false, true, false, false, true}},
        {"NoError", true, false, true, false, {true, false, false, true, true}},
        {"NoError", true, true, false, false, {true, false, false, true, true}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.monitored) + std::to_string(c.inputHigh));
        // The status takes the text by pointer, so it needs a named string that outlives the call.
        std::string const text = c.text;
        bool outputs[64] = {};
        PLCInterface::WriteStatusOutputs(channels, {&text, c.monitored, c.inputHigh, c.simulation, c.running, true},
                                         outputs);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(outputs[10 + k], c.expected[k]) << k;
        }
    }
    channels.active = false;
    std::string const text = "NoError";
    bool outputs[64] = {};
    PLCInterface::WriteStatusOutputs(channels, {&text, false, false, false, true, true}, outputs);
    EXPECT_FALSE(outputs[10] || outputs[12] || outputs[14]);
}

TEST(PLCInterfaceTriggerScanTest, RisingEdgesStartProgramsAndBadChannelsAreLogged)
{
    FakeHost host;
    PLCInterface plc(host);
    // The log names triggers by their position in this list. The last one sits at index 5, outside
    // the count of 5 passed to the scans, so its file must not load.
    std::vector<Trigger> triggers{
        Trigger(true, Trigger::GSig, 99, Trigger::Program, "a.xml"),
        Trigger(true, Trigger::DIn, 3, Trigger::Mission, "m.xml"),
        Trigger(true, Trigger::GSig, 100, Trigger::Program, "b.xml"),
        Trigger(true, Trigger::DIn, -1, Trigger::Program, "c.xml"),
        Trigger(false, Trigger::DIn, 4, Trigger::Program, "d.xml"),
        Trigger(true, Trigger::DIn, 5, Trigger::Program, "beyond-count.xml"),
    };
    bool inputs[64] = {};
    bool signals[100] = {};
    inputs[3] = inputs[4] = inputs[5] = true;
    signals[99] = true;

    Corvane::Test::LogCapture info(Logging::INFO);
    // High at the start: no edge yet.
    plc.ScanTriggers(triggers, 5, inputs, signals);
    EXPECT_TRUE(host.calls.empty());
    inputs[3] = inputs[4] = inputs[5] = signals[99] = false;
    plc.ScanTriggers(triggers, 5, inputs, signals);
    inputs[3] = inputs[4] = inputs[5] = signals[99] = true;
    plc.ScanTriggers(triggers, 5, inputs, signals);
    // Levels are still high, so a second scan must not fire again.
    plc.ScanTriggers(triggers, 5, inputs, signals);
    // Trigger 1 also sees its edge and is logged, but its Mission target leads to no host call.
    EXPECT_THAT(host.calls, ElementsAre("Load a.xml"));
    // Trigger 2 is reported in each of the four scans; both detections belong to the third.
    // Trigger 3, with channel -1, adds no line.
    EXPECT_THAT(info.Lines(),
                ElementsAre("RobotMaster: PLC-Interface - Trigger 2 has no signal 100",
                            "RobotMaster: PLC-Interface - Trigger 2 has no signal 100",
                            "RobotMaster: PLC-Interface - Trigger 0 detected!",
                            "RobotMaster: PLC-Interface - Trigger 1 detected!",
                            "RobotMaster: PLC-Interface - Trigger 2 has no signal 100",
                            "RobotMaster: PLC-Interface - Trigger 2 has no signal 100"));
    EXPECT_TRUE(triggers[4].m_LastLevel); // an inactive trigger follows its signal
}

} // namespace

} // namespace
