/*
 * Publishes the robot state as fixed-size records that other threads copy out, whole or in part.
 * The three strings go to a buffer of their own, written only when one of them changes, and each
 * record carries the sequence number of the texts that belong to it. Readers take a record first
 * and then its texts by that number; if the texts are gone, they start again or report failure.
 * Publish works on m_Scratch and m_LastTexts without a lock, so calls to it must not overlap.
 */
#include "robotmaster/PublishedRobotState.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

namespace Corvane {

namespace {

template <typename Field> void CopyField(Field& to, Field const& from)
{
    // Fields are copied as raw bytes, which is valid only for trivially copyable types; a string
    // added to the field list fails to compile here.
    static_assert(std::is_trivially_copyable_v<Field>);
    std::memcpy(&to, &from, sizeof(Field));
}

template <std::size_t ROOM> void CopyText(char (&to)[ROOM], std::string const& from)
{
    // One byte is kept for the terminator: with a ROOM of 8, a text of ten characters is cut to
    // its first seven and the zero goes to index 7.
    std::size_t const length = std::min(from.size(), ROOM - 1);
    std::memcpy(to, from.data(), length);
    to[length] = '\0';
}

// Whether `text` holds `from` as CopyText would put it there.
template <std::size_t ROOM> bool SameText(char const (&text)[ROOM], std::string const& from)
{
    std::size_t const length = std::min(from.size(), ROOM - 1);
    // The terminator check catches a shorter new text: with "abc" stored and "ab" asked for,
    // text[2] is 'c', so they differ. Texts that differ only beyond the room count as the same.
    return text[length] == '\0' && std::memcmp(text, from.data(), length) == 0;
}

} // namespace

// Every field but the texts, in both directions.
#define CORVANE_PUBLISHED_FIELDS(X)                                                                                    \
    X(tcp) X(A) X(B) X(C) X(jointSetPoints) X(jointPositions) X(jointSetPointVelocities) X(programVelocities)          \
        X(gripperValues) X(toolPositions) X(platformSetPoints) X(platformPositions) X(errorCodes)                       \
            X(boardTemperatures) X(motorTemperatures) X(digitalInputs) X(digitalOutputs) X(globalSignals)              \
                X(cartSpeed) X(override) X(kinematicState) X(supplyVoltage) X(currentTotal) X(currents) X(eStop)      \
                    X(cpuTemperature) X(allReferenced) X(referenced) X(programCommand) X(programCommandCount)          \
                        X(programRunState) X(motionMode) X(operationModesActive) X(operationMode)          \
                            X(robotAxisCount) X(externalAxisCount)

PublishedRobotState::PublishedRobotState() : m_Scratch(), m_LastTexts()
{
    // offsetof is dependable for standard-layout types, and the partial reads below rely on it.
    static_assert(std::is_standard_layout_v<Record>, "parts are read by their offsets");
    // The first state publishes its texts whatever they are.
    m_LastTexts.errorText[0] = '\x01';
    // Gives readers a complete record, with texts, from construction on.
    Publish(DataTypes::RobotState{});
}

void PublishedRobotState::ToRecord(DataTypes::RobotState const& state, Record& record)
{
#define CORVANE_TO_RECORD(field) CopyField(record.field, state.field);
    CORVANE_PUBLISHED_FIELDS(CORVANE_TO_RECORD)
#undef CORVANE_TO_RECORD
}

void PublishedRobotState::FromRecord(Record const& record, DataTypes::RobotState& state)
{
#define CORVANE_FROM_RECORD(field) CopyField(state.field, record.field);
    CORVANE_PUBLISHED_FIELDS(CORVANE_FROM_RECORD)
#undef CORVANE_FROM_RECORD
}

#undef CORVANE_PUBLISHED_FIELDS

void PublishedRobotState::Publish(DataTypes::RobotState const& state, RobotStatus const& status)
{
    // The texts first: a reader that finds the record finds its texts.
    m_Scratch.texts = PublishTexts(state);
    ToRecord(state, m_Scratch);
    m_Scratch.status = status;
    // Ordered before the count by the buffer's release.
    m_PublishedAt.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    m_Buffer.Publish(m_Scratch);
    m_PublishedBytes += sizeof(Record);
}

void PublishedRobotState::Publish(DataTypes::RobotState const& state)
{
    // Keeps the status published last, since this overload brings only a new state.
    RobotStatus const status = m_Scratch.status;
    Publish(state, status);
}

std::uint64_t PublishedRobotState::PublishTexts(DataTypes::RobotState const& state)
{
    // Unchanged texts are not written again; the new record then refers to the same text sequence
    // as the one before it. For example, a thousand states with the same error text and program
    // file share one entry.
    if (SameText(m_LastTexts.errorText, state.errorText) && SameText(m_LastTexts.lastErrorText, state.lastErrorText) &&
        SameText(m_LastTexts.programFile, state.programFile)) {
        return m_Texts.Sequence();
    }
    CopyText(m_LastTexts.errorText, state.errorText);
    CopyText(m_LastTexts.lastErrorText, state.lastErrorText);
    CopyText(m_LastTexts.programFile, state.programFile);
    m_Texts.Publish(m_LastTexts);
    m_PublishedBytes += sizeof(Texts);
    return m_Texts.Sequence();
}

bool PublishedRobotState::ReadTexts(Record const& record, DataTypes::RobotState& state) const
{
    Texts texts;
    // Fails when the texts with this number are no longer kept. state has not been touched by
    // then, so a caller may retry or give up with its old strings intact.
    if (!m_Texts.ReadAt(record.texts, texts)) {
        return false;
    }
    // A copy the writer overlapped is discarded whole, so the texts end
    // in their rooms; the last byte is made sure all the same.
    texts.errorText[ERROR_TEXT_ROOM - 1] = '\0';
    texts.lastErrorText[ERROR_TEXT_ROOM - 1] = '\0';
    texts.programFile[FILE_NAME_ROOM - 1] = '\0';
    state.errorText.assign(texts.errorText);
    state.lastErrorText.assign(texts.lastErrorText);
    state.programFile.assign(texts.programFile);
    return true;
}

void PublishedRobotState::Read(DataTypes::RobotState& out) const
{
    RobotStatus status;
    Read(out, status);
}

std::uint64_t PublishedRobotState::Read(DataTypes::RobotState& out, RobotStatus& status) const
{
    // The texts of the latest record are gone only when the publisher
    // changed them more than HISTORY times since; the record is then no
    // longer the latest either.
    Record record;
    std::uint64_t publication = 0;
    do {
        // Each retry takes the latest record anew, because the texts of the old one will not come
        // back. Fields and status are copied out only after the texts were found, so all of them
        // stem from one publication.
        publication = m_Buffer.Read(record);
    } while (!ReadTexts(record, out));
    FromRecord(record, out);
    status = record.status;
    return publication;
}

bool PublishedRobotState::ReadAt(std::uint64_t publication, DataTypes::RobotState& out) const
{
    RobotStatus status;
    return ReadAt(publication, out, status);
}

bool PublishedRobotState::ReadAt(std::uint64_t publication, DataTypes::RobotState& out, RobotStatus& status) const
{
    Record record;
    // Both the record and its texts must still be there. Unlike Read, this does not move on to a
    // newer record, as the caller asked for this one; on false, out and status are left as they
    // were.
    if (!m_Buffer.ReadAt(publication, record) || !ReadTexts(record, out)) {
        return false;
    }
    FromRecord(record, out);
    status = record.status;
    return true;
}

std::uint64_t PublishedRobotState::ReadStatus(RobotStatus& out) const
{
    // Copies only the status bytes out of the latest record, sparing the caller the state and the
    // texts.
    return m_Buffer.ReadBytes(offsetof(Record, status), sizeof(out), &out);
}

void PublishedRobotState::ReadTemperatures(bool board, float (&out)[DataTypes::RobotState::MODULE_COUNT]) const
{
    // The size comes from the caller's array, so both temperature fields must hold MODULE_COUNT
    // values of its element type.
    m_Buffer.ReadBytes(board ? offsetof(Record, boardTemperatures) : offsetof(Record, motorTemperatures), sizeof(out),
                       out);
}

std::string PublishedRobotState::ErrorText() const
{
    Record record;
    DataTypes::RobotState state;
    do {
        // Only the texts number of record is filled, which is the one member ReadTexts looks at.
        // It is read again on each turn, as in Read.
        m_Buffer.ReadBytes(offsetof(Record, texts), sizeof(record.texts), &record.texts);
    } while (!ReadTexts(record, state));
    return state.errorText;
}

bool PublishedRobotState::WaitForNewer(std::uint64_t seen, std::chrono::nanoseconds timeout) const
{
    using Clock = std::chrono::steady_clock;
    // The cap of 24 hours keeps a huge timeout, such as nanoseconds::max(), from overflowing the
    // sum with the present time.
    Clock::time_point const end = Clock::now() + std::min<std::chrono::nanoseconds>(timeout, std::chrono::hours(24));
    // The count is checked before the time, so a newer publication gives true even with a zero or
    // negative timeout.
    while (m_Buffer.Sequence() <= seen) {
        Clock::duration const left = end - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        // The wait polls, so a new state may be noticed up to about WAIT_POLL late; the last sleep
        // is shortened to the time left.
        std::this_thread::sleep_for(std::min<Clock::duration>(left, WAIT_POLL));
    }
    return true;
}

} // namespace Corvane
