#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/PriorityInheritanceMutex.h"
#include "foundation/PublishedBuffer.h"
#include "foundation/RobotState.h"
#include "programs/MatrixDefinition.h"
#include "programs/MatrixTable.h"
#include "programs/MemoryPosition.h"
#include "programs/PartsCounters.h"
#include "programs/StoreContentType.h"
#include "programs/VariableHandle.h"
#include "programs/VariableTable.h"

namespace Corvane::Kinematic {
class RobotKinematic;
}
namespace Corvane::Test {
class VariableLockProbe;
}

namespace Corvane::Programs {

// Names of the system variables, created by the memory and always kept.
inline constexpr std::string_view SYSTEM_VARIABLE_POSITION_NAME = "#position";
inline constexpr std::string_view SYSTEM_VARIABLE_PROGRAM_RUNNING_NAME = "#programrunning";
inline constexpr std::string_view SYSTEM_VARIABLE_LOGIC_PROGRAM_RUNNING_NAME = "#logicprogramrunning";
inline constexpr std::string_view SYSTEM_VARIABLE_PARTS_GOOD = "#parts-good";
inline constexpr std::string_view SYSTEM_VARIABLE_PARTS_BAD = "#parts-bad";
inline constexpr std::string_view SYSTEM_VARIABLE_USERFRAME_A = "#userframe-a";
inline constexpr std::string_view SYSTEM_VARIABLE_USERFRAME_B = "#userframe-b";
inline constexpr std::string_view SYSTEM_VARIABLE_USERFRAME_C = "#userframe-c";
inline constexpr std::string_view SYSTEM_VARIABLE_POSITION_USERFRAME = "#position-userframe";

// Every byte passed through C tolower.
std::string ToLowerCase(std::string_view text);

// The program variables shared by the interpreters, the program commands, the
// condition parser, CRI, Modbus and the app API: named numbers and positions
// (names case-insensitive, stored in lower case, at most MAX_NAME long, kept
// in creation order), the system variables, the Modbus exchange variables
// while they are switched on, and named palletising grids.
//
// Threads:
// - One writer at a time changes the variables, and readers on any thread
//   never wait for it nor it for them. The variables live in a
//   VariableTable of CAPACITY slots made at construction: a read copies a
//   value (the words its kind uses) under its sequence counter (never a
//   torn one), a write or a creation takes no lock and allocates nothing.
// - Who the writer is: with a write hand-over (SetWriteHandOver, the robot
//   master's control cycle), every change (writes, Clear, Initialize, the
//   Modbus switch) runs through it, on the cycle or where the cycle is sure
//   not to run; the cycle's own changes then take no lock. Without one (a
//   memory on its own) the changes serialise on m_Mutex, which no reader
//   takes.
// - The robot's position: the control cycle publishes it every cycle
//   (PublishPosition) into a double buffer; a reader of "#position" takes
//   the latest publication unless "#position" was written after it.
// - The run states: the interpreters report them from any thread, often
//   holding their step lock, which the cycle may wait for. With a hand-over
//   a report never waits for the writer: it is published (m_RunStates),
//   readers take it over a value written before it, and the writer stores
//   it and tells the callback at its next change or PublishPosition.
// - The grids are few, defined by program commands: a MatrixTable of
//   fixed slots, changed by the writer as the variables are (without a
//   lock, allocating nothing, freeing nothing) and read on any thread
//   without a lock.
// - Every reported change goes to m_VariableChangedCallback, on the
//   writer's thread, during the change: it must not call back into the
//   memory. The entry it gets is the memory's own notice, filled again at
//   the next change: it must copy what it keeps (a callback that holds the
//   pointer on gets it to itself: the memory then fills a new one).
// - CAPACITY bounds the variables: MAX_CLIENT_VARIABLES for the clients and
//   PROGRAM_VARIABLES more that only programs and the memory itself
//   create. A creation beyond it fails with std::runtime_error, as a
//   program's other errors do.
class ProgramMemory {
    friend class Test::VariableLockProbe;

public:
    class VariableNotDefined : public std::runtime_error {
    public:
        explicit VariableNotDefined(std::string_view name);
        std::string name; // as the caller spelled it
    };

    // Creates the system variables; no kinematic, no conversions yet.
    ProgramMemory();
    virtual ~ProgramMemory();
    ProgramMemory(ProgramMemory const&) = delete;
    ProgramMemory& operator=(ProgramMemory const&) = delete;

    // Kinematic clone for the conversions (not owned) and the robot's working
    // state (not owned; only tells that a robot is behind the memory, the seed
    // joints come from "#position"). Creates missing system and Modbus
    // variables and reloads "#parts-good" and "#parts-bad" from the counters.
    void Initialize(Kinematic::RobotKinematic* kinematic, DataTypes::RobotState const* robotState);

    // Hands in the persistent parts counters; call once at start-up, before
    // Initialize (which loads "#parts-good" and "#parts-bad" from them).
    void SetPartsCounters(PartsCounters counters);

    // On: creates the missing Modbus variables. Off: they lose their keep flag
    // and vanish at the next Clear.
    void SetModbusVariablesEnabled(bool enabled);

    // Counts the changes of the variables (new ones, values beyond the
    // tolerances above, the removals of Clear; not writes of the same
    // value), but not the robot's position "#position" that the control
    // cycle publishes: a reader that resolved a target from the variables
    // compares two counts, without the lock, to see whether they may have
    // changed since.
    std::uint64_t Changes() const { return m_Changes.load(); }

    bool HasVariable(std::string_view const& name) const;
    // The count of variables up to which clients (apps, Modbus) may create
    // new ones; writing variables that exist goes on beyond it, and programs
    // create up to CAPACITY.
    static constexpr std::size_t MAX_CLIENT_VARIABLES = 10'000;
    static constexpr std::size_t PROGRAM_VARIABLES = 2'048;
    static constexpr std::size_t CAPACITY = MAX_CLIENT_VARIABLES + PROGRAM_VARIABLES;
    static constexpr std::size_t MAX_NAME = VariableTable::MAX_NAME;

    // Runs call(argument) as the memory's only writer and returns whether
    // it ran; an exception of call comes out of it.
    using WriteHandOver = std::function<bool(void (*call)(void*), void* argument)>;
    // Every change of the variables from now on runs through handOver (none:
    // on the caller's thread under m_Mutex). Set before other threads use the
    // memory, and again (to none) after they stopped.
    void SetWriteHandOver(WriteHandOver handOver);
    // True when a client may write the variable: it exists, or fewer than
    // MAX_CLIENT_VARIABLES variables exist.
    bool ClientMayWrite(std::string_view name) const;
    // 1 position, 2 number, 0 no such variable.
    int GetVariableType(std::string_view const& name) const;
    // A copy; throws VariableNotDefined for an unknown name.
    MemoryPosition GetVariable(std::string_view const& name) const;
    // The same into out (its name lower-cased); false for an unknown name.
    // Allocates nothing when out.name has room for the name.
    bool ReadVariable(std::string_view name, MemoryPosition& out) const;
    std::vector<std::string> GetVariableNames() const;
    // Calls read with a copy of the variable the handle names (read must not
    // keep the reference). Throws VariableNotDefined when no such variable
    // exists.
    template <typename Read> void ReadVariable(VariableHandle& handle, Read&& read) const
    {
        ReaderCopy& copy = ThreadReaderCopy();
        if (copy.busy) {
            // A read from within read: a copy of its own.
            ReaderCopy inner;
            Locate(handle, inner);
            read(static_cast<MemoryPosition const&>(inner.variable));
            return;
        }
        ReaderCopy::Use const use(copy);
        Locate(handle, copy);
        read(static_cast<MemoryPosition const&>(copy.variable));
    }

    // The writers return whether the variable existed before the call. With
    // createIfMissing a missing variable is created (not kept) and the
    // callback runs on every call, changed or not.
    bool SetVariableSingle(std::string_view const& name, double value, bool createIfMissing);
    // Translation, A, B, C (rotation rebuilt from them) and E1..E3; the joints
    // are computed from the pose.
    bool SetVariablePosCart(std::string_view const& name, double x, double y, double z, double a, double b, double c,
                            double e1, double e2, double e3, bool createIfMissing);
    // The nine joints; the pose is computed from them.
    bool SetVariablePosJoint(std::string_view const& name, double a1, double a2, double a3, double a4, double a5,
                             double a6, double e1, double e2, double e3, bool createIfMissing);
    // tcp, A, B, C and the joints of state; converted as content says.
    bool SetVariablePos(std::string_view const& name, DataTypes::RobotState const& state, bool createIfMissing,
                        StoreContentType content);
    // The control cycle, every cycle: the robot's position (tcp, A, B, C
    // and the joint set-points of state), which every reader of
    // "#position" sees from now on. Takes no lock and never waits for a
    // reader: the position goes into a double buffer, which a reader of
    // "#position" reads. A write of "#position" stands until the next
    // position.
    // Not a change for Changes() and not told to the callback.
    void PublishPosition(DataTypes::RobotState const& state);
    // Replaces the entry of exactly this name by a copy (keeping the old keep
    // flag) or appends one; "#parts-good" and "#parts-bad" also set the
    // persistent counters.
    bool SetVariable(MemoryPosition const& variable, StoreContentType content);
    // The write of a program command (Store, MathOperator, MatrixQuery): as
    // SetVariable, but refused with std::runtime_error, the memory left as it
    // was, when the pose cannot be converted (the kinematic's text) or when
    // the write would change the kind of a system variable.
    bool SetProgramVariable(MemoryPosition const& variable, StoreContentType content);
    // SetVariable (strict: SetProgramVariable) of a position of that name
    // (lower-cased here) and state, or of a number, without a record to
    // build; keep applies to a variable it creates. Allocates nothing on the
    // writer.
    bool SetPositionVariable(std::string_view name, DataTypes::RobotState const& state, StoreContentType content,
                             bool strict, bool keep = false);
    bool SetNumberVariable(std::string_view name, double value, bool strict, bool keep = false);

    // Keep "#programrunning" / "#logicprogramrunning" at 1.0 or 0.0. With a
    // hand-over they return at once, without waiting for the writer.
    void OnProgramRunStateChanged(bool running);
    void OnLogicProgramRunStateChanged(bool running);

    // Removes every variable and grid that is not kept, then recreates the
    // missing system (and, when on, Modbus) variables. The writer takes them
    // out in place; nothing is freed.
    void Clear();

    // Grid names are case-insensitive, as variable names are. At most
    // MatrixTable::CAPACITY grids, names at most MAX_NAME long.
    bool HasMatrixDefinition(std::string_view const& name) const;
    // A copy; throws VariableNotDefined("Matrix " + name) for an unknown name.
    MatrixDefinition GetMatrixDefinition(std::string_view const& name) const;
    // A copy into out, which keeps its texts; false for an unknown name.
    // Takes no lock and allocates nothing.
    bool ReadMatrixDefinition(std::string_view name, MatrixDefinition& out) const;
    // Defines or replaces a grid as the writer; std::runtime_error for a
    // name longer than MAX_NAME or a grid beyond the table's capacity.
    void SetMatrixDefinition(std::string_view const& name, MatrixDefinition const& definition, bool keep);

private:
    using Value = VariableTable::Value;

    // Runs body (returning bool) as the writer; see the class comment.
    template <typename Body> bool Write(Body&& body);

    // --- Readers -------------------------------------------------------------------------------
    // The value of the variable of exactly this name, "#position" with the
    // latest published position; false when there is none.
    bool ReadValue(std::string_view name, Value& out) const;
    // Puts the published position into a value of "#position" written
    // before it, and a reported run state into its variable's value.
    void TakePublished(std::string_view name, Value& value) const;
    void TakePublishedPosition(Value& value) const;
    // The latest publication a value of `name` written now stands over.
    std::uint64_t Publication(std::string_view name) const;
    // A reader thread's copy of a variable, reused: a read fills in only
    // what the value uses and puts back to the default what the last one
    // left (posed, whole: what the state holds beyond the default).
    struct ReaderCopy {
        MemoryPosition variable;
        bool posed = false;
        bool whole = false;
        bool busy = false;
        struct Use {
            explicit Use(ReaderCopy& copy) : m_Copy(copy) { m_Copy.busy = true; }
            ~Use() { m_Copy.busy = false; }
            Use(Use const&) = delete;
            Use& operator=(Use const&) = delete;
            ReaderCopy& m_Copy;
        };
    };
    static ReaderCopy& ThreadReaderCopy();
    void Locate(VariableHandle& handle, ReaderCopy& out) const;

    // --- The writer ----------------------------------------------------------------------------
    // The slot of the variable and its value as readers see it; NONE.
    std::uint32_t Get(std::string_view name, Value& value) const;
    // Stores the value (the robot's position: marked to stand until the
    // next one).
    void Put(std::uint32_t slot, std::string_view name, Value& value);
    // A new variable; std::runtime_error when the name is too long or the
    // memory full.
    std::uint32_t Create(std::string_view name, Value const& value);
    // A position written: stored in its slot (NONE: created) and told when
    // it changed, was converted or asked to be created. Returns whether the
    // variable was there before.
    bool StorePosition(std::uint32_t slot, std::string_view name, Value& value, bool changed, bool createIfMissing);
    bool WriteSingle(std::string_view name, double value, bool createIfMissing);
    bool WritePos(std::string_view name, DataTypes::RobotState const& state, bool createIfMissing,
                  StoreContentType content);
    // strict: a failed conversion or a change of a system variable's kind
    // throws std::runtime_error before anything is stored.
    bool WriteVariable(std::string_view name, Value const& variable, StoreContentType content, bool strict);
    // The conversions work on m_Scratch and report whether it changed; a
    // failure counts as a change, or is thrown as std::runtime_error with the
    // kinematic's text when strict.
    bool Convert(StoreContentType content, bool strict = false);
    bool ToJoint(bool strict = false);
    bool ToCartesian(bool strict = false);
    // Tells the callback; `changed` (a new or different value, not a write
    // of the same one) also counts the change.
    void OnVariableChanged(std::string_view name, Value const& value, bool changed = true);
    void CreateSystemVariables();
    void CreateModbusVariables();
    void UpdateRunState(std::string_view name, bool running);
    // Stores the run states reported since they were stored last.
    void ApplyRunStates();
    // The parts counters (handed in, else m_LocalParts).
    int PartsCounter(bool good) const;
    void SetPartsCounter(bool good, int value);

    VariableTable m_Variables{CAPACITY};
    WriteHandOver m_WriteHandOver;
    // Serialises the writers of a memory without a hand-over.
    mutable Foundation::PriorityInheritanceMutex m_Mutex;
    MatrixTable m_Matrices;
    // The robot's position as the cycle publishes it.
    struct Position {
        float tcp[4][4];
        float a;
        float b;
        float c;
        float joints[DataTypes::RobotState::JOINT_COUNT];
    };
    Foundation::PublishedBuffer<Position> m_Position;
    // The writer's.
    Kinematic::RobotKinematic* m_Kinematic = nullptr;
    DataTypes::RobotState const* m_RobotState = nullptr;
    PartsCounters m_PartsCounters;
    int m_LocalParts[2] = {0, 0}; // bad, good
    DataTypes::RobotState m_Scratch;
    // Made with the memory (name with room for MAX_NAME); made again only
    // when a callback kept it.
    std::shared_ptr<MemoryPosition> m_Notice;

public:
    std::function<void(std::shared_ptr<MemoryPosition const>)> m_VariableChangedCallback;

private:
    std::atomic<bool> m_ModbusVariablesEnabled{false};
    // The run states reported while a hand-over is set, for "#programrunning"
    // and "#logicprogramrunning": a stamp counting the reports and whether the
    // program runs; 0 before the first.
    std::atomic<std::uint64_t> m_RunStates[2] = {};
    std::atomic<std::uint64_t> m_RunStateStamps{0};
    // The writer's: the reports ApplyRunStates took last.
    std::uint64_t m_RunStatesStored[2] = {0, 0};
    std::atomic<std::uint64_t> m_Changes{0};
};

template <typename Body> bool ProgramMemory::Write(Body&& body)
{
    if (!m_WriteHandOver) {
        std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
        ApplyRunStates();
        return body();
    }
    struct Call {
        ProgramMemory* memory;
        std::remove_reference_t<Body>* body;
        bool result = false;
    } call{this, &body};
    bool const ran = m_WriteHandOver(
        [](void* argument) {
            auto* const c = static_cast<Call*>(argument);
            c->memory->ApplyRunStates();
            c->result = (*c->body)();
        },
        &call);
    if (!ran) {
        throw std::runtime_error("Program variables not changed: the control cycle did not take the change");
    }
    return call.result;
}

} // namespace Corvane::Programs
