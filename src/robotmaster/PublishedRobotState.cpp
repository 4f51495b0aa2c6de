#include "robotmaster/PublishedRobotState.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

namespace Corvane {

namespace {

template <typename Field> void CopyField(Field& to, Field const& from)
{
    static_assert(std::is_trivially_copyable_v<Field>);
    std::memcpy(&to, &from, sizeof(Field));
}

template <std::size_t ROOM> void CopyText(char (&to)[ROOM], std::string const& from)
{
    std::size_t const length = std::min(from.size(), ROOM - 1);
    std::memcpy(to, from.data(), length);
    to[length] = '\0';
}

} // namespace

// Every field but the texts, in both directions.
#define CORVANE_PUBLISHED_FIELDS(X)                                                                                    \
    X(tcp) X(A) X(B) X(C) X(jointSetPoints) X(jointPositions) X(jointSetPointVelocities) X(programVelocities)          \
        X(gripperValues) X(toolPositions) X(platformSetPoints) X(platformPositions) X(errorCodes)                       \
            X(boardTemperatures) X(motorTemperatures) X(digitalInputs) X(digitalOutputs) X(globalSignals)              \
                X(cartSpeed) X(override) X(kinematicState) X(supplyVoltage) X(currentTotal) X(currents) X(eStop)      \
                    X(cpuTemperature) X(allReferenced) X(referenced) X(programCommand) X(programCommandCount)          \
                        X(programRunState)

PublishedRobotState::PublishedRobotState() : m_Scratch()
{
    static_assert(std::is_standard_layout_v<Record>, "parts are read by their offsets");
    Publish(DataTypes::RobotState{});
}

void PublishedRobotState::ToRecord(DataTypes::RobotState const& state, Record& record)
{
#define CORVANE_TO_RECORD(field) CopyField(record.field, state.field);
    CORVANE_PUBLISHED_FIELDS(CORVANE_TO_RECORD)
#undef CORVANE_TO_RECORD
    CopyText(record.errorText, state.errorText);
    CopyText(record.lastErrorText, state.lastErrorText);
    CopyText(record.programFile, state.programFile);
}

void PublishedRobotState::FromRecord(Record const& record, DataTypes::RobotState& state)
{
#define CORVANE_FROM_RECORD(field) CopyField(state.field, record.field);
    CORVANE_PUBLISHED_FIELDS(CORVANE_FROM_RECORD)
#undef CORVANE_FROM_RECORD
    state.errorText.assign(record.errorText);
    state.lastErrorText.assign(record.lastErrorText);
    state.programFile.assign(record.programFile);
}

#undef CORVANE_PUBLISHED_FIELDS

void PublishedRobotState::Publish(DataTypes::RobotState const& state)
{
    ToRecord(state, m_Scratch);
    m_Buffer.Publish(m_Scratch);
}

void PublishedRobotState::Read(DataTypes::RobotState& out) const
{
    Record record;
    m_Buffer.Read(record);
    FromRecord(record, out);
}

bool PublishedRobotState::ReadAt(std::uint64_t publication, DataTypes::RobotState& out) const
{
    Record record;
    if (!m_Buffer.ReadAt(publication, record)) {
        return false;
    }
    FromRecord(record, out);
    return true;
}

void PublishedRobotState::ReadGlobalSignals(bool (&out)[DataTypes::RobotState::GLOBAL_SIGNAL_COUNT]) const
{
    m_Buffer.ReadBytes(offsetof(Record, globalSignals), sizeof(out), out);
}

void PublishedRobotState::ReadTemperatures(bool board, float (&out)[DataTypes::RobotState::MODULE_COUNT]) const
{
    m_Buffer.ReadBytes(board ? offsetof(Record, boardTemperatures) : offsetof(Record, motorTemperatures), sizeof(out),
                       out);
}

std::string PublishedRobotState::ErrorText() const
{
    char text[ERROR_TEXT_ROOM];
    m_Buffer.ReadBytes(offsetof(Record, errorText), sizeof(text), text);
    text[ERROR_TEXT_ROOM - 1] = '\0';
    return text;
}

bool PublishedRobotState::WaitForNewer(std::uint64_t seen, std::chrono::nanoseconds timeout) const
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point const end = Clock::now() + std::min<std::chrono::nanoseconds>(timeout, std::chrono::hours(24));
    while (m_Buffer.Sequence() <= seen) {
        Clock::duration const left = end - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(left, WAIT_POLL));
    }
    return true;
}

} // namespace Corvane
