/*
 * Derives from the cycle's working state what others read: position-log records, hardware
 * readings, the tool's speed and statistics over windows of cycles. Speed and statistics compare
 * with values kept from an earlier call. StepStatistics judges the error text in state, which
 * StepHardwareValues fills, and turns the time summed through AddBusyTime into a load.
 */
#include "robotmaster/StatePublisher.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "robotmaster/ErrorTextJudge.h"

namespace Corvane {

void StatePublisher::StepPositionLog(PositionLogInputs const& in, DataTypes::RobotState const& state,
                                     CycleWriter& writer)
{
    if (!in.logging) {
        // A refused close keeps the session number, so the next cycle tries again.
        if (m_PositionLogSession != 0 && writer.ClosePositionLog()) {
            m_PositionLogSession = 0;
        }
        return;
    }
    // A new request number while a log is open goes straight to OpenPositionLog, with no close
    // before it.
    if (m_PositionLogSession != in.request) {
        if (!writer.OpenPositionLog()) {
            return; // the writer is behind; the next cycle opens
        }
        m_PositionLogSession = in.request;
        m_PositionLogStartTime = in.t0;
    }
    auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(in.t0 - m_PositionLogStartTime).count();
    CycleWriter::PositionRecord record{};
    record[0] = static_cast<double>(micros) * 1e-6;
    record[1] = state.tcp(0, 3);
    record[2] = state.tcp(1, 3);
    record[3] = state.tcp(2, 3);
    record[4] = state.A;
    record[5] = state.B;
    record[6] = state.C;
    // Set point and position alternate: joint 0 fills slots 7 and 8, joint 5 slots 17 and 18.
    for (std::size_t j = 0; j < 6; ++j) {
        record[7 + 2 * j] = state.jointSetPoints[j];
        record[8 + 2 * j] = state.jointPositions[j];
    }
    writer.PushPosition(record);
}

void StatePublisher::StepHardwareValues(DataTypes::RobotState& state, Hardware::HardwareProtocol& protocol,
                                        EStopInput const& eStop)
{
    protocol.CopyErrorShort(state.errorText);
    eStop.AddRMErrorCodes(state.errorText);
    state.supplyVoltage = protocol.m_SupplyVoltage;
    state.currentTotal = protocol.m_CurrentTotal;
    state.eStop = protocol.m_EStopBits;
    Hardware::HardwareProtocol::ErrorCodes codes{};
    protocol.GetErrorCodes(codes);
    std::copy(codes.begin(), codes.end(), state.errorCodes);
    std::array<float, 16> board{};
    std::array<float, 16> motor{};
    protocol.GetTemperatures(board, motor);
    std::copy(board.begin(), board.end(), state.boardTemperatures);
    std::copy(motor.begin(), motor.end(), state.motorTemperatures);
    std::array<int, 16> currents{};
    protocol.GetCurrents(currents);
    std::copy(currents.begin(), currents.end(), state.currents);
    std::array<bool, 16> referenced{};
    // Seeded from state, so that any flag GetReferenceStatus leaves unwritten keeps its former
    // value.
    std::copy_n(state.referenced, 16, referenced.begin());
    bool all = state.allReferenced;
    protocol.GetReferenceStatus(referenced, all);
    std::copy(referenced.begin(), referenced.end(), state.referenced);
    state.allReferenced = all;
}

void StatePublisher::StepCartesianSpeed(DataTypes::RobotState& state, int cycleTimeMS)
{
    float const position[3] = {state.tcp(0, 3), state.tcp(1, 3), state.tcp(2, 3)};
    float const dx = position[0] - m_LastTcpPosition[0];
    float const dy = position[1] - m_LastTcpPosition[1];
    float const dz = position[2] - m_LastTcpPosition[2];
    // The distance of one cycle scaled to a second: a move of 2 in a 10 ms cycle gives 200. The
    // cycle time must not be 0.
    state.cartSpeed = std::sqrt(dx * dx + dy * dy + dz * dz) * 1000.0F / static_cast<float>(cycleTimeMS);
    std::copy_n(position, 3, m_LastTcpPosition);
}

StatePublisher::Statistics StatePublisher::StepStatistics(StatisticsInputs const& in, DataTypes::RobotState& state,
                                                          CycleWriter& writer, SystemCounters& counters)
{
    Statistics result;
    // Calls 1 to 49 return here with windowClosed false; the 50th restarts the count and goes on.
    if (++m_StatisticsCycleCounter <= 49) {
        return result;
    }
    m_StatisticsCycleCounter = 0;
    TimePoint const now = in.clock();
    std::chrono::nanoseconds const delta = now - m_StatisticsTime;
    m_StatisticsTime = now;
    // The new start time is already stored, so the next gap is measured from now even when this
    // one is rejected.
    if (delta > std::chrono::nanoseconds(49'999'999'999)) {
        return result;
    }
    result.windowClosed = true;
    // 50 cycles last 50000 times cycleTimeMS microseconds: at 10 ms, 250000 busy out of 500000
    // gives a load of 0.5.
    result.load = m_BusyTimeSum / (50000.0F * static_cast<float>(in.cycleTimeMS));
    m_BusyTimeSum = 0.0F;
    // The temperature read after the previous run; the writer thread reads
    // the next one.
    state.cpuTemperature = writer.CpuTemperature();
    writer.RequestCpuTemperature();
    int const ms = static_cast<int>(delta.count() / 1'000'000);
    counters.IncreaseSystemVariables(SystemCounters::UpTimeComplete, ms);
    // While the error text forbids releasing the brake, only the complete up time grows, and the
    // direction tracker gets no sample.
    if (!ErrorTextJudge::AllowsBrakeRelease(state.errorText)) {
        return result;
    }
    counters.IncreaseSystemVariables(SystemCounters::UpTimeEnabled, ms);
    JointDirectionTracker::Result const sample = m_DirectionTracker.Sample(state.jointSetPoints);
    for (int j = 0; j < JointDirectionTracker::JOINTS; ++j) {
        if (sample.reversed[static_cast<std::size_t>(j)]) {
            // The joint index is added to the first joint's enum value, so the joint counters must
            // stay consecutive.
            counters.IncreaseSystemVariables(
                static_cast<SystemCounters::SystemVar>(SystemCounters::JointDirChangesJ1 + j), 1);
        }
    }
    // Motion time is booked for the whole window, not just for the part of it in which the joints
    // moved.
    if (sample.moved > 0.1) {
        counters.IncreaseSystemVariables(SystemCounters::UpTimeMotion, ms);
    }
    return result;
}

} // namespace Corvane
