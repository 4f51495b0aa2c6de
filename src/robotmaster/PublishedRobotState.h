#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/PublishedBuffer.h"
#include "foundation/RobotState.h"
#include "robotmaster/RobotStatus.h"

namespace Corvane {

// The robot state the control cycle published last, for every other
// thread. Publishing takes no lock, allocates nothing and wakes nobody:
// the state goes into a buffer readers copy from (see
// Foundation::PublishedBuffer), its texts into fixed fields. A reader
// never holds up the cycle; one that waits for the next state looks at the
// publication count now and then instead of being woken.
//
// Every cycle publishes the numbers (a compact record of about a kilobyte);
// the texts (several kilobytes of room) go into a buffer of their own only
// in a cycle that changed one of them, and each record names the texts
// publication that belongs to it. A reader gets record and texts of the
// same cycle, as if they were one.
class PublishedRobotState {
public:
    // Room of the texts, the terminating NUL included; a longer text is
    // published cut to that length.
    static constexpr std::size_t ERROR_TEXT_ROOM = 1024;
    static constexpr std::size_t FILE_NAME_ROOM = 4096;
    // How often a waiter looks for a new state.
    static constexpr std::chrono::microseconds WAIT_POLL{1000};
    // The states kept besides the latest: a reader that looks once per
    // cycle may be this many cycles late and still take every state.
    static constexpr std::size_t HISTORY = 7;

    // Publishes a state of defaults: readers always find one.
    PublishedRobotState();
    PublishedRobotState(PublishedRobotState const&) = delete;
    PublishedRobotState& operator=(PublishedRobotState const&) = delete;

    // The publishing thread (the control cycle) only: the state and the
    // status of the same cycle; a state alone goes with the status
    // published last.
    void Publish(DataTypes::RobotState const& state, RobotStatus const& status);
    void Publish(DataTypes::RobotState const& state);

    // Any thread: a copy of the latest state.
    void Read(DataTypes::RobotState& out) const;
    // Any thread: the latest state and the status published with it; the
    // publication's number.
    std::uint64_t Read(DataTypes::RobotState& out, RobotStatus& status) const;
    // Any thread: a copy of state number `publication` (1 for the first);
    // false when it is not published yet or more than HISTORY newer ones
    // were.
    bool ReadAt(std::uint64_t publication, DataTypes::RobotState& out) const;
    bool ReadAt(std::uint64_t publication, DataTypes::RobotState& out, RobotStatus& status) const;
    // Any thread: the latest status alone; the publication's number.
    std::uint64_t ReadStatus(RobotStatus& out) const;
    // Parts of it, copied without the rest.
    void ReadTemperatures(bool board, float (&out)[DataTypes::RobotState::MODULE_COUNT]) const;
    std::string ErrorText() const;

    // States published so far.
    std::uint64_t Sequence() const { return m_Buffer.Sequence(); }
    // Any thread, without waiting: when the state Sequence() counted, or a
    // later one, was published (read after Sequence(); steady clock).
    std::chrono::steady_clock::time_point PublishedAt() const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_PublishedAt.load(std::memory_order_relaxed)));
    }
    // The publishing thread only: bytes written into the buffers by every
    // Publish so far (the record each time, the texts when they changed).
    std::uint64_t PublishedBytes() const { return m_PublishedBytes; }
    // Waits until more than `seen` states were published or `timeout`
    // passed; true for a new state.
    bool WaitForNewer(std::uint64_t seen, std::chrono::nanoseconds timeout) const;

private:
    struct Record {
        DataTypes::Matrix44 tcp;
        float A;
        float B;
        float C;
        float jointSetPoints[DataTypes::RobotState::JOINT_COUNT];
        float jointPositions[DataTypes::RobotState::JOINT_COUNT];
        float jointSetPointVelocities[DataTypes::RobotState::JOINT_COUNT];
        float programVelocities[DataTypes::RobotState::JOINT_COUNT];
        float gripperValues[DataTypes::RobotState::TOOL_AXIS_COUNT];
        float toolPositions[DataTypes::RobotState::TOOL_AXIS_COUNT];
        float platformSetPoints[DataTypes::RobotState::PLATFORM_AXIS_COUNT];
        float platformPositions[DataTypes::RobotState::PLATFORM_AXIS_COUNT];
        Foundation::ModuleErrorBits errorCodes[DataTypes::RobotState::MODULE_COUNT];
        float boardTemperatures[DataTypes::RobotState::MODULE_COUNT];
        float motorTemperatures[DataTypes::RobotState::MODULE_COUNT];
        bool digitalInputs[DataTypes::RobotState::DIGITAL_IO_COUNT];
        bool digitalOutputs[DataTypes::RobotState::DIGITAL_IO_COUNT];
        bool globalSignals[DataTypes::RobotState::GLOBAL_SIGNAL_COUNT];
        float cartSpeed;
        float override;
        int kinematicState;
        int supplyVoltage;
        int currentTotal;
        int currents[DataTypes::RobotState::MODULE_COUNT];
        std::uint32_t eStop;
        float cpuTemperature;
        bool allReferenced;
        bool referenced[DataTypes::RobotState::MODULE_COUNT];
        int programCommand;
        int programCommandCount;
        int programRunState;
        int motionMode;
        bool operationModesActive;
        int operationMode;
        int robotAxisCount;
        int externalAxisCount;
        RobotStatus status;
        // The publication of m_Texts that holds this state's texts.
        std::uint64_t texts;
    };
    struct Texts {
        char errorText[ERROR_TEXT_ROOM];
        char lastErrorText[ERROR_TEXT_ROOM];
        char programFile[FILE_NAME_ROOM];
    };

    static void ToRecord(DataTypes::RobotState const& state, Record& record);
    static void FromRecord(Record const& record, DataTypes::RobotState& state);
    // Publishes the texts of `state` when they differ from the last ones;
    // returns the texts publication that holds them.
    std::uint64_t PublishTexts(DataTypes::RobotState const& state);
    // The texts that belong to `record`; false when newer texts took their
    // copy meanwhile.
    bool ReadTexts(Record const& record, DataTypes::RobotState& state) const;

    // A texts publication is never more than one per record, so the texts
    // of any record still held are held too.
    Foundation::PublishedBuffer<Record, HISTORY + 1> m_Buffer;
    Foundation::PublishedBuffer<Texts, HISTORY + 1> m_Texts;
    // The publisher's own: the record is filled here, then published; the
    // texts published last, to see a change.
    Record m_Scratch;
    Texts m_LastTexts;
    std::uint64_t m_PublishedBytes = 0;
    // The time of the latest Publish, stored before its record counts.
    std::atomic<std::chrono::steady_clock::rep> m_PublishedAt{0};
};

} // namespace Corvane
