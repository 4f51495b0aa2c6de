#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/PriorityInheritanceMutex.h"
#include "foundation/PublishedBuffer.h"
#include "foundation/RobotState.h"
#include "programs/MatrixDefinition.h"
#include "programs/MemoryMatrix.h"
#include "programs/MemoryPosition.h"
#include "programs/PartsCounters.h"
#include "programs/StoreContentType.h"
#include "programs/VariableHandle.h"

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
// (names case-insensitive, stored in lower case, kept in creation order), the
// system variables, the Modbus exchange variables while they are switched on,
// and named palletising grids.
//
// One mutex guards everything but the robot's position, which the control
// cycle publishes every cycle without it (PublishPosition); each public
// operation holds it for its own run, so a read followed by a write are two
// separate steps. Every reported
// change goes to m_VariableChangedCallback, which runs on the writer's thread
// with the mutex held: it must not call back into the memory, and it gets the
// stored entry, which later writers change under the mutex, so it must copy
// what it wants to keep before it returns.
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
    // are not bound by it.
    static constexpr std::size_t MAX_CLIENT_VARIABLES = 10'000;
    // True when a client may write the variable: it exists, or fewer than
    // MAX_CLIENT_VARIABLES variables exist.
    bool ClientMayWrite(std::string_view name) const;
    // 1 position, 2 number, 0 no such variable.
    int GetVariableType(std::string_view const& name) const;
    // A copy; throws VariableNotDefined for an unknown name.
    MemoryPosition GetVariable(std::string_view const& name) const;
    std::vector<std::string> GetVariableNames() const;
    // Calls read with the variable the handle names, under the memory's
    // lock (read must not call back into the memory and must not keep the
    // reference). Throws VariableNotDefined when no such variable exists.
    template <typename Read> void ReadVariable(VariableHandle& handle, Read&& read) const
    {
        std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
        read(static_cast<MemoryPosition const&>(Locate(handle)));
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
    // reader: the position goes into a double buffer, and a reader of
    // "#position" copies the latest one into the variable under the
    // memory's lock. A write of "#position" stands until the next position.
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

    // Keep "#programrunning" / "#logicprogramrunning" at 1.0 or 0.0.
    void OnProgramRunStateChanged(bool running);
    void OnLogicProgramRunStateChanged(bool running);

    // Removes every variable and grid that is not kept, then recreates the
    // missing system (and, when on, Modbus) variables.
    void Clear();

    bool HasMatrixDefinition(std::string_view const& name) const;
    // A copy; throws VariableNotDefined("Matrix " + name) for an unknown name.
    MatrixDefinition GetMatrixDefinition(std::string_view const& name) const;
    void SetMatrixDefinition(std::string_view const& name, MatrixDefinition const& definition, bool keep);

private:
    using Entry = std::shared_ptr<MemoryPosition>;

    // The following run with m_Mutex held.
    Entry Get(std::string_view const& name) const;
    Entry GetExact(std::string_view name) const;
    // Copies the latest published position into "#position" when a newer
    // one came since the last copy.
    void RefreshPosition() const;
    // The entry the handle names, updating the handle when the variables
    // were rearranged since it was resolved; throws VariableNotDefined.
    MemoryPosition const& Locate(VariableHandle& handle) const;
    // strict: a failed conversion or a change of a system variable's kind
    // throws std::runtime_error before anything is stored.
    bool SetVariableLocked(MemoryPosition const& variable, StoreContentType content, bool strict = false);
    bool SetVariablePosLocked(std::string_view const& name, DataTypes::RobotState const& state, bool createIfMissing,
                              StoreContentType content);
    // The conversions report whether the entry changed; a failure counts as a
    // change, or is thrown as std::runtime_error with the kinematic's text
    // when strict.
    bool Convert(MemoryPosition& entry, StoreContentType content, bool strict = false);
    bool ToJoint(MemoryPosition& entry, bool strict = false);
    bool ToCartesian(MemoryPosition& entry, bool strict = false);
    // Tells the callback; `changed` (a new or different value, not a write
    // of the same one) also counts the change.
    void OnVariableChanged(Entry const& entry, bool changed = true);
    void CreateSystemVariables();
    void CreateModbusVariables();

    void UpdateRunState(std::string_view name, bool running);
    // The parts counters (handed in, else m_LocalParts); m_Mutex held.
    int PartsCounter(bool good) const;
    void SetPartsCounter(bool good, int value);

    // Stores a new entry at the end, with its place in m_Index.
    void Append(Entry const& entry);
    // The place of the variable of exactly this name in m_Variables, or
    // m_Variables.size().
    std::size_t Find(std::string_view name) const;

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::vector<Entry> m_Variables;
    // The place of each name in m_Variables: a lookup does not grow with the
    // count of variables.
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> m_Index;
    // Counts the removals from m_Variables (indices of handles resolved
    // before are checked again).
    std::uint64_t m_Generation = 1;
    std::map<std::string, MemoryMatrix> m_Matrices;
    mutable Foundation::PriorityInheritanceMutex m_Mutex;
    // The robot's position as the cycle publishes it, and the publication
    // copied into "#position" last (m_Mutex).
    struct Position {
        float tcp[4][4];
        float a;
        float b;
        float c;
        float joints[DataTypes::RobotState::JOINT_COUNT];
    };
    Foundation::PublishedBuffer<Position> m_Position;
    mutable std::uint64_t m_PositionCopied = 0;
    Kinematic::RobotKinematic* m_Kinematic = nullptr;
    DataTypes::RobotState const* m_RobotState = nullptr;
    PartsCounters m_PartsCounters;
    int m_LocalParts[2] = {0, 0}; // bad, good

public:
    std::function<void(std::shared_ptr<MemoryPosition const>)> m_VariableChangedCallback;

private:
    std::atomic<bool> m_ModbusVariablesEnabled{false};
    std::atomic<std::uint64_t> m_Changes{0};
};

} // namespace Corvane::Programs
