/*
 * Drives the DEDEVAd2 protocol through its control cycle against an emulated bus and a clock that
 * the tests advance by hand. A test sets values in the robot state, runs a cycle, and compares the
 * frames sent and the values decoded from the modules' answers. Without a frame gap this happens
 * in one thread; with a gap a sender thread takes the frames, and the last two tests hold it at a
 * gate to make their order of events repeatable. Cycle counts matter throughout, because the frame
 * counter, the silence limit and the temperature reading depend on how many cycles have run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "hardware/support/DisconnectCountingBus.h"
#include "hardware/support/ModuleProtocolFixture.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace Corvane::Test;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

class ModuleProtocolCycleTest : public ModuleProtocolFixture {
protected:
    std::shared_ptr<AxisModuleCanV2> Robot(unsigned i) { return m_Protocol->GetLists()->m_RobotAxes.at(i); }

    // An external axis at 0x90 in the given mode, answering.
    std::shared_ptr<AxisModuleCanV2> AddExternal(ExternalAxis::JointMode mode, double gearScale, double velMax)
    {
        // The axis is returned from place 0 of the list, so this helper works only while no other
        // external axis has been added. Joining the emulator is what makes the axis answer;
        // registering it with the protocol alone would leave it silent.
        ExternalAxis record;
        record.Id = CanId(0x90);
        record.MotionMode = mode;
        record.GearScale = gearScale;
        record.VelMax = velMax;
        m_Protocol->AddExternalJoint(record, -1);
        m_Emulator.AddAxis(0x90);
        return m_Protocol->GetLists()->m_ExternalAxes.at(0);
    }
};

namespace {

TEST_F(ModuleProtocolCycleTest, PositionFramesCarryIncrementsSaturatedAndTheCycleCounter)
{
    SetUpRobot(1); // joint at 0x10: GearScale 100, GearZero 1000; one cycle ran (counter 1)
    struct Row {
        float setPoint;
        Bytes increments;
    };
    // The set-point becomes 1000 + 100 x value and is sent as four bytes, highest first, in two's
    // complement. 1.5 gives 1150 = 0x047E, and -10.5 gives -50 = 0xFFFFFFCE. 3.0e7 would give
    // about 3.0e9, above 2147483647, so the largest 32-bit value is sent instead of a wrapped one
    // that would reverse the direction.
    std::vector<Row> const rows = {
        {1.5f, {0x00, 0x00, 0x04, 0x7E}},   // 1000 + 150
        {-10.0f, {0x00, 0x00, 0x00, 0x00}}, // 1000 - 1000
        {-10.5f, {0xFF, 0xFF, 0xFF, 0xCE}}, // -50
        {3.0e7f, {0x7F, 0xFF, 0xFF, 0xFF}}, // beyond the 32-bit range
        {-3.0e7f, {0x80, 0x00, 0x00, 0x00}},
    };
    // Follows the protocol's own counter, which stands at 1 after the cycle run by the setup; the
    // first row is therefore sent with 2.
    std::uint8_t counter = 1;
    for (auto const& row : rows) {
        m_State.jointSetPoints[0] = row.setPoint;
        Cycle();
        ++counter;
        auto const frames = FramesTo(0x10);
        ASSERT_EQ(frames.size(), 1u);
        Bytes expected = {0x14, 128};
        expected.insert(expected.end(), row.increments.begin(), row.increments.end());
        expected.push_back(counter);
        expected.push_back(0);
        EXPECT_EQ(Payload(frames[0]), expected) << row.setPoint;
    }

    // The counter runs 0..254.
    while (counter != 254) {
        // After 254 the next frame carries 0, so the value 255 is never sent as a counter.
        Cycle();
        ++counter;
    }
    // Drops the frames gathered in the loop, so that the first frame found below is the one after
    // the wrap.
    m_Emulator.TakeFrames();
    Cycle();
    EXPECT_EQ(FramesTo(0x10).at(0).m_Data[6], 0);
}

TEST_F(ModuleProtocolCycleTest, VelocityAndTorqueFrames)
{
    SetUpRobot(1);
    auto const axis = AddExternal(ExternalAxis::JointMode::Velocity, 1000.0, 100.0);
    struct Row {
        float velocity;
        float override;
        double target;
        std::int16_t sent;
    };
    // The velocity is limited to the maximum of 100 first and then scaled by the override: 120 at
    // 50 % gives 50, whereas the other order would give 60. The result times the gear scale of
    // 1000 is saturated to 16 bits, so 50000 is sent as 32767 and -40000 as -32768.
    std::vector<Row> const rows = {
        {30.0f, 100.0f, 30.0, 30000},    {120.0f, 50.0f, 50.0, 32767},    // limited to the maximum, then saturated
        {-20.0f, 100.0f, -20.0, -20000}, {-40.0f, 100.0f, -40.0, -32768}, // saturated, not wrapped
        {0.5f, 100.0f, 0.5, 500},
    };
    for (auto const& row : rows) {
        // External axes begin at index 6 of the state arrays even though this robot has a single
        // joint, because six places are kept for robot axes.
        m_State.jointSetPointVelocities[6] = row.velocity;
        m_State.override = row.override;
        Cycle();
        auto const frames = FramesTo(0x90);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].m_Length, 4u);
        EXPECT_EQ(frames[0].m_Data[0], 0x25);
        EXPECT_EQ(ModuleBusEmulator::BigEndian16(frames[0], 1), row.sent) << row.velocity;
        // The target is stored before the saturation, so it reads 50 although the frame could
        // carry only 32767.
        EXPECT_NEAR(axis->m_TargetVelocity.load(), row.target, 1e-6);
    }
    // An axis in velocity mode counts as referenced whatever its status says.
    EXPECT_TRUE(axis->m_Referenced.load());

    axis->m_Mode.store(AxisModule::AxisMode::ZeroTorque);
    Cycle();
    auto const torque = FramesTo(0x90);
    ASSERT_EQ(torque.size(), 1u);
    // Byte 3 is compared with itself, so its value is left open; the length and the other bytes
    // are fixed.
    EXPECT_EQ(Payload(torque[0]), (Bytes{0x16, 0, 0, torque[0].m_Data[3]}));
}

TEST_F(ModuleProtocolCycleTest, OutputsReachTheFramesThatCarryThemAndNoOthersAreShownSet)
{
    SetUpRobot(4);
    m_Protocol->AddDIOModule(CanId(0x400), -1);
    m_Protocol->AddDIOModule(CanId(0x410), -1);
    m_Emulator.AddDio(0x400);
    m_Emulator.AddDio(0x410);
    std::array<bool, 64> outputs{};
    // The channels lie at the edges of each module's range. A module carries eight outputs, but
    // its neighbour starts ten channels later, so 8, 9, 18, 19 and 28 fall into gaps, and 45 and
    // 60 lie beyond the last module.
    for (int channel : {0, 7, 8, 9, 10, 17, 18, 19, 20, 27, 28, 31, 45, 60}) {
        outputs[static_cast<std::size_t>(channel)] = true;
    }
    m_Protocol->SetDigitalOutputs(outputs);
    Cycle();
    EXPECT_EQ(m_Emulator.Get(0x10).outputs, 0x81); // outputs 0 and 7
    EXPECT_EQ(m_Emulator.Get(0x20).outputs, 0x00);
    EXPECT_EQ(m_Emulator.Get(0x40).outputs, 0x81);  // outputs 10 and 17 on robot axis 3
    EXPECT_EQ(m_Emulator.Get(0x400).outputs, 0x81); // outputs 20 and 27
    // The second module starts at output 30, so output 31 is its bit 1.
    EXPECT_EQ(m_Emulator.Get(0x410).outputs, 0x02); // output 31
    auto const dio = m_Emulator.TakeFrames();
    auto const frame = std::find_if(dio.begin(), dio.end(), [](auto const& f) { return f.m_Id.Id() == 0x400; });
    ASSERT_NE(frame, dio.end());
    EXPECT_EQ(Payload(*frame), (Bytes{0x14, 0, 0, 0, 0, 0, frame->m_Data[6], 0x81}));

    // Clears, in the caller's array, the outputs that no module carries, so that a display does
    // not show them as switched on.
    m_Protocol->MaskUncarriedOutputs(outputs);
    std::vector<int> shown;
    for (int i = 0; i < 64; ++i) {
        if (outputs[static_cast<std::size_t>(i)]) {
            shown.push_back(i);
        }
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 7, 10, 17, 20, 27, 31}));

    // Inputs: module j's byte 7 bit i is input 20 + 10j + i.
    m_Emulator.With(0x400, [](auto& m) { m.inputs = 0x81; });
    m_Emulator.With(0x410, [](auto& m) { m.inputs = 0x04; });
    Cycle();
    std::array<bool, 64> inputs;
    // Starting from all true shows that channels without a module are written as false and not
    // just left alone.
    inputs.fill(true);
    m_Protocol->GetDigitalInputs(inputs);
    std::vector<int> set;
    for (int i = 0; i < 64; ++i) {
        if (inputs[static_cast<std::size_t>(i)]) {
            set.push_back(i);
        }
    }
    // 0x81 sets bits 0 and 7 of the module at 20, and 0x04 sets bit 2 of the module at 30, which
    // is input 32.
    EXPECT_EQ(set, (std::vector<int>{20, 27, 32}));
}

TEST_F(ModuleProtocolCycleTest, GearPlayOffsetRampsWithTheDirectionAndItsHysteresis)
{
    SetUpRobot(1);
    auto const axis = Robot(0);
    axis->m_GearPlay = 0.5f;
    axis->m_GearPlayInc = 0.1f;
    std::string text, code;
    m_Protocol->GetError(text, code); // no error: the offset is applied from now on
    ASSERT_EQ(code, "NoError");

    struct Row {
        float setPoint;
        double offset;
    };
    // The offset moves by 0.1 per cycle, however far the set-point moved, and stays between 0 and
    // the play of 0.5. A reversal counts only when it exceeds 0.01: after 6.0, 5.995 is still
    // rising and the offset stays at 0.5, while 5.98 is falling and lowers it to 0.4. A cycle
    // inside the band continues the old direction, so 5.005 still takes the offset from 0.2 to
    // 0.1.
    std::vector<Row> const rows = {
        {1.0f, 0.1},   {2.0f, 0.2}, {3.0f, 0.3}, {4.0f, 0.4}, {5.0f, 0.5}, {6.0f, 0.5}, // rising
        {5.995f, 0.5},                                                                  // within 0.01: still up
        {5.98f, 0.4},  {5.5f, 0.3}, {5.0f, 0.2},                                        // falling
        {5.005f, 0.1},                                                                  // within 0.01: still down
        {5.5f, 0.2},                                                                    // up again
    };
    for (auto const& row : rows) {
        m_State.jointSetPoints[0] = row.setPoint;
        Cycle();
        // Undoes 1000 + 100 x value. One increment is worth 0.01, so the tolerance of 0.011 below
        // allows for the fraction lost in whole increments.
        double const sent = (m_Emulator.Get(0x10).position - 1000) / 100.0;
        EXPECT_NEAR(sent, row.setPoint + row.offset, 0.011) << row.setPoint;
        EXPECT_NEAR(axis->m_GearPlayOffset, row.offset, 1e-5) << row.setPoint;
    }

    // A play of 0.05 or less is no play.
    axis->m_GearPlay = 0.03f;
    // The offset left by the ramp has to be cleared by hand; otherwise the exact 1700 = 1000 + 100
    // x 7.0 would not show that the small play is ignored.
    axis->m_GearPlayOffset = 0.0f;
    m_State.jointSetPoints[0] = 7.0f;
    Cycle();
    EXPECT_EQ(m_Emulator.Get(0x10).position, 1700);
}

TEST_F(ModuleProtocolCycleTest, ASetPointThatIsNotANumberResendsTheLastPositionWithGearPlayUntouched)
{
    SetUpRobot(1);
    auto const axis = Robot(0);
    axis->m_GearPlay = 0.5f;
    axis->m_GearPlayInc = 0.1f;
    std::string text, code;
    m_Protocol->GetError(text, code); // the offset is applied
    ASSERT_EQ(code, "NoError");
    for (float const bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        // A valid cycle before each bad value gives a known position to repeat, so the three cases
        // do not depend on each other.
        m_State.jointSetPoints[0] = 2.0f;
        Cycle();
        std::int32_t const last = m_Emulator.Get(0x10).position;
        float const offset = axis->m_GearPlayOffset;
        float const turn = axis->m_GearPlayTurnPoint;

        m_State.jointSetPoints[0] = bad;
        // Two bad cycles in a row, since the repeated position must hold and the gear play ramp
        // must not advance however often this happens.
        Cycle();
        Cycle();
        EXPECT_EQ(m_Emulator.Get(0x10).position, last) << bad;
        EXPECT_EQ(axis->m_GearPlayOffset, offset) << bad;
        EXPECT_EQ(axis->m_GearPlayTurnPoint, turn) << bad;
    }
}

TEST_F(ModuleProtocolCycleTest, AnswersAreDecodedAndAgeOutAfterTwoSeconds)
{
    SetUpRobot(2);
    m_Clock.Advance(5s); // answers stamped up to 2 s back still come after the connect
    m_Emulator.With(0x10, [](auto& m) {
        m.current = 0x0105;
        m.referenced = true;
        m.aligned = true;
        m.answerAge = 1900ms;
    });
    m_State.jointSetPoints[0] = 1.5f;
    Cycle();
    auto const axis = Robot(0);
    EXPECT_EQ(axis->m_ErrorCode.load(), 0u);
    EXPECT_DOUBLE_EQ(axis->m_ActualPosition.load(), 1.5);
    // 0x0105 is 261, read here as a 16-bit value from both current bytes: 2 x 261 - 1 = 521.
    EXPECT_DOUBLE_EQ(axis->m_Current.load(), 2.0 * 261 - 1.0); // CurrentScale 2, CurrentZero -1
    EXPECT_TRUE(axis->m_Referenced.load());
    EXPECT_TRUE(axis->m_Aligned.load());
    EXPECT_TRUE(axis->m_Ready.load());
    EXPECT_EQ(axis->m_InputBits.load(), 0xD0u);
    EXPECT_EQ(axis->ErrorText(), "no error");

    // Once byte 5 carried status, the current is byte 6 alone.
    m_Emulator.With(0x10, [](auto& m) { m.statusInHighByte = true; });
    Cycle();
    m_Emulator.With(0x10, [](auto& m) { m.statusInHighByte = false; });
    Cycle();
    EXPECT_DOUBLE_EQ(axis->m_Current.load(), 2.0 * 5 - 1.0);

    // Error byte, referencing lost, and a module that checks readiness.
    m_Emulator.With(0x10, [](auto& m) {
        m.errorByte = 0x11;
        m.referenced = false;
    });
    // Readiness counts only for an axis that asks for it, so the flag has to be set before the
    // cycle that reads the answer.
    Robot(1)->m_CheckReady.store(true);
    m_Emulator.With(0x20, [](auto& m) { m.ready = false; });
    Cycle();
    EXPECT_EQ(axis->m_ErrorCode.load(), 0x11u);
    EXPECT_EQ(axis->ErrorText(), " - temp - position lag");
    EXPECT_FALSE(axis->m_Referenced.load());
    EXPECT_EQ(Robot(1)->m_ErrorCode.load(), JointErrorCode::NotReady);

    // 2.0 s old: dead, the last values stay.
    m_Emulator.With(0x10, [](auto& m) { m.answerAge = 2000ms; });
    Cycle();
    EXPECT_EQ(axis->m_ErrorCode.load(), JointErrorCode::ModuleDead);
    EXPECT_DOUBLE_EQ(axis->m_ActualPosition.load(), 1.5);
    // Differs from the last measured 1.5, so the check below shows that GetJoints reports the
    // measured position, even of a dead axis, and not the set-point.
    m_State.jointSetPoints[0] = 3.0f;
    m_Protocol->GetJoints(&m_State);
    EXPECT_FLOAT_EQ(m_State.jointPositions[0], 1.5f);

    m_Protocol->Disconnect();
    // Without a connection the read fails and replaces ModuleDead with BusDead, so the error tells
    // a silent module from a closed bus.
    EXPECT_FALSE(m_Protocol->ReadAxisResponse(axis));
    EXPECT_EQ(axis->m_ErrorCode.load(), JointErrorCode::BusDead);
}

TEST_F(ModuleProtocolCycleTest, SilenceOf101CyclesClosesTheBus)
{
    SetUpRobot(2);
    m_Emulator.With(0x10, [](auto& m) { m.answering = false; });
    m_Emulator.With(0x20, [](auto& m) { m.answering = false; });
    // Answers younger than 2 s would still be accepted, and the silence would then be counted from
    // a later cycle than the first one of the loop.
    m_Clock.Advance(2100ms); // the earlier answers are stale
    // A hundred silent cycles are tolerated and the next one closes the bus, so the limit is
    // tested on both sides.
    for (int i = 0; i < 100; ++i) {
        Cycle();
    }
    EXPECT_TRUE(m_Protocol->GetConnectionStatus());
    Cycle();
    EXPECT_FALSE(m_Protocol->GetConnectionStatus());

    // No module at all: the same.
    m_Protocol = std::make_unique<HardwareProtocolDEDEVAD2>(m_Bus, 2, m_Services.Make());
    m_Protocol->Connect();
    // Clears what Connect may have sent; after it, cycles without modules must send nothing at all
    // and still count as silent.
    m_Emulator.TakeFrames();
    for (int i = 0; i < 100; ++i) {
        Cycle();
    }
    EXPECT_TRUE(m_Emulator.TakeFrames().empty());
    EXPECT_TRUE(m_Protocol->GetConnectionStatus());
    Cycle();
    EXPECT_FALSE(m_Protocol->GetConnectionStatus());
}

// The no-answer watchdog and Disconnect (which the control cycle calls in
// operation state 1) close the bus without waiting for its reader; only
// the protocol's end waits, so the reader never reaches a destroyed hook.
TEST_F(ModuleProtocolCycleTest, TheCycleClosesTheBusWithoutWaitingForItsReader)
{
    // This bus counts closings that only request the end of the reader apart from those that wait
    // for it, which an ordinary connection check could not tell apart.
    auto const bus = std::make_shared<DisconnectCountingBus>(2048, m_Clock.Function());
    auto protocol = std::make_unique<HardwareProtocolDEDEVAD2>(bus, 2, m_Services.Make());
    std::string const path = (m_Dir / "robot.xml").string();
    std::ofstream(path) << RobotIni(1); // a joint that never answers
    protocol->Init("robot", "type", path);
    protocol->Connect();
    // The 101st silent cycle is the one that closes the bus; nothing in this loop calls
    // Disconnect.
    for (int i = 0; i < 101; ++i) {
        protocol->SetJoints(m_State);
    }
    EXPECT_FALSE(bus->IsConnected());
    EXPECT_EQ(bus->m_Requested.load(), 1);

    // The protocol can connect again after its own closing, and the explicit Disconnect that
    // follows then adds the second request.
    protocol->Connect();
    ASSERT_TRUE(bus->IsConnected());
    protocol->Disconnect();
    EXPECT_FALSE(bus->IsConnected());
    EXPECT_EQ(bus->m_Requested.load(), 2);
    EXPECT_EQ(bus->m_Waiting.load(), 0);

    // Only destruction waits for the reader, exactly once, although the bus was already closed.
    protocol.reset();
    EXPECT_EQ(bus->m_Waiting.load(), 1);
}

TEST_F(ModuleProtocolCycleTest, TemperaturesMainBoardAndReferencingStatus)
{
    SetUpRobot(2); // one cycle done
    m_Emulator.SendTemperatures(0x10, 200, 100);
    m_Emulator.SendTemperatures(0x20, 200, 100, 0x13); // not a temperature frame
    m_Emulator.SendMainBoard(2400, 3500, true, false);
    for (int id : {0x10, 0x20}) {
        m_Emulator.With(id, [](auto& m) {
            m.referenced = true;
            m.aligned = true;
        });
    }
    LogCapture info(Logging::INFO);
    // The setup ran one cycle, so these 99 make 100 and the temperatures are still unread. The
    // single cycle below is the 101st, in which they are read.
    for (int i = 0; i < 99; ++i) {
        Cycle();
    }
    EXPECT_DOUBLE_EQ(Robot(0)->m_TemperatureMotor.load(), 0.0); // read every 101 cycles
    Cycle();
    // Uses the default scale and zero: -25.6 + 0.3125 x 200 = 36.9 for the motor and -25.6 +
    // 0.3125 x 100 = 5.65 for the board.
    EXPECT_FLOAT_EQ(static_cast<float>(Robot(0)->m_TemperatureMotor.load()), -25.6f + 0.3125f * 200);
    EXPECT_FLOAT_EQ(static_cast<float>(Robot(0)->m_TemperatureBoard.load()), -25.6f + 0.3125f * 100);
    // An unusable frame gives -1 once the temperatures are read, which differs from the 0 that
    // joint 0 showed before its first reading.
    EXPECT_DOUBLE_EQ(Robot(1)->m_TemperatureMotor.load(), -1.0);

    EXPECT_EQ(m_Protocol->m_SupplyVoltage.load(), 24000);
    EXPECT_EQ(m_Protocol->m_CurrentTotal.load(), 200);
    EXPECT_EQ(m_Protocol->m_EStopBits.load(), 1u);
    m_Clock.Advance(2100ms); // stale: the values stay
    Cycle();
    EXPECT_EQ(m_Protocol->m_EStopBits.load(), 1u);

    auto const lines = info.Lines();
    // Both joints stay aligned for many cycles, but the message belongs to the change and must
    // appear only once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEDEVAd2: robot is aligned now"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEDEVAd2: robot is referenced now"), 0); // it was preset
    EXPECT_TRUE(m_Protocol->m_Referenced.load());
}

TEST_F(ModuleProtocolCycleTest, CommandsSendTheirFramesToEveryModule)
{
    SetUpRobot(2);
    m_Protocol->AddDIOModule(CanId(0x400), -1);
    m_Emulator.TakeFrames();
    // Returns identifier and payload in sending order and empties the record, so each check below
    // sees only the frames of the command just given.
    auto sent = [&] {
        std::vector<std::pair<int, Bytes>> out;
        for (auto const& frame : m_Emulator.TakeFrames()) {
            out.emplace_back(frame.m_Id.Id(), Payload(frame));
        }
        return out;
    };
    using Frames = std::vector<std::pair<int, Bytes>>;

    m_Protocol->EnableMotors(false);
    EXPECT_EQ(sent(), (Frames{{0x10, {1, 0x0A}}, {0x20, {1, 0x0A}}, {0x400, {1, 0x0A}}}));
    m_Protocol->ResetError();
    EXPECT_EQ(sent(), (Frames{{0x10, {1, 0x06}}, {0x20, {1, 0x06}}, {0x400, {1, 0x06}}}));

    Cycle(); // the modules now report "motor not enabled": no referencing
    m_Emulator.TakeFrames();
    m_Protocol->ReferenceSingleJoint(Robot(0));
    EXPECT_TRUE(sent().empty());
    m_Protocol->EnableMotors(true);
    Cycle();
    m_Emulator.TakeFrames();
    m_Protocol->ReferenceSingleJoint(Robot(0));
    // The command goes out twice, and only to the chosen joint. The earlier call, made while the
    // module reported disabled motors, sent nothing.
    EXPECT_EQ(sent(), (Frames{{0x10, {1, 0x0B}}, {0x10, {1, 0x0B}}}));
    EXPECT_TRUE(Robot(0)->m_Referencing.load());

    m_Protocol->SetToZeroPos(Robot(1));
    EXPECT_EQ(sent(), (Frames{{0x20, {1, 0x08, 0x7D, 0}}, {0x20, {1, 0x08, 0x7D, 0}}}));

    // Forgets the pauses of the earlier commands, so the list checked below belongs to AlignMotors
    // alone.
    m_Services.sleeps.clear();
    m_Protocol->AlignMotors();
    // Each joint gets its frame twice before the next joint starts, and the I/O module gets none,
    // since it has no motor to align.
    EXPECT_EQ(sent(),
              (Frames{{0x10, {1, 0x0C, 0x3C, 0x96, 0x64, 0x32}},
                      {0x10, {1, 0x0C, 0x3C, 0x96, 0x64, 0x32}},
                      {0x20, {1, 0x0C, 0x3C, 0x96, 0x64, 0x32}},
                      {0x20, {1, 0x0C, 0x3C, 0x96, 0x64, 0x32}}}));
    EXPECT_EQ(m_Services.sleeps, (std::vector<std::chrono::milliseconds>{10ms, 2000ms, 10ms, 2000ms}));

    m_Protocol->RestartModules();
    auto const restart = sent();
    EXPECT_EQ(std::count(restart.begin(), restart.end(), std::pair<int, Bytes>{0x20, {1, 0xCF}}), 2);

    m_Protocol->Disconnect();
    LogCapture errors(Logging::ERROR);
    // Both commands must be refused with a log line while disconnected. That they send nothing
    // shows in the next check, where the three pings of Connect are the only frames.
    m_Protocol->RestartMotorController(0u);
    m_Protocol->SetToZeroPos(Robot(1));
    EXPECT_EQ(errors.Lines(),
              (std::vector<std::string>{"DEDEVAd2: Can not restart motor controller before connecting.",
                                        "DEDEVAd2: Could not set joint with ID 0x20 to zero: not "
                                        "connected"}));

    m_Protocol->Connect();
    auto const pings = sent();
    EXPECT_EQ(pings, (Frames{{0x10, {1, 0xCC}}, {0x20, {1, 0xCC}}, {0x400, {1, 0xCC}}}));
}

} // namespace

// With a frame gap the cycle hands its frames to the sender thread: the
// cycle never pauses, the frames keep their order and leave GapMS apart,
// and a cycle that comes while a batch still waits behind the one going
// out replaces it: the newer set-points go out, the older never do, and the
// lost exchange is counted as skipped and superseded.
TEST_F(ModuleProtocolCycleTest, WithAGapASenderThreadPacesTheFramesAndTheCycleNeverWaits)
{
    // Guards gateOpen and atGate, which the test thread and the sender thread share. A shut gate
    // holds the sender inside a gap for as long as the test needs.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateOpen = true; // shut once the pings of Connect are out
    bool atGate = false;
    std::atomic<int> pausesOnTheCycleThread{0};
    auto const cycleThread = std::this_thread::get_id();
    HardwareServices services = m_Services.Make();
    // Takes the place of the real pause. It counts calls made by the cycle's own thread, blocks
    // while the gate is shut, and then moves the clock to the requested time, so that the
    // timestamps of the frames show the gaps without real waiting.
    services.sleepUntil = [&](std::chrono::steady_clock::time_point until) {
        if (std::this_thread::get_id() == cycleThread) {
            ++pausesOnTheCycleThread;
        }
        std::unique_lock<std::mutex> lock(gateLock);
        atGate = !gateOpen;
        gateChanged.notify_all();
        // The time limit keeps a failing test from hanging with the sender blocked; in a passing
        // run the gate opens long before.
        gateChanged.wait_for(lock, 10s, [&] { return gateOpen; });
        atGate = false;
        if (until > m_Clock.Now()) {
            m_Clock.Advance(until - m_Clock.Now());
        }
    };
    m_Protocol = std::make_unique<HardwareProtocolDEDEVAD2>(m_Bus, 2, services);
    InitWith(RobotIni(6, "3.0"));
    for (int n = 0; n < 6; ++n) {
        m_Emulator.AddAxis(16 * (n + 1));
    }
    m_Protocol->Connect();
    // The pings of Connect also pass through the sender. They must be out before the gate shuts,
    // or the sender would be held in a gap between pings instead of in the first batch.
    ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
    {
        std::lock_guard<std::mutex> const lock(gateLock);
        gateOpen = false;
    }
    m_Emulator.TakeFrames();
    auto const start = m_Clock.Now();

    m_State.jointSetPoints[0] = 1.0f;
    Cycle(); // returns while the sender waits in its first gap
    {
        std::unique_lock<std::mutex> lock(gateLock);
        // Until the sender is known to be inside the first batch, a further cycle might find that
        // batch still waiting and replace it, and the counts below would differ from run to run.
        ASSERT_TRUE(gateChanged.wait_for(lock, 10s, [&] { return atGate; }));
    }
    m_State.jointSetPoints[0] = 2.0f;
    Cycle(); // the first batch is still going: this one waits behind it
    m_State.jointSetPoints[0] = 3.0f;
    Cycle(); // a batch still waits: this one replaces it
    EXPECT_EQ(m_Protocol->SkippedExchanges(), 1u);
    {
        std::lock_guard<std::mutex> const lock(gateLock);
        gateOpen = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));

    EXPECT_EQ(pausesOnTheCycleThread.load(), 0);
    auto const frames = m_Emulator.TakeFrames();
    // Two batches of six frames; three would make 18. The second cycle's batch is the one that was
    // replaced.
    ASSERT_EQ(frames.size(), 12u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].m_Id.Id(), static_cast<int>(16 * (i % 6 + 1)));
        // The spacing also holds across the two batches: frame 6 opens the second batch 18 ms
        // after the start, just 3 ms behind frame 5.
        EXPECT_EQ(frames[i].m_Timestamp - start, std::chrono::microseconds(3000 * static_cast<int>(i)));
        EXPECT_EQ(frames[i].m_Data[6], i < 6 ? 1 : 3) << "the cycle counter of the first and the third cycle";
    }
    // Byte 5 is the lowest byte of the position: 1100 = 0x044C here and 1300 = 0x0514 in the later
    // batch.
    EXPECT_EQ(frames[0].m_Data[5], 0x4C) << "1000 + 100 x 1.0, the first cycle's set-point";
    EXPECT_EQ(frames[6].m_Data[5], 0x14) << "1000 + 100 x 3.0, the third cycle's set-point";
    std::string const statistics = m_Protocol->ExchangeStatisticsText();
    EXPECT_NE(statistics.find(", superseded 1,"), std::string::npos) << statistics;

    // The next cycle goes out again, with the next counter.
    Cycle();
    ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
    auto const next = m_Emulator.TakeFrames();
    ASSERT_EQ(next.size(), 6u);
    EXPECT_EQ(next[0].m_Data[6], 4);
    // Twelve frames at 3 ms each: the gap after the last frame is kept as well, so the new batch
    // starts at 36 ms and not at once.
    EXPECT_EQ(next[0].m_Timestamp - start, 36ms);
}

// A cycle that finds a batch still waiting behind the one going out replaces
// it, so that exchange never reaches the modules; the cycle still reads the
// modules' answers; each such exchange is counted, and five in a row are a
// communication error (logged once) until a reset.
TEST_F(ModuleProtocolCycleTest, ACycleThatCannotSendStillReadsAnswersAndSkipsInARowAreAnError)
{
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateOpen = true;
    bool atGate = false;
    HardwareServices services = m_Services.Make();
    // The same gate as in the previous test, without counting which thread pauses.
    services.sleepUntil = [&](std::chrono::steady_clock::time_point until) {
        std::unique_lock<std::mutex> lock(gateLock);
        atGate = !gateOpen;
        gateChanged.notify_all();
        gateChanged.wait_for(lock, 10s, [&] { return gateOpen; });
        atGate = false;
        if (until > m_Clock.Now()) {
            m_Clock.Advance(until - m_Clock.Now());
        }
    };
    auto const openGate = [&](bool open) {
        {
            std::lock_guard<std::mutex> const lock(gateLock);
            gateOpen = open;
        }
        gateChanged.notify_all();
    };
    m_Protocol = std::make_unique<HardwareProtocolDEDEVAD2>(m_Bus, 2, services);
    InitWith(RobotIni(2, "3.0"));
    m_Emulator.AddAxis(0x10);
    m_Emulator.AddAxis(0x20);
    m_Protocol->Connect();
    m_Protocol->EnableMotors(true);
    ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
    Cycle();
    ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
    openGate(false);
    // With this cycle one batch is going out, and with the next one a second is waiting. Both
    // places are then taken, and only from the third cycle on is an exchange lost.
    Cycle(); // its batch waits in the sender's first gap
    {
        std::unique_lock<std::mutex> lock(gateLock);
        ASSERT_TRUE(gateChanged.wait_for(lock, 10s, [&] { return atGate; }));
    }
    Cycle(); // its batch waits behind that one
    EXPECT_EQ(m_Protocol->SkippedExchanges(), 0u);

    LogCapture errors(Logging::ERROR);
    // Runs one cycle beyond the limit of five, so that the single log line expected below also
    // shows that the sixth skip does not report again.
    for (int skipped = 1; skipped <= HardwareProtocolDEDEVAD2::SKIPPED_IN_ROW_LIMIT + 1; ++skipped) {
        // Decodes to the number of the skip, since (1000 + 100 x n - 1000) / 100 = n, so an old
        // answer cannot pass for the new one.
        m_Emulator.With(0x20, [&](auto& m) { m.position = 1000 + 100 * skipped; });
        // The answer has to be sent by hand: while the sender is held, no frame reaches the module
        // that it could reply to.
        ASSERT_TRUE(m_Emulator.SendAnswer(0x20));
        Cycle();
        EXPECT_EQ(m_Protocol->SkippedExchanges(), static_cast<std::uint64_t>(skipped));
        EXPECT_DOUBLE_EQ(Robot(1)->m_ActualPosition.load(), skipped)
            << "the answer is read in a cycle that does not send";
    }
    EXPECT_EQ(errors.Lines(),
              std::vector<std::string>{"DEDEVAd2: 5 exchanges in a row did not reach the modules (GapMS 3.00, 2 "
                                       "frames per cycle)"});
    openGate(true);
    ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
    std::string code;
    // Several complete exchanges in a row must not clear the error; only ResetError does, at the
    // end.
    for (int i = 0; i < 6; ++i) {
        Cycle(); // the exchange goes out again, but the stall stays latched
        ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
        code = m_Protocol->GetErrorShort();
    }
    EXPECT_EQ(code, "_COM");

    // Later stalls, the error still latched, are counted and reported
    // again: at most one line per STALL_LOG_INTERVAL, with the stalls since
    // the last line. Each cycle 4 ms apart.
    auto const cycle = [&] {
        Cycle();
        m_Clock.Advance(4ms);
    };
    // Builds exactly one stall: one batch held in the gap, one waiting behind it, then five cycles
    // that each replace the waiting one. The gate then opens and a complete exchange ends the row,
    // so that the next call counts from the beginning.
    auto const stall = [&] {
        openGate(false);
        cycle();
        {
            std::unique_lock<std::mutex> lock(gateLock);
            ASSERT_TRUE(gateChanged.wait_for(lock, 10s, [&] { return atGate; }));
        }
        cycle();
        for (int i = 0; i < HardwareProtocolDEDEVAD2::SKIPPED_IN_ROW_LIMIT; ++i) {
            cycle();
        }
        openGate(true);
        ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
        cycle();
        ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
    };
    stall();
    EXPECT_EQ(errors.Lines().size(), 1u) << "within the interval: counted only";
    // Moves the clock past the interval, so the next stall may be logged. Its line also covers the
    // stall that was only counted, hence 2 times.
    m_Clock.Advance(HardwareProtocolDEDEVAD2::STALL_LOG_INTERVAL);
    stall();
    ASSERT_EQ(errors.Lines().size(), 2u);
    EXPECT_EQ(errors.Lines()[1], "DEDEVAd2: 5 exchanges in a row did not reach the modules (GapMS 3.00, 2 frames per "
                                 "cycle), 2 times since the last report");
    std::string const statistics = m_Protocol->ExchangeStatisticsText();
    // The statistics count every stall, logged or not: the one from the first loop and the two
    // made by the helper.
    EXPECT_NE(statistics.find(", stalls 3,"), std::string::npos) << statistics;
    m_Protocol->ResetError();
    m_Protocol->EnableMotors(true); // a reset leaves the modules disabled
    ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
    Cycle();
    ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
    EXPECT_EQ(m_Protocol->GetErrorShort(), "NoError");
}

} // namespace
