// The register map against a fake robot, without sockets: each case writes
// what a request carries into the tables, calls the handler the dispatcher
// would call and checks the registers or the robot calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modbus/RegisterEncoding.h"
#include "modbus/RobotRegisterMap.h"
#include "support/LogCapture.h"

using namespace Corvane;
using Corvane::Modbus::RegisterEncoding;
using Corvane::Test::LogCapture;
using Corvane::Modbus::RobotAccess;
using Corvane::Modbus::RobotRegisterMap;
using Programs::IPO;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

// Answers from public fields; every command is recorded as one text.
class FakeRobot : public RobotAccess {
public:
    DataTypes::RobotState Snapshot() const override
    {
        ++snapshots;
        return state;
    }
    std::uint64_t PublishedStateCount() const override { return published; }
    int SystemVariable(int n) const override { return 100 + n; }
    int OperationMode() const override { return operationMode; }
    bool DisplayMessage(std::string& text) const override
    {
        text = display;
        return !display.empty();
    }
    int CycleTimeMS() const override { return 4; }
    bool CycleFigures(double& longestMs, double& frequencyHz) const override
    {
        longestMs = 4.5;
        frequencyHz = 250.0;
        return hasTimer;
    }
    float CycleLoad() const override { return 0.125F; }

    bool HasHardware() const override { return hardware; }
    int ModuleCount(Module kind) const override { return hardware ? counts.at(static_cast<std::size_t>(kind)) : 0; }
    double SupplyVoltage() const override { return supply; }
    void ReadErrorWords(ErrorWords& words) const override
    {
        ++moduleReads;
        words = errorWords;
    }
    std::uint32_t CombinedErrorBits() const override { return combinedErrors; }
    bool Connected() const override { return hardware; }
    bool MotorsEnabled() const override { return motorsEnabled; }
    bool AllReferenced() const override { return false; }
    bool AxisReferenced(Module kind, int index) const override
    {
        return kind == Module::External && index == 1;
    }

    bool IsZeroTorqueAllowed() const override { return true; }
    bool IsZeroTorqueMode() const override { return false; }
    bool IsMoving() const override { return true; }
    float Override() const override { return 55.5F; }
    bool SetOverride(float percent, float deadband) override
    {
        Record("SetOverride", percent, deadband);
        return overrideChanges;
    }
    int GetMotionMode() const override { return 2; }
    void SetMotionMode(int type) override { Record("SetMotionMode", type); }
    void GetVelocities(float& e1, float& e2, float& e3) const override
    {
        e1 = 1.5F;
        e2 = -2.0F;
        e3 = 0.0F;
    }
    void SetVelocities(float e1, float e2, float e3) override { Record("SetVelocities", e1, e2, e3); }
    void SetGlobalSignal(int number, bool value) override { Record("SetGlobalSignal", number, value); }
    void SetManualDOut(int channel, bool value) override { Record("SetManualDOut", channel, value); }
    void SetZeroTorqueMode(bool on) override { Record("SetZeroTorqueMode", on); }
    void Reset() override { Record("Reset"); }
    void EnableMotors(bool on) override { Record("EnableMotors", on); }
    void ReferenceAllJoints(bool withProgram) override { Record("ReferenceAllJoints", withProgram); }
    void ReferenceJoint(int type, unsigned index) override { Record("ReferenceJoint", type, index); }
    void ReferenceToolAxis(unsigned index) override { Record("ReferenceToolAxis", index); }
    void ResetAllJointsToZero() override { Record("ResetAllJointsToZero"); }
    void ReferenceAllWithProgram() override { Record("ReferenceAllWithProgram"); }
    void MoveTo(RobotOperations::DirectMove const& move) override
    {
        Record("MoveTo", static_cast<int>(move.kind), move.position.x, move.orientation.z, move.joints[0],
               move.joints[6], move.velocity);
    }

    bool IsMainProgramLoaded() override { return true; }
    bool IsLogicProgramLoaded() override { return false; }
    IPO::RunState MainRunState() const override { return runState; }
    IPO::ReplayMode MainReplayMode() const override { return IPO::REPEAT; }
    IPO::StopReason MainLastStopReason() const override { return IPO::MODBUS; }
    int MainProgramCount() override { return 3; }
    int MainActiveProgram() override { return 1; }
    int MainActiveProgramCommandCount() override { return 42; }
    int MainCurrentCommand() override { return 7; }
    std::string MainProgramFile() override { return "main.xml"; }
    std::string LogicProgramFile() override { return "logic.xml"; }
    int StartProgram() override
    {
        Record("StartProgram");
        return 0;
    }
    void PauseProgram(IPO::StopReason reason) override { Record("PauseProgram", static_cast<int>(reason)); }
    void StopProgram(IPO::StopReason reason) override { Record("StopProgram", static_cast<int>(reason)); }
    void SetReplayMode(IPO::ReplayMode mode) override { Record("SetReplayMode", static_cast<int>(mode)); }
    bool ProgramFileExists(std::string const& name) override { return name == "main.xml"; }
    void LoadProgram(std::string const& file) override { Record("LoadProgram", file); }
    void LoadLogicProgram(std::string const& file) override { Record("LoadLogicProgram", file); }
    Motion::IpoResult DeleteProgram() override
    {
        Record("DeleteProgram");
        return deleteResult;
    }
    void DeleteLogicProgram() override { Record("DeleteLogicProgram"); }

    int ProgShowEntryCount() override { return 12; }
    int GetProgShowCnt() override { return 5; }
    void SetProgShowCnt(int index) override { Record("SetProgShowCnt", index); }
    void ProgShowCntIncrease() override { Record("ProgShowCntIncrease"); }
    void ProgShowCntDecrease() override { Record("ProgShowCntDecrease"); }
    std::string GetCurrentProgShowName() override { return "/programs/sub/pick.xml"; }
    std::string GetProgPath() override { return "/programs/sub"; }
    bool IsSelectedEntryAFile() override { return true; }
    void LoadCurrentDirectoryOrProgram() override { Record("LoadCurrentDirectoryOrProgram"); }
    void GotoBasedir() override { Record("GotoBasedir"); }

    double ReadNumber(Programs::VariableHandle& handle) const override
    {
        auto const found = numbers.find(handle.Name());
        if (found == numbers.end()) {
            throw std::runtime_error("no variable " + handle.Name());
        }
        return found->second;
    }
    Position ReadPosition(Programs::VariableHandle& handle) const override
    {
        Position p;
        p.joints[0] = handle.Name() == "mb_pos_r2" ? 12.34 : 0.0;
        p.x = -1.05;
        p.c = 180.0;
        return p;
    }
    RobotOperations::VariableWriteResult WriteVariable(RobotOperations::VariableWrite const& write) override
    {
        std::ostringstream values;
        int const used = write.kind == RobotOperations::VariableWrite::Kind::Number ? 1 : 15;
        for (int i = 0; i < used; ++i) {
            values << (i > 0 ? "," : "") << write.values[static_cast<std::size_t>(i)];
        }
        Record("WriteVariable", write.name, static_cast<int>(write.content), values.str());
        return writeResult;
    }
    void SetModbusVariablesEnabled(bool enabled) override { Record("SetModbusVariablesEnabled", enabled); }

    bool SaveProject() override
    {
        Record("SaveProject");
        return true;
    }
    void ShutdownSystem() override { Record("ShutdownSystem"); }

    template <typename... Args> void Record(char const* what, Args const&... args)
    {
        std::ostringstream text;
        text << what;
        ((text << ' ' << args), ...);
        calls.push_back(text.str());
    }

    DataTypes::RobotState state;
    // The count of published states: `state` shows once it moves.
    std::uint64_t published = 1;
    mutable int snapshots = 0;
    mutable int moduleReads = 0;
    bool hardware = true;
    bool hasTimer = true;
    bool motorsEnabled = false;
    bool overrideChanges = true;
    std::array<int, 5> counts{6, 2, 1, 0, 1};
    double supply = 48.0;
    ErrorWords errorWords{};
    std::uint32_t combinedErrors = 0;
    int operationMode = 1;
    std::string display;
    IPO::RunState runState = IPO::PAUSED;
    Motion::IpoResult deleteResult = Motion::IpoResult::Ok;
    RobotOperations::VariableWriteResult writeResult = RobotOperations::VariableWriteResult::Queued;
    std::map<std::string, double> numbers{{"mb_num_r1", 7.5}, {"mb_num_w3", 70000.0}};
    std::vector<std::string> calls;
};

class RobotRegisterMapTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_Robot = std::make_shared<FakeRobot>();
        m_Map.SetRobot(m_Robot);
        ASSERT_TRUE(m_Map.Open());
        m_Robot->calls.clear();
    }

    unsigned short* Input() { return m_Map.Mapping()->tab_input_registers; }
    unsigned short* Holding() { return m_Map.Mapping()->tab_registers; }
    unsigned char* Coils() { return m_Map.Mapping()->tab_bits; }

    std::vector<unsigned short> ReadInput(int address, int count)
    {
        m_Map.Handlers().CallOnReadInputRegisters(static_cast<unsigned short>(address), count);
        return {Input() + address, Input() + address + count};
    }
    std::vector<unsigned short> ReadHolding(int address, int count)
    {
        m_Map.Handlers().CallOnReadHoldingRegisters(static_cast<unsigned short>(address), count);
        return {Holding() + address, Holding() + address + count};
    }
    std::vector<int> ReadCoils(int address, int count)
    {
        m_Map.Handlers().CallOnReadCoils(static_cast<unsigned short>(address), count);
        return {Coils() + address, Coils() + address + count};
    }
    // What a write request of the values does after the reply: the tables
    // take them, then the handler acts.
    std::vector<std::string> WriteHolding(int address, std::vector<unsigned short> const& values)
    {
        m_Robot->calls.clear();
        std::copy(values.begin(), values.end(), Holding() + address);
        m_Map.Handlers().CallOnWriteHoldingRegisters(static_cast<unsigned short>(address),
                                                     static_cast<int>(values.size()));
        return m_Robot->calls;
    }
    std::vector<std::string> WriteCoils(int address, std::vector<int> const& values)
    {
        m_Robot->calls.clear();
        std::copy(values.begin(), values.end(), Coils() + address);
        m_Map.Handlers().CallOnWriteCoils(static_cast<unsigned short>(address), static_cast<int>(values.size()));
        return m_Robot->calls;
    }

    std::shared_ptr<FakeRobot> m_Robot;
    RobotRegisterMap::Clock::time_point m_Now{};
    RobotRegisterMap m_Map{[this] { return m_Now; }};
};

namespace {

TEST_F(RobotRegisterMapTest, OpenAndCloseSwitchTheExchangeVariablesAndStartFromFreshTables)
{
    EXPECT_EQ(Holding()[180], 500) << "the direct move velocity preset";
    Holding()[130] = 77;
    m_Map.Close();
    EXPECT_EQ(m_Map.Mapping(), nullptr);
    ASSERT_TRUE(m_Map.Open());
    EXPECT_EQ(Holding()[130], 0);
    EXPECT_THAT(m_Robot->calls, ElementsAre("SetModbusVariablesEnabled 0", "SetModbusVariablesEnabled 1"));

    RobotRegisterMap noRobot;
    EXPECT_FALSE(noRobot.Open());
    noRobot.Handlers().CallOnWriteCoils(52, 1); // no tables: nothing to act on, no crash
}

struct RegisterRead {
    char const* what;
    bool holding;
    int address;
    std::vector<unsigned short> expected;
};

TEST_F(RobotRegisterMapTest, RegisterReadsShowTheRobot)
{
    m_Robot->state.tcp(0, 3) = 123.456F;
    m_Robot->state.C = -90.0F;
    m_Robot->state.jointSetPoints[1] = -0.5F;
    m_Robot->state.kinematicState = 13;
    m_Robot->state.currentTotal = 1500;
    m_Robot->state.digitalInputs[1] = true;
    m_Robot->state.digitalInputs[17] = true;
    m_Robot->state.globalSignals[0] = true;
    m_Robot->state.boardTemperatures[6] = 31.5F; // the first external axis
    m_Robot->state.currents[0] = 900;
    m_Robot->errorWords[0] = 0x12;
    m_Robot->errorWords[8] = 0x4;     // the only tool axis
    m_Robot->errorWords[9] = 0x8;     // the IO module
    m_Robot->display = "Hi";
    std::vector<unsigned short> name(32);
    RegisterEncoding::StringToRegisters("pick.xml", name.data(), 32);
    std::vector<unsigned short> path(32);
    RegisterEncoding::StringToRegisters("/programs/sub", path.data(), 32);
    std::vector<unsigned short> position(16);
    position[0] = 123;                                   // 12.34 x10, truncated
    position[9] = static_cast<unsigned short>(-10);      // x -1.05
    position[14] = 1800;
    std::vector<RegisterRead> const cases{
        {"version and mapping", false, 0, {980, 14, 2, 2}},
        {"system variables", false, 4, {100, 0, 101, 0, 102, 0, 103, 0, 104}},
        {"cycle time, longest, frequency, load", false, 13, {40, 450, 25000, 1250}},
        {"module counts", false, 20, {6, 2, 1, 0, 1}},
        {"robot axis error words", false, 25, {0x12, 0, 0, 0, 0, 0}},
        {"tool and IO error words", false, 34, {0x4, 0, 0, 0, 0, 0, 0, 0x8}},
        {"external axis board temperature", false, 50, {315, 0}},
        {"current of joint 1", false, 76, {900}},
        {"supply voltage, total current", false, 92, {4, 1500}},
        {"kinematic state, operation mode", false, 95, {13, 1}},
        {"tcp x and C, x100", false, 130,
         {12345, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned short>(-9000), 0xFFFF}},
        {"joint 2 set point", false, 144, {static_cast<unsigned short>(-50), 0xFFFF}},
        {"digital inputs", false, 207, {0x2, 0x2, 0, 0}},
        {"program counters and stop reason", false, 262, {3, 1, 42, 7, 7}},
        {"browser entries", false, 331, {12, 5}},
        {"browser name without its directory", false, 333, name},
        {"browser path", false, 365, path},
        {"display message", false, 400, {static_cast<unsigned short>('H' | ('i' << 8)), 0}},
        {"number variable rounded", false, 440, {8}},
        {"position variable 2", false, 472, position},
        {"override and motion mode", true, 187, {5550, 2}},
        {"run state and replay mode", true, 260, {2, 1}},
        {"global signals", true, 200, {0x1, 0}},
        {"main and logic program", true, 267, {static_cast<unsigned short>('m' | ('a' << 8))}},
        {"number variable beyond a register", true, 442, {65535}},
        {"external velocities x10", true, 181, {15, 0, static_cast<unsigned short>(-20), 0xFFFF, 0, 0}},
    };
    for (RegisterRead const& c : cases) {
        int const count = static_cast<int>(c.expected.size());
        std::vector<unsigned short> const got = c.holding ? ReadHolding(c.address, count) : ReadInput(c.address, count);
        EXPECT_THAT(got, ElementsAreArray(c.expected)) << c.what;
    }
    EXPECT_THAT(m_Robot->calls, IsEmpty()) << "reading commands nothing";
    float v = 0.0F;
    EXPECT_TRUE(m_Map.GetExternalJointVelocity(1, v)) << "a read takes the robot's velocities";
    EXPECT_FLOAT_EQ(v, -2.0F);
}

TEST_F(RobotRegisterMapTest, ReadsShowEachPublishedStateAtOnceAndCopyItOnce)
{
    m_Robot->state.currentTotal = 100;
    EXPECT_THAT(ReadInput(93, 1), ElementsAre(100));
    m_Robot->state.currentTotal = 200;
    m_Robot->state.kinematicState = 13;
    m_Robot->state.globalSignals[0] = true;
    EXPECT_THAT(ReadInput(93, 1), ElementsAre(100)) << "the robot has not published its change yet";
    ++m_Robot->published;
    EXPECT_THAT(ReadInput(93, 3), ElementsAre(200, 0, 13)) << "the next request after a publication shows it";
    EXPECT_THAT(ReadCoils(37, 2), ElementsAre(0, 1));
    EXPECT_THAT(ReadHolding(200, 1), ElementsAre(1));
    EXPECT_EQ(m_Robot->snapshots, 2) << "one copy per published state, whatever reads it";

    m_Robot->published = 0; // a robot that does not count its states
    m_Robot->state.currentTotal = 300;
    EXPECT_THAT(ReadInput(93, 1), ElementsAre(300));
    m_Robot->state.currentTotal = 400;
    EXPECT_THAT(ReadInput(93, 1), ElementsAre(400));
}

TEST_F(RobotRegisterMapTest, ModuleFiguresAreNoOlderThanTheLastPublicationOrTheRefresh)
{
    m_Robot->errorWords[0] = 0x1;
    EXPECT_THAT(ReadInput(20, 6), ElementsAre(6, 2, 1, 0, 1, 0x1));
    m_Robot->errorWords[0] = 0x2;
    m_Robot->counts = {5, 0, 0, 0, 0};
    EXPECT_THAT(ReadInput(20, 6), ElementsAre(6, 2, 1, 0, 1, 0x1)) << "within the refresh, nothing published";
    m_Now += RobotRegisterMap::MODULE_REFRESH;
    EXPECT_THAT(ReadInput(20, 6), ElementsAre(5, 0, 0, 0, 0, 0x2)) << "the refresh passed";
    m_Robot->errorWords[0] = 0x3;
    ++m_Robot->published;
    EXPECT_THAT(ReadInput(25, 1), ElementsAre(0x3)) << "a state was published";
    ReadInput(0, 20);
    ReadInput(92, 8);
    EXPECT_EQ(m_Robot->moduleReads, 3) << "registers outside 20 to 91 read no module";
}

TEST_F(RobotRegisterMapTest, WithoutHardwareOrTimerTheirRegistersKeepWhatTheyHeld)
{
    m_Robot->hardware = false;
    m_Robot->hasTimer = false;
    Input()[92] = 7;
    Input()[14] = 8;
    Input()[25] = 9;
    EXPECT_THAT(ReadInput(14, 2), ElementsAre(8, 0));
    EXPECT_THAT(ReadInput(20, 6), ElementsAre(0, 0, 0, 0, 0, 9));
    EXPECT_THAT(ReadInput(92, 1), ElementsAre(7));
    EXPECT_THAT(ReadCoils(10, 5), ElementsAre(0, 0, 0, 0, 0));
    EXPECT_THAT(ReadCoils(20, 1), ElementsAre(1)) << "no module reports an error";
    EXPECT_THAT(ReadCoils(61, 12), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(RobotRegisterMapTest, StatusBitsShowTheRobot)
{
    m_Robot->combinedErrors = 0x201;
    m_Robot->state.kinematicState = 32;
    m_Robot->state.digitalOutputs[63] = true;
    m_Robot->state.digitalInputs[0] = true;
    m_Robot->runState = IPO::STOPPED;
    struct BitRead {
        char const* what;
        int address;
        std::vector<int> expected;
    };
    std::vector<BitRead> const cases{
        {"module kinds present", 10, {1, 1, 1, 0, 1}},
        {"error summary and bits", 20, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"kinematic state 30-35", 37, {0, 0, 0, 0, 0, 0, 1, 0}},
        {"connected, motors off", 50, {1, 0, 0, 0}},
        {"referenced external axis 2 only", 61, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"zero torque allowed, mode, moving", 110, {1, 0, 1}},
        {"programs loaded and run state", 120, {1, 0, 0, 0, 1}},
        {"selected entry is a file", 132, {1}},
        {"last digital output", 363, {1}},
        {"first digital input", 364, {1}},
    };
    for (BitRead const& c : cases) {
        EXPECT_THAT(ReadCoils(c.address, static_cast<int>(c.expected.size())), ElementsAreArray(c.expected))
            << c.what;
    }
    m_Map.Handlers().CallOnReadDiscreteInputs(364, 1);
    EXPECT_EQ(m_Map.Mapping()->tab_input_bits[364], 1) << "discrete inputs read the same map";
}

struct CoilWrite {
    char const* what;
    int address;
    std::vector<int> values;
    std::vector<std::string> expected;
};

TEST_F(RobotRegisterMapTest, CommandCoilsActOnRisingEdgesAndLevelCoilsOnEveryWrite)
{
    std::vector<CoilWrite> const steps{
        {"reset", 52, {1}, {"Reset"}},
        {"still set: no edge", 52, {1}, {}},
        {"falling", 52, {0}, {}},
        {"motors off: reset and enable", 53, {1}, {"Reset", "EnableMotors 1"}},
        {"shutdown", 51, {1}, {"ShutdownSystem"}},
        {"reference all", 60, {1}, {"ReferenceAllJoints 1"}},
        {"reference joint 3 and E2 in one request", 63, {1, 0, 0, 0, 0, 1},
         {"ReferenceJoint 0 2", "ReferenceJoint 1 1"}},
        {"tool axis 1 exists", 70, {1}, {"ReferenceToolAxis 0"}},
        {"tool axis 2 does not", 71, {1}, {}},
        {"set to zero, program reference", 73, {1, 1}, {"ResetAllJointsToZero", "ReferenceAllWithProgram"}},
        {"zero torque is a level", 111, {0}, {"SetZeroTorqueMode 0"}},
        {"start, pause, stop", 122, {1, 1, 1}, {"StartProgram", "PauseProgram 3", "StopProgram 3"}},
        {"browser", 130, {1, 1, 0, 1, 1},
         {"ProgShowCntIncrease", "ProgShowCntDecrease", "LoadCurrentDirectoryOrProgram", "GotoBasedir"}},
        {"unload both", 135, {1, 1}, {"DeleteProgram", "SaveProject", "DeleteLogicProgram", "SaveProject"}},
        {"signals are levels", 210, {1, 0}, {"SetGlobalSignal 10 1", "SetGlobalSignal 11 0"}},
        {"signals again, unchanged", 210, {1}, {"SetGlobalSignal 10 1"}},
        {"outputs are levels", 362, {1, 1}, {"SetManualDOut 62 1", "SetManualDOut 63 1"}},
    };
    for (CoilWrite const& step : steps) {
        EXPECT_THAT(WriteCoils(step.address, step.values), ElementsAreArray(step.expected)) << step.what;
    }
    m_Robot->motorsEnabled = true;
    WriteCoils(53, {0});
    EXPECT_THAT(WriteCoils(53, {1}), ElementsAre("EnableMotors 0")) << "motors on: disable";
    m_Robot->deleteResult = Motion::IpoResult::RobotMoving;
    WriteCoils(135, {0});
    EXPECT_THAT(WriteCoils(135, {1}), ElementsAre("DeleteProgram")) << "a refused unload saves nothing";
}

TEST_F(RobotRegisterMapTest, DirectMoveCoilsMoveToTheRegisteredTarget)
{
    RegisterEncoding::PutPair(Holding(), 130, 12345);  // x 123.45
    RegisterEncoding::PutPair(Holding(), 140, -9000);  // C -90
    RegisterEncoding::PutPair(Holding(), 142, 1000);   // joint 1 10
    RegisterEncoding::PutPair(Holding(), 154, -250);   // E1 -2.5
    Holding()[180] = 250;                              // 25 %
    std::vector<CoilWrite> const steps{
        {"linear", 100, {1}, {"MoveTo 0 123.45 -90 10 -2.5 25"}},
        {"relative tool and joint in one request", 102, {1, 1}, {"MoveTo 2 123.45 -90 10 -2.5 25", "MoveTo 3 123.45 -90 10 -2.5 25"}},
        {"held: no new move", 100, {1}, {}},
    };
    for (CoilWrite const& step : steps) {
        EXPECT_THAT(WriteCoils(step.address, step.values), ElementsAreArray(step.expected)) << step.what;
    }
}

struct HoldingWrite {
    char const* what;
    int address;
    std::vector<unsigned short> values;
    std::vector<std::string> expected;
};

TEST_F(RobotRegisterMapTest, HoldingRegisterWritesCommandTheRobot)
{
    std::vector<unsigned short> main(32);
    RegisterEncoding::StringToRegisters("main.xml", main.data(), 32);
    std::vector<unsigned short> missing(32);
    RegisterEncoding::StringToRegisters("gone.xml", missing.data(), 32);
    std::vector<unsigned short> position(16);
    position[0] = static_cast<unsigned short>(-15); // joint 1 -1.5
    position[9] = 1000;                             // x 100
    position[15] = 1;                               // joints only
    std::vector<unsigned short> unknownContent(16);
    unknownContent[15] = 3;
    std::vector<HoldingWrite> const steps{
        {"override, saved when it changed", 187, {5000}, {"SetOverride 50 0.1", "SaveProject"}},
        {"motion mode, unknown is joint", 188, {9}, {"SetMotionMode 0"}},
        {"run state", 260, {1}, {"StartProgram"}},
        {"pause", 260, {2}, {"PauseProgram 3"}},
        {"anything else stops", 260, {9}, {"StopProgram 3"}},
        {"replay mode as it is: nothing", 261, {1}, {}},
        {"replay mode step", 261, {2}, {"SetReplayMode 2", "SaveProject"}},
        {"browser index", 332, {4}, {"SetProgShowCnt 4"}},
        {"signals by bits", 206, {0x8001}, {"SetGlobalSignal 96 1", "SetGlobalSignal 97 0", "SetGlobalSignal 98 0",
                                           "SetGlobalSignal 99 0"}},
        {"existing program loads", 267, main, {"LoadProgram main.xml", "SaveProject"}},
        {"missing logic program unloads", 299, missing, {"DeleteLogicProgram", "SaveProject"}},
        {"number variable is signed", 441, {0xFFFF}, {"WriteVariable mb_num_w2 3 -1"}},
        {"position variable", 472, position,
         {"WriteVariable mb_pos_w2 1 -1.5,0,0,0,0,0,0,0,0,100,0,0,0,0,0"}},
        {"unknown content writes nothing", 456, unknownContent, {}},
        {"velocity of E2 only", 183, {20, 0}, {"SetVelocities 0 2 0"}},
        {"unmapped register", 740, {1}, {}},
    };
    for (HoldingWrite const& step : steps) {
        EXPECT_THAT(WriteHolding(step.address, step.values), ElementsAreArray(step.expected)) << step.what;
    }
    m_Robot->overrideChanges = false;
    EXPECT_THAT(WriteHolding(187, {5001}), ElementsAre("SetOverride 50.01 0.1")) << "within the deadband: no save";

    float v = 0.0F;
    EXPECT_TRUE(m_Map.GetExternalJointVelocity(1, v));
    EXPECT_FLOAT_EQ(v, 2.0F);
    m_Map.ResetExternalJointVelocities();
    m_Map.BeforeRequest();
    EXPECT_EQ(Holding()[183], 0) << "the next request sees the cycle's reset";
    m_Map.Close();
    EXPECT_FALSE(m_Map.GetExternalJointVelocity(1, v));
}

TEST_F(RobotRegisterMapTest, RefusalsAndFailuresAreLoggedOnceAndStopOnlyTheirRequest)
{
    LogCapture errors(Logging::ERROR);
    m_Robot->writeResult = RobotOperations::VariableWriteResult::TooMany;
    WriteHolding(440, {1});
    WriteHolding(440, {2});
    m_Robot->writeResult = RobotOperations::VariableWriteResult::Queued;
    WriteHolding(440, {3});
    m_Robot->writeResult = RobotOperations::VariableWriteResult::QueueFull;
    WriteHolding(440, {4});

    m_Robot->numbers.clear();
    Input()[445] = 5;
    Input()[0] = 0;
    ReadInput(445, 1);
    EXPECT_EQ(Input()[445], 5) << "a missing variable leaves its register";
    EXPECT_THAT(ReadInput(0, 1), ElementsAre(980)) << "the next request is served";

    EXPECT_THAT(errors.Lines(),
                ElementsAre("Modbus: Program variable \"mb_num_w1\" not created: too many program variables",
                            "Modbus: Program variable \"mb_num_w1\" not created: too many writes waiting",
                            "Exception in Modbus::OnReadInputRegisters (address 445, num 1): no variable mb_num_r6"));
}

} // namespace

} // namespace
