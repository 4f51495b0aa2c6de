// The PLC I/O of the cycle on its own: the robot's state its PLC host reads
// from the parts it was handed, the operations an input's edge starts, the
// emergency stop's edge and the triggers, stepped cycle by cycle.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeHardwareProtocol.h"
#include "robotmaster/CycleOperationsRecord.h"
#include "robotmaster/PlcIO.h"

using namespace Corvane;

namespace {

using Programs::IPO;

constexpr int ESTOP_INPUT = 7;
constexpr int TRIGGER_INPUT = 12;

struct PlcRig {
    explicit PlcRig(bool simulation)
        : protocol(std::make_unique<Test::FakeHardwareProtocol>()), plc({.main = main,
                                                                         .protocol = protocol,
                                                                         .referenceAll = referenceAll,
                                                                         .operations = operations,
                                                                         .simulation = simulation,
                                                                         .maxTriggers = 2})
    {
        state.errorText = "NoError";
    }
    Test::FakeHardwareProtocol& Fake() { return static_cast<Test::FakeHardwareProtocol&>(*protocol); }
    void Cycle(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            plc.Step({.channels = channels, .tool = tool}, state);
        }
    }
    // Low for one cycle, then high for one: a rising edge.
    void Pulse(int channel)
    {
        Fake().m_Inputs[static_cast<std::size_t>(channel)] = false;
        Cycle();
        Fake().m_Inputs[static_cast<std::size_t>(channel)] = true;
        Cycle();
    }
    IPO main{IPO::IPO_MAIN};
    std::unique_ptr<Hardware::HardwareProtocol> protocol;
    Test::WaitingSequenceHost sequenceHost;
    ReferenceAllSequence referenceAll{sequenceHost};
    Test::CycleOperationsRecord operations;
    PlcIO plc;
    PLCInterface::Channels channels;
    Tool tool;
    DataTypes::RobotState state;
};

// What an input's rising edge starts, for the robot as the host reads it
// from the parts: the motors from the protocol, the referencing from its
// axes and the reference-all, the program from the main interpreter
// (stopped); every stop and pause carries the reason PLC.
TEST(PlcIOTest, InputEdgesStartOperationsForTheRobotTheHostReads)
{
    struct Case {
        char const* name;
        int PLCInterface::Channels::*input;
        bool enabled;
        bool referenced;
        bool refAllRunning;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases = {
        {"enable, motors off",
         &PLCInterface::Channels::enable,
         false,
         true,
         false,
         {"ResetVelocities", "'PLC: Enable'", "Reset", "Enable"}},
        {"enable, motors on",
         &PLCInterface::Channels::enable,
         true,
         true,
         false,
         {"ResetVelocities", "'PLC: Reset'", "Reset"}},
        {"alt start, motors off",
         &PLCInterface::Channels::altStart,
         false,
         false,
         false,
         {"'PLC: Reset/Enable'", "Reset", "Enable"}},
        {"alt start, not referenced",
         &PLCInterface::Channels::altStart,
         true,
         false,
         false,
         {"'PLC: RefAll'", "RefAll+"}},
        {"alt start, reference-all running",
         &PLCInterface::Channels::altStart,
         true,
         false,
         true,
         {"'RefAll already running'"}},
        {"alt start, referenced", &PLCInterface::Channels::altStart, true, true, false, {"'PLC: Start'", "Start"}},
        {"alt stop, program stopped", &PLCInterface::Channels::altStop, true, true, false, {"'PLC: Reset'", "Reset"}},
        {"pause, program stopped", &PLCInterface::Channels::pause, true, true, false, {}},
        {"shutdown", &PLCInterface::Channels::shutdown, true, true, false, {"'PLC: Shutdown'", "Shutdown"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PlcRig rig(false);
        rig.channels.active = true;
        rig.channels.*c.input = 20;
        rig.Fake().m_Enabled = c.enabled;
        rig.Fake().m_ReferencingMandatory = true;
        rig.Fake().m_Axes[1]->m_Referenced = c.referenced;
        if (c.refAllRunning) {
            rig.referenceAll.Start({}, false);
        }
        rig.Cycle(2);
        rig.Pulse(20);
        EXPECT_EQ(rig.operations.Take(), c.calls);
    }
}

// The emergency stop's falling edge resets the outputs (brake applied) once;
// while it is pressed the motors wait for it, save in simulation. A
// simulated input reaches the state and fires a trigger, which loads and
// starts its program for reason PLC on the rising edge only.
TEST(PlcIOTest, EStopEdgeAndTriggersOverTheCycles)
{
    for (bool const simulation : {false, true}) {
        SCOPED_TRACE(simulation ? "simulation" : "hardware");
        PlcRig rig(simulation);
        rig.plc.EStop() = EStopInput(ESTOP_INPUT, simulation);
        ASSERT_TRUE(rig.plc.Triggers().Add(
            PLCTrigger::PLCInterfaceTrigger(true, PLCTrigger::PLCInterfaceTrigger::DIn, TRIGGER_INPUT,
                                            PLCTrigger::PLCInterfaceTrigger::Program, "pick.xml")));

        rig.Fake().m_Inputs[ESTOP_INPUT] = true;
        rig.Cycle(2);
        EXPECT_FALSE(rig.plc.EStopHoldsMotors());
        rig.Fake().m_Inputs[ESTOP_INPUT] = false;
        rig.Cycle(3);
        EXPECT_EQ(rig.operations.Take(), std::vector<std::string>{"ErrorOutputs+"});
        EXPECT_EQ(rig.plc.EStopHoldsMotors(), !simulation);

        rig.plc.SetSimulatedInput(TRIGGER_INPUT, true);
        rig.Cycle(2);
        EXPECT_EQ(rig.state.digitalInputs[TRIGGER_INPUT], simulation);
        std::vector<std::string> const fired = {"Load pick.xml " + std::to_string(IPO::PLC)};
        EXPECT_EQ(rig.operations.Take(), simulation ? fired : std::vector<std::string>{});
        // A pulse of the hardware's input fires it in both.
        rig.plc.SetSimulatedInput(TRIGGER_INPUT, false);
        rig.Pulse(TRIGGER_INPUT);
        EXPECT_EQ(rig.operations.Take(), fired);
    }
}

} // namespace
