/*
 * Checks the logic HardwareProtocol shares between protocols by running it on in-memory module
 * lists. ListProtocol supplies the lists and records what the base calls back; FullProtocol adds
 * further kinds of axis. A test fills the public lists, calls one operation of the base and
 * compares the arrays, module lists or log lines that result. The lists hold shared pointers, so a
 * flag set through a list or through GetModule is the one the base reads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/CanModule.h"
#include "hardware/HardwareProtocol.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Hardware;

namespace {

struct TestAxis : CanModule, AxisModule {};
struct TestDio : CanModule, DigitalIOModule {
    explicit TestDio(CanId id) : CanModule(id) {}
};
// A DIO module whose protocol has no CAN identifiers.
struct PlainDio : DigitalIOModule {};

// An index past the end throws std::out_of_range from vector::at. That message is the library's
// own, so the texts the tests expect have to come from the base class.
template <typename T> std::shared_ptr<T> At(std::vector<std::shared_ptr<T>>& list, unsigned i)
{
    return list.at(i);
}

// The smallest protocol: module lists and the add/remove rules of the
// contract; everything else is the base's.
class ListProtocol : public HardwareProtocol {
public:
    explicit ListProtocol(HardwareServices services = {},
                          std::shared_ptr<CANInterface> can = std::make_shared<CANInterfaceSimulation>())
        : HardwareProtocol(std::move(can), std::move(services))
    {
    }

    std::shared_ptr<AxisModule> GetRobotAxis(unsigned i) override { return At(m_Robot, i); }
    std::shared_ptr<DigitalIOModule> GetDigitalIOModule(unsigned i) override { return At(m_Dio, i); }
    int GetRobotAxisCount() const override { return static_cast<int>(m_Robot.size()); }
    int GetDigitalIOModuleCount() const override { return static_cast<int>(m_Dio.size()); }
    bool GetConnectionStatus() const override { return false; }
    void SetDigitalOutputs(std::array<bool, 64> const&) override {}
    void GetDigitalInputs(std::array<bool, 64>&) const override {}

    std::string AddDIOModule(CanId id, int index) override
    {
        auto module = std::make_shared<TestDio>(id);
        // An index inside the list replaces that module; a negative one or one past the end
        // appends. With two modules, 1 replaces the second, while -1 and 2 both append.
        if (index >= 0 && static_cast<std::size_t>(index) < m_Dio.size()) {
            m_Dio[static_cast<std::size_t>(index)] = module;
        } else {
            m_Dio.push_back(module);
        }
        return {};
    }
    void RemoveDIOModule(int index) override
    {
        // A negative index removes the last module, the counterpart of appending with -1. With two
        // modules, 0 erases the first and moves the second down to index 0, and 2 changes nothing.
        if (index < 0 && !m_Dio.empty()) {
            m_Dio.pop_back();
        } else if (index >= 0 && static_cast<std::size_t>(index) < m_Dio.size()) {
            m_Dio.erase(m_Dio.begin() + index);
        }
    }
    // Keeps the order of the calls and leaves the axis's m_Referenced as the test set it.
    void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis) override { m_ReferencedAxes.push_back(axis); }
    void ResetError() override { m_Calls.push_back("ResetError"); }

    void AddRobotAxes(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_Robot.push_back(std::make_shared<TestAxis>());
        }
    }

    std::vector<std::shared_ptr<AxisModule>> m_Robot;
    std::vector<std::shared_ptr<DigitalIOModule>> m_Dio;
    std::vector<std::shared_ptr<AxisModule>> m_ReferencedAxes;
    std::vector<std::string> m_Calls;
};

// Adds external, tool and platform axes to the list protocol.
class FullProtocol : public ListProtocol {
public:
    using ListProtocol::ListProtocol;

    std::shared_ptr<AxisModule> GetExternalAxis(unsigned i) override { return At(m_External, i); }
    std::shared_ptr<AxisModule> GetToolAxis(unsigned i) override { return At(m_Tool, i); }
    std::shared_ptr<AxisModule> GetPlatformAxis(unsigned i) override { return At(m_Platform, i); }
    int GetExternalAxisCount() const override { return static_cast<int>(m_External.size()); }
    int GetToolAxisCount() const override { return static_cast<int>(m_Tool.size()); }
    int GetPlatformAxisCount() const override { return static_cast<int>(m_Platform.size()); }

    std::vector<std::shared_ptr<AxisModule>> m_External;
    std::vector<std::shared_ptr<AxisModule>> m_Tool;
    std::vector<std::shared_ptr<AxisModule>> m_Platform;
};

// Compares the message as well as the type, since vector::at throws the same type. A call that
// returns is a non-fatal failure, so the test goes on; an exception of another type is not caught
// here.
void ExpectOutOfRange(std::function<void()> const& call, char const* text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

// Six robot axes take the combined indices 0 to 5, the external axis 6 and the two DIO modules 7
// and 8. So 7 is valid for GetModule but already too large for GetAxis.
TEST(HardwareProtocolTest, CombinedOrderAndStatusArrays)
{
    FullProtocol protocol;
    protocol.AddRobotAxes(6);
    protocol.m_External.push_back(std::make_shared<TestAxis>());
    protocol.AddDIOModule(CanId(0x30), -1);
    protocol.AddDIOModule(CanId(0x40), -1);
    for (unsigned j = 0; j < 9; ++j) {
        protocol.GetModule(j)->m_ErrorCode = j + 1;
        protocol.GetModule(j)->SetErrorText("module " + std::to_string(j));
    }
    protocol.m_Robot[1]->m_Current = -3.7;
    protocol.m_External[0]->m_Current = 2.9;
    protocol.m_External[0]->m_TemperatureBoard = 41.5;
    protocol.m_External[0]->m_TemperatureMotor = 55.0;

    EXPECT_EQ(protocol.GetAllAxisCount(), 7);
    EXPECT_EQ(protocol.GetAxis(6), protocol.m_External[0]);
    EXPECT_EQ(protocol.GetModule(7), protocol.m_Dio[0]);
    ExpectOutOfRange([&] { protocol.GetAxis(7); }, "axis index out of range");
    ExpectOutOfRange([&] { protocol.GetModule(9); }, "axis index out of range");

    HardwareProtocol::ErrorCodes codes;
    protocol.GetErrorCodes(codes);
    // The seven entries without a module must be overwritten with 0x200, whereas GetErrors leaves
    // its spare texts as they were.
    for (unsigned j = 0; j < 16; ++j) {
        EXPECT_EQ(codes[j].Bits(), j < 9 ? j + 1 : 0x200U) << j;
    }
    std::array<std::string, 16> texts;
    texts.fill("old");
    protocol.GetErrors(texts);
    EXPECT_EQ(texts[8], "module 8");
    EXPECT_EQ(texts[9], "old");

    std::array<int, 16> currents;
    // The starting value shows which entries get written: index 7 must change from 99 to 0.
    // Conversion to int drops the fraction towards zero, so -3.7 becomes -3, not -4.
    currents.fill(99);
    protocol.GetCurrents(currents);
    EXPECT_EQ(currents[1], -3);
    EXPECT_EQ(currents[6], 2);
    EXPECT_EQ(currents[7], 0); // a DIO module has no current

    std::array<float, 16> board;
    std::array<float, 16> motor;
    board.fill(9.0f);
    motor.fill(9.0f);
    protocol.GetTemperatures(board, motor);
    EXPECT_EQ(board[6], 41.5f);
    EXPECT_EQ(motor[6], 55.0f);
    EXPECT_EQ(board[7], 0.0f);
}

// Seventeen axes and one DIO module make 18 modules for arrays of 16. Module 15 is the last with
// an entry; 16 and 17 must not be written past the end.
TEST(HardwareProtocolTest, MoreThanSixteenModulesFillOnlySixteenEntries)
{
    ListProtocol protocol;
    protocol.AddRobotAxes(17);
    protocol.AddDIOModule(CanId(0x30), -1);
    protocol.GetModule(15)->m_ErrorCode = 0x4;
    HardwareProtocol::ErrorCodes codes;
    std::array<std::string, 16> texts;
    std::array<int, 16> currents;
    std::array<float, 16> board;
    std::array<float, 16> motor;
    protocol.GetErrorCodes(codes);
    protocol.GetErrors(texts);
    protocol.GetCurrents(currents);
    protocol.GetTemperatures(board, motor);
    EXPECT_EQ(codes[15].Bits(), 0x4U);
    std::array<bool, 16> referenced{};
    // Starts as true, so the false expected below has to come from the call.
    bool all = true;
    protocol.GetReferenceStatus(referenced, all);
    EXPECT_FALSE(all);
}

// More axes than a view of the modules holds: the axes past it are still
// looked at, one by one.
TEST(HardwareProtocolTest, AxesPastWhatAModuleViewHoldsAreStillWalked)
{
    constexpr unsigned AXES = ModuleView::AXIS_CAPACITY + 8;
    FullProtocol protocol;
    protocol.AddRobotAxes(static_cast<int>(AXES) - 1);
    protocol.m_External.push_back(std::make_shared<TestAxis>());
    for (auto const& axis : protocol.m_Robot) {
        axis->m_Referenced = true;
    }
    protocol.m_External[0]->m_Referenced = true;
    EXPECT_TRUE(protocol.IsReferenced());
    EXPECT_FALSE(protocol.IsReferencing());
    EXPECT_EQ(protocol.GetAxis(AXES - 1), protocol.m_External[0]);
    EXPECT_EQ(protocol.GetAxis(AXES - 3), protocol.m_Robot[AXES - 3]);
    ExpectOutOfRange([&] { protocol.GetAxis(AXES); }, "axis index out of range");

    // Both changed axes lie past the view's capacity: the external one at AXES - 1 and the last
    // robot axis at AXES - 2. The axes within it keep their flags, so the two results can only
    // flip if the later axes are visited.
    protocol.m_External[0]->m_Referenced = false;
    protocol.m_Robot[AXES - 2]->m_Referencing = true;
    EXPECT_FALSE(protocol.IsReferenced());
    EXPECT_TRUE(protocol.IsReferencing());
    std::array<bool, 16> referenced{};
    bool all = true;
    protocol.GetReferenceStatus(referenced, all);
    EXPECT_FALSE(all);
    EXPECT_TRUE(referenced[15]);
}

TEST(HardwareProtocolTest, BaseBehaviourOfTheOptionalOperations)
{
    ListProtocol protocol;
    ExpectOutOfRange([&] { protocol.GetExternalAxis(0); }, "external axes are not supported");
    ExpectOutOfRange([&] { protocol.GetToolAxis(0); }, "tool axes are not supported");
    ExpectOutOfRange([&] { protocol.GetPlatformAxis(0); }, "platform axes are not supported");
    EXPECT_EQ(protocol.GetErrorShort(), "");
    EXPECT_FALSE(protocol.IsMotorsEnabled());
    protocol.m_SupplyVoltage = 24000;
    EXPECT_EQ(protocol.GetSupplyVoltage(), 24000.0f);
    EXPECT_TRUE(protocol.m_ReferencingMandatory.load());
    EXPECT_TRUE(protocol.IsReferenced()); // no axes at all
}

// Modules are kept up to the first position where the old and wanted identifiers differ. {0x30,
// 0x50} to {0x30, 0x40} keeps one object; {0x30, 0x50, 0x60} to {0x50} differs at once, so no
// object has to survive although 0x50 was already there.
TEST(HardwareProtocolTest, SetDIOModulesKeepsTheCommonPrefix)
{
    struct Case {
        std::vector<int> before;
        std::vector<int> wanted;
        std::size_t kept; // modules that must stay the same objects
    };
    for (Case const& c : {Case{{0x30, 0x50}, {0x30, 0x40}, 1}, Case{{0x30, 0x50}, {}, 0},
                          Case{{0x30, 0x50}, {0x30, 0x50}, 2}, Case{{}, {0x60, 0x70}, 0},
                          Case{{0x30, 0x50, 0x60}, {0x50}, 0}}) {
        ListProtocol protocol;
        for (int id : c.before) {
            protocol.AddDIOModule(CanId(id), -1);
        }
        // Copies the pointers, not the modules. Holding them keeps the old objects alive, so a
        // newly made module cannot get a removed one's address and pass the comparison by chance.
        auto const original = protocol.m_Dio;
        protocol.SetDIOModules(c.wanted);

        std::vector<int> ids;
        for (auto const& module : protocol.m_Dio) {
            ids.push_back(std::dynamic_pointer_cast<CanModule>(module)->m_CanId.Id());
        }
        EXPECT_EQ(ids, c.wanted);
        for (std::size_t k = 0; k < c.kept; ++k) {
            EXPECT_EQ(protocol.m_Dio[k], original[k]) << k;
        }
    }
}

TEST(HardwareProtocolTest, SetDIOModulesRefusesModulesWithoutIdentifiers)
{
    ListProtocol protocol;
    // Put straight into the list, because AddDIOModule would build a TestDio, which has an
    // identifier.
    protocol.m_Dio.push_back(std::make_shared<PlainDio>());
    Corvane::Test::LogCapture errors(Logging::ERROR);
    protocol.SetDIOModules({0x30});
    EXPECT_EQ(protocol.m_Dio.size(), 1U);
    EXPECT_EQ(errors.Lines(), std::vector<std::string>{"Could not change digital IO modules via SetDIOModules(): "
                                                        "message IDs are not supported by the hardware protocol"});
}

TEST(HardwareProtocolTest, ReferenceResetSkipsUnusedAndOutOfRangeSteps)
{
    std::vector<std::chrono::milliseconds> slept;
    HardwareServices services;
    // With seven axes the valid indices are 0 to 6, so of these nine steps only 2, 0 and 6 count,
    // in that order. A negative or too large entry is skipped without ending the sequence.
    services.referenceSequence = [] { return std::array<int, 9>{2, -1, 7, 0, 9, -5, 6, 100, -1}; };
    services.sleep = [&](std::chrono::milliseconds ms) { slept.push_back(ms); };
    FullProtocol protocol(services);
    protocol.AddRobotAxes(6);
    protocol.m_External.push_back(std::make_shared<TestAxis>());

    Corvane::Test::LogCapture info(Logging::INFO);
    protocol.ReferenceReset();

    ASSERT_EQ(protocol.m_ReferencedAxes.size(), 3U);
    EXPECT_EQ(protocol.m_ReferencedAxes[0], protocol.m_Robot[2]);
    EXPECT_EQ(protocol.m_ReferencedAxes[1], protocol.m_Robot[0]);
    EXPECT_EQ(protocol.m_ReferencedAxes[2], protocol.m_External[0]);
    // The log counts joints from one: index 2 appears as joint 3.
    EXPECT_EQ(info.Lines(), (std::vector<std::string>{"Resetting ref status of joint 3", "Resetting ref status of joint 1",
                                                      "Resetting ref status of joint 7"}));
    // One pause for the whole reset, not one for each of the three axes.
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(20)});
    EXPECT_EQ(protocol.m_Calls, std::vector<std::string>{"ResetError"});
}

TEST(HardwareProtocolTest, ReferencedLooksAtRobotAndExternalAxesOnly)
{
    FullProtocol protocol;
    protocol.AddRobotAxes(2);
    protocol.m_External.push_back(std::make_shared<TestAxis>());
    protocol.m_Tool.push_back(std::make_shared<TestAxis>());
    protocol.m_Platform.push_back(std::make_shared<TestAxis>());
    for (auto const& axis : {protocol.m_Robot[0], protocol.m_Robot[1], protocol.m_External[0]}) {
        axis->m_Referenced = true;
    }
    EXPECT_TRUE(protocol.IsReferenced()); // tool and platform not referenced
    EXPECT_FALSE(protocol.IsReferencing());
    // A platform axis counts for IsReferencing, although IsReferenced ignored it above.
    protocol.m_Platform[0]->m_Referencing = true;
    EXPECT_TRUE(protocol.IsReferencing());

    protocol.m_External[0]->m_Referenced = false;
    EXPECT_FALSE(protocol.IsReferenced());
    std::array<bool, 16> perAxis;
    // Filled with true so that a written false (entry 2) can be told from an entry left alone
    // (entry 3).
    perAxis.fill(true);
    bool all = true;
    protocol.GetReferenceStatus(perAxis, all);
    EXPECT_FALSE(all);
    EXPECT_TRUE(perAxis[0]);
    EXPECT_TRUE(perAxis[1]);
    EXPECT_FALSE(perAxis[2]);
    EXPECT_TRUE(perAxis[3]); // past the robot and external axes: untouched
}

TEST(HardwareProtocolTest, TheBusFollowsTheOperationStateOfTheServices)
{
    int mode = 0;
    HardwareServices services;
    // Captures mode by reference, so assigning it later changes what the protocol reads without
    // building a new one.
    services.operationMode = [&] { return mode; };
    auto bus = std::make_shared<CANInterfaceSimulation>();
    ListProtocol protocol(services, bus);
    int bridged = 0;
    bus->m_BridgeCallback = [&](CanMessage const&) { return ++bridged > 0; };
    ASSERT_TRUE(bus->Connect());
    std::uint8_t const bytes[8] = {};
    bus->Deliver(CanMessage(CanId(0x11), 1, bytes, bus->Now()));
    // The same message is delivered again, but in mode 2 it must not reach the callback, so the
    // count stays at 1.
    mode = 2;
    bus->Deliver(CanMessage(CanId(0x11), 1, bytes, bus->Now()));
    EXPECT_EQ(bridged, 1);
}

} // namespace
