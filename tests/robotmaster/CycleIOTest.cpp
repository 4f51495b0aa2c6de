#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeHardwareProtocol.h"
#include "robotmaster/CycleIO.h"

using namespace Corvane;

namespace {

// The PLC's side of the robot master: only what the enable input reaches.
class RecordingHost : public PLCInterface::Host {
public:
    bool MainRunning() override { return false; }
    int MainRunState() override { return 1; }
    bool MotorsEnabled() override { return false; }
    bool IsReferenced() override { return true; }
    bool ReferencingMandatory() override { return false; }
    bool RefAllActive() override { return false; }
    void ProgramErrorState() override { calls.push_back("ErrorState"); }
    void Reset() override { calls.push_back("Reset"); }
    void EnableMotors(bool) override { calls.push_back("Enable"); }
    void StartProgram() override {}
    void StopProgram() override {}
    void PauseProgram() override {}
    void ReferenceAllJoints(bool) override {}
    void ShutdownSystem() override {}
    void LoadProgramAndStartAsync(std::string const&) override {}
    void ServerMessage(std::string const&) override {}
    std::vector<std::string> calls;
};

constexpr int GRIPPER_ENABLE = 1;
constexpr int GRIPPER_OPEN = 2;
constexpr int INPUT = 5;
constexpr int ESTOP = 7;
constexpr int PLC_ENABLE = 9;
constexpr int PLC_NO_FAULT = 10;

struct IORig {
    explicit IORig(bool simulation) : io(host, simulation)
    {
        tool.protocol = "digital";
        tool.channelEnable = GRIPPER_ENABLE;
        tool.channelOpenClose = GRIPPER_OPEN;
        state.errorText = "NoError";
    }
    CycleIO::ExchangeResult Exchange()
    {
        return io.Exchange({.channels = channels,
                            .eStop = eStop,
                            .programRunning = false,
                            .tool = tool,
                            .simulated = simulated},
                           state, protocol);
    }
    // One cycle's I/O, as the robot master runs it.
    void Cycle()
    {
        Exchange();
        std::vector<PLCTrigger::PLCInterfaceTrigger> none;
        io.ProcessInputs(channels, eStop, none, state);
    }
    RecordingHost host;
    CycleIO io;
    Tool tool;
    PLCInterface::Channels channels;
    EStopInput eStop{-1, false};
    CycleIO::SimulatedInputs simulated{};
    DataTypes::RobotState state;
    Test::FakeHardwareProtocol protocol;
};

// What one exchange makes of the gripper and the inputs: the outputs it
// sets go out to the hardware in the same cycle, a simulated input is added
// to the reported ones only in simulation.
TEST(CycleIOTest, ExchangeWritesOutputsBeforeSendingAndAddsSimulatedInputs)
{
    struct Case {
        char const* name;
        bool simulation;
        char const* toolProtocol;
        float gripper;
        bool simulatedInput;
        bool reportedInput;
        bool enableOut;
        bool openOut;
        bool input;
    };
    Case const cases[] = {
        {"digital gripper open", false, "digital", 60.0F, false, false, true, true, false},
        {"digital gripper closed at half", false, "digital", 50.0F, false, false, true, false, false},
        {"other tool leaves the outputs", false, "none", 60.0F, false, false, false, false, false},
        {"simulated input added", true, "none", 0.0F, true, false, false, false, true},
        {"simulated input ignored on hardware", false, "none", 0.0F, true, false, false, false, false},
        {"reported input kept in simulation", true, "none", 0.0F, false, true, false, false, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        IORig rig(c.simulation);
        rig.tool.protocol = c.toolProtocol;
        rig.state.gripperValues[0] = c.gripper;
        rig.simulated[INPUT] = c.simulatedInput;
        rig.protocol.m_Inputs[INPUT] = c.reportedInput;
        EXPECT_FALSE(rig.Exchange().eStopPressed);
        EXPECT_EQ(rig.state.digitalOutputs[GRIPPER_ENABLE], c.enableOut);
        EXPECT_EQ(rig.state.digitalOutputs[GRIPPER_OPEN], c.openOut);
        EXPECT_EQ(rig.protocol.m_Outputs[GRIPPER_ENABLE], c.enableOut);
        EXPECT_EQ(rig.protocol.m_Outputs[GRIPPER_OPEN], c.openOut);
        EXPECT_EQ(rig.state.digitalInputs[INPUT], c.input);
    }
}

// The status output shows the emergency-stop input as the cycle before
// read it, the edge of this cycle's input is reported once, and the PLC's
// enable input acts only once the hardware has been connected for two
// cycles and no emergency stop is detected.
TEST(CycleIOTest, EStopEdgeAndPLCInputsFollowTheCycles)
{
    IORig rig(false);
    rig.channels.active = true;
    rig.channels.enable = PLC_ENABLE;
    rig.channels.noFault = PLC_NO_FAULT;
    rig.eStop = EStopInput(ESTOP, false);

    // Input high: released, no fault shown from the next cycle on.
    rig.protocol.m_Inputs[ESTOP] = true;
    EXPECT_FALSE(rig.Exchange().eStopPressed);
    EXPECT_FALSE(rig.protocol.m_Outputs[PLC_NO_FAULT]);
    EXPECT_FALSE(rig.Exchange().eStopPressed);
    EXPECT_TRUE(rig.protocol.m_Outputs[PLC_NO_FAULT]);
    EXPECT_EQ(rig.io.ConnectedCycles(), 2);

    // Pressed: one edge, and the fault shows in the cycle after.
    rig.protocol.m_Inputs[ESTOP] = false;
    EXPECT_TRUE(rig.Exchange().eStopPressed);
    EXPECT_TRUE(rig.protocol.m_Outputs[PLC_NO_FAULT]);
    EXPECT_FALSE(rig.Exchange().eStopPressed);
    EXPECT_FALSE(rig.protocol.m_Outputs[PLC_NO_FAULT]);

    // The enable input's rising edge under the emergency stop: refused.
    rig.protocol.m_Inputs[PLC_ENABLE] = false;
    rig.Cycle();
    rig.protocol.m_Inputs[PLC_ENABLE] = true;
    rig.Cycle();
    EXPECT_TRUE(rig.host.calls.empty());

    // Released: the next rising edge enables.
    rig.protocol.m_Inputs[ESTOP] = true;
    rig.protocol.m_Inputs[PLC_ENABLE] = false;
    rig.Cycle();
    rig.protocol.m_Inputs[PLC_ENABLE] = true;
    rig.Cycle();
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"ErrorState", "Reset", "Enable"}));
}

TEST(CycleIOTest, PLCInputsWaitForTwoConnectedCycles)
{
    for (bool const connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "not connected");
        IORig rig(false);
        rig.channels.active = true;
        rig.channels.enable = PLC_ENABLE;
        rig.protocol.m_Connected = connected;
        // Low in the first cycle, high in the second: an edge the PLC
        // interface sees only once it reads its inputs.
        rig.Cycle();
        rig.protocol.m_Inputs[PLC_ENABLE] = true;
        rig.Cycle();
        EXPECT_TRUE(rig.host.calls.empty());
        rig.protocol.m_Inputs[PLC_ENABLE] = false;
        rig.Cycle();
        rig.protocol.m_Inputs[PLC_ENABLE] = true;
        rig.Cycle();
        EXPECT_EQ(rig.io.ConnectedCycles(), connected ? 2 : 0);
        EXPECT_EQ(rig.host.calls.empty(), !connected);
    }
}

} // namespace
