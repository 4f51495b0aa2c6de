/*
 * Stores the numbers, positions and grid definitions of robot programs under their names and tells
 * a callback about changed variables. A setter runs its work through Write: Get loads the entry, a
 * position may be converted between joints and pose in m_Scratch, Put or Create stores it and
 * OnVariableChanged reports it. The robot's position and, with a hand-over, the run states are
 * published beside the table; readers lay a publication over the stored entry when it is newer
 * than the entry's publishedAt. m_Scratch and m_Notice are shared by the writes, so code that uses
 * them belongs inside Write.
 */
#include "programs/ProgramMemory.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cmath>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Programs {

namespace {

constexpr double VALUE_TOLERANCE = MemoryPosition::VALUE_TOLERANCE;
constexpr float POSE_TOLERANCE = MemoryPosition::POSE_TOLERANCE;
// Modbus exchange variables: j = 1 .. this, four variables each.
constexpr int MODBUS_VARIABLE_PAIRS = 16;

// A difference of exactly the tolerance still counts as unmoved.
bool Moved(double before, double after) { return std::fabs(before - after) > VALUE_TOLERANCE; }

// Both arrays must hold JOINT_COUNT values; the first joint that moved decides.
bool JointsMoved(float const* before, float const* after)
{
    for (int k = 0; k < DataTypes::RobotState::JOINT_COUNT; ++k) {
        if (Moved(before[k], after[k])) {
            return true;
        }
    }
    return false;
}

// Truncation toward zero, saturated to the int range; false for NaN.
bool TruncateToInt(double value, int& out)
{
    // Tested first, because NaN passes neither range check below and converting it to int is
    // undefined.
    if (std::isnan(value)) {
        return false;
    }
    double const t = std::trunc(value);
    // A double outside the int range must not reach the cast, whose result would be undefined. So
    // 3e9 gives INT_MAX, while -2.7 is truncated to -2 and cast.
    if (t >= static_cast<double>(INT_MAX)) {
        out = INT_MAX;
    } else if (t <= static_cast<double>(INT_MIN)) {
        out = INT_MIN;
    } else {
        out = static_cast<int>(t);
    }
    return true;
}

// "mb_num_w" + j and the like, j in decimal without leading zeros.
struct ModbusName {
    // The longest name made here is a prefix of 8 characters with "16", 11 bytes with the
    // terminator, so it fits the buffer.
    ModbusName(char const* prefix, int j) { std::snprintf(text, sizeof text, "%s%d", prefix, j); }
    // The view points into this object, which therefore has to outlive it.
    std::string_view View() const { return text; }
    char text[32];
};

// With j from 1 to 16 these make 64 variables. CreateModbusVariables reads the kind from the first
// six characters, so a new prefix for numbers has to begin with "mb_num".
constexpr char const* MODBUS_PREFIXES[] = {"mb_num_w", "mb_pos_w", "mb_num_r", "mb_pos_r"};

constexpr std::string_view SYSTEM_VARIABLE_NAMES[] = {
    SYSTEM_VARIABLE_POSITION_NAME,     SYSTEM_VARIABLE_PROGRAM_RUNNING_NAME, SYSTEM_VARIABLE_LOGIC_PROGRAM_RUNNING_NAME,
    SYSTEM_VARIABLE_PARTS_GOOD,        SYSTEM_VARIABLE_PARTS_BAD,            SYSTEM_VARIABLE_USERFRAME_A,
    SYSTEM_VARIABLE_USERFRAME_B,       SYSTEM_VARIABLE_USERFRAME_C,          SYSTEM_VARIABLE_POSITION_USERFRAME,
};

// Compares byte for byte, so the name must already be in lower case.
bool IsSystemVariable(std::string_view name)
{
    return std::find(std::begin(SYSTEM_VARIABLE_NAMES), std::end(SYSTEM_VARIABLE_NAMES), name)
        != std::end(SYSTEM_VARIABLE_NAMES);
}

std::string KindText(int kind)
{
    switch (kind) {
    case MemoryPosition::KIND_POSITION:
        return "position";
    case MemoryPosition::KIND_NUMBER:
        return "number";
    default:
        return "variable of no kind";
    }
}

// A failed conversion leaves the entry's other half as it was: a change for
// the quiet writers, refused for a program's write.
bool ConversionFailed(bool strict, std::string const& text)
{
    if (strict) {
        throw std::runtime_error(text);
    }
    return true;
}

// A name in lower case (every byte through C tolower), made without
// allocating; a name longer than the memory keeps stays one byte too long.
class LowerName {
public:
    // Keeping one byte more than allowed, instead of cutting at MAX_NAME, lets Create see that the
    // name is too long and refuse it; cut to MAX_NAME it would pass as another, valid name.
    explicit LowerName(std::string_view name) : m_Length(std::min(name.size(), VariableTable::MAX_NAME + 1))
    {
        for (std::size_t i = 0; i < m_Length; ++i) {
            // Through unsigned char, because tolower is undefined for the negative values a plain
            // char can have.
            m_Text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        }
    }
    // Points into this object and is not terminated. A temporary LowerName lives until the end of
    // the full expression, which is enough when the view is only an argument of a call.
    std::string_view View() const { return {m_Text, m_Length}; }

private:
    std::size_t m_Length;
    char m_Text[VariableTable::MAX_NAME + 1];
};

bool IsPosition(std::string_view name) { return name == SYSTEM_VARIABLE_POSITION_NAME; }

// The run-state variables: 0 the main program's, 1 the logic program's, -1
// another.
int RunStateIndex(std::string_view name)
{
    if (name == SYSTEM_VARIABLE_PROGRAM_RUNNING_NAME) {
        return 0;
    }
    return name == SYSTEM_VARIABLE_LOGIC_PROGRAM_RUNNING_NAME ? 1 : -1;
}

// A reported run state: its stamp and whether the program runs.
constexpr std::uint64_t RunStateReport(std::uint64_t stamp, bool running) { return (stamp << 1) | (running ? 1 : 0); }
// Stamp 5 of a running program is packed as 5 * 2 + 1 = 11; 11 >> 1 gives 5 again and the lowest
// bit gives running. A report of 0 has stamp 0 and so is never newer than a stored value.
constexpr std::uint64_t RunStateStamp(std::uint64_t report) { return report >> 1; }
constexpr bool RunStateRunning(std::uint64_t report) { return (report & 1) != 0; }

// Locate puts a reader's copy back to this before it reads a variable that fills in less of the
// state than the one before.
StoredState const DEFAULT_STORED_STATE;

// Into a default state, the state of a value read into a default Value:
// only the parts the read filled in.
void CopyState(VariableTable::Value const& value, DataTypes::RobotState& state)
{
    // Whole is asked first, as it covers the pose too. With neither flag set the target stays
    // untouched, which is why it has to hold the defaults already.
    if (value.whole) {
        value.state.CopyTo(state);
    } else if (value.posed) {
        value.state.CopyPoseTo(state);
    }
}

// publishedAt is left at its default here; Put and Create stamp the entry when they store it.
VariableTable::Value ValueOf(MemoryPosition const& variable)
{
    VariableTable::Value value;
    value.kind = variable.kind;
    value.keep = variable.keep;
    value.value = variable.value;
    value.state = StoredState::From(variable.state);
    return value;
}

// As MemoryPosition's ==, for two values of the same name.
bool Same(VariableTable::Value const& a, VariableTable::Value const& b)
{
    // The keep flag is not compared, nor are the joints of a position: two positions with equal
    // pose and different joints are the same here. WriteVariable learns of joints that a
    // conversion moved from Convert's result.
    if (a.kind != b.kind) {
        return false;
    }
    if (a.kind == MemoryPosition::KIND_NUMBER) {
        return std::fabs(a.value - b.value) <= VALUE_TOLERANCE;
    }
    if (a.kind == MemoryPosition::KIND_POSITION) {
        return !Moved(a.state.A, b.state.A) && !Moved(a.state.B, b.state.B) && !Moved(a.state.C, b.state.C)
            && a.state.tcp.Equals(b.state.tcp, POSE_TOLERANCE);
    }
    return true;
}

VariableTable::Value NewValue(int kind, double value, bool keep)
{
    VariableTable::Value entry;
    entry.kind = kind;
    entry.value = value;
    entry.keep = keep;
    return entry;
}

} // namespace

std::string ToLowerCase(std::string_view text) { return StringUtils::ToLower(std::string(text)); }

ProgramMemory::VariableNotDefined::VariableNotDefined(std::string_view name)
    : std::runtime_error("Variable name \"" + std::string(name) + "\" not defined!"), name(name)
{
}

ProgramMemory::ProgramMemory()
{
    // The notice the writer fills for the callback, made here, so that the
    // first change the writer tells allocates nothing.
    m_Notice = std::make_shared<MemoryPosition>();
    // With this room, assigning a name of up to MAX_NAME characters allocates nothing later on.
    m_Notice->name.reserve(MAX_NAME);
    Write([this] {
        CreateSystemVariables();
        return true;
    });
}

ProgramMemory::~ProgramMemory() { m_VariableChangedCallback = nullptr; }

void ProgramMemory::SetWriteHandOver(WriteHandOver handOver) { m_WriteHandOver = std::move(handOver); }

void ProgramMemory::SetPartsCounters(PartsCounters counters)
{
    // Changed inside Write because the writer calls these functions. The variables "#parts-good"
    // and "#parts-bad" do not follow at once; Initialize copies the counters into them, so the
    // counters should be handed in before it.
    Write([&] {
        m_PartsCounters = std::move(counters);
        return true;
    });
}

int ProgramMemory::PartsCounter(bool good) const
{
    // The getter and the setter are tested separately, here and in SetPartsCounter; where one is
    // absent, its call works on the local number, index 1 for good and 0 for bad parts.
    if (m_PartsCounters.get) {
        return m_PartsCounters.get(good);
    }
    return m_LocalParts[good ? 1 : 0];
}

void ProgramMemory::SetPartsCounter(bool good, int value)
{
    if (m_PartsCounters.set) {
        m_PartsCounters.set(good, value);
    } else {
        m_LocalParts[good ? 1 : 0] = value;
    }
}

void ProgramMemory::Initialize(Kinematic::RobotKinematic* kinematic, DataTypes::RobotState const* robotState)
{
    Write([&] {
        // Set before any variable is created, because creating a position with STORE_CARTESIAN
        // converts it with this kinematic.
        m_Kinematic = kinematic;
        m_RobotState = robotState;
        CreateSystemVariables();
        if (m_ModbusVariablesEnabled.load()) {
            CreateModbusVariables();
        }
        // The constructor has created these two already and CreateSystemVariables leaves existing
        // variables alone, so the counters are written over them here. WriteSingle is used since,
        // unlike WriteVariable, it does not hand the number back to SetPartsCounter.
        WriteSingle(SYSTEM_VARIABLE_PARTS_GOOD, PartsCounter(true), false);
        WriteSingle(SYSTEM_VARIABLE_PARTS_BAD, PartsCounter(false), false);
        return true;
    });
}

void ProgramMemory::SetModbusVariablesEnabled(bool enabled)
{
    // The exchange both sets the flag and tells its old value, so a repeated call with the same
    // setting ends here without a write.
    if (m_ModbusVariablesEnabled.exchange(enabled) == enabled) {
        return;
    }
    Write([&] {
        if (enabled) {
            CreateModbusVariables();
            return true;
        }
        // Switching off removes nothing: the variables keep their values and only lose the keep
        // flag, so that the next Clear takes them out. The callback is not told, as Put alone does
        // not report.
        for (int j = 1; j <= MODBUS_VARIABLE_PAIRS; ++j) {
            for (char const* prefix : MODBUS_PREFIXES) {
                ModbusName const name(prefix, j);
                Value entry;
                std::uint32_t const slot = Get(name.View(), entry);
                if (slot != VariableTable::NONE) {
                    entry.keep = false;
                    Put(slot, name.View(), entry);
                }
            }
        }
        return true;
    });
}

// --- Readers -------------------------------------------------------------------------------

bool ProgramMemory::HasVariable(std::string_view const& name) const
{
    return m_Variables.Contains(LowerName(name).View());
}

int ProgramMemory::GetVariableType(std::string_view const& name) const
{
    Value value;
    // A variable that is not there is reported as KIND_NONE, not as a failure.
    return ReadValue(LowerName(name).View(), value) ? value.kind : MemoryPosition::KIND_NONE;
}

MemoryPosition ProgramMemory::GetVariable(std::string_view const& name) const
{
    LowerName const lower(name);
    Value value;
    if (!ReadValue(lower.View(), value)) {
        // The failure shows the name as the caller spelled it, not the lower-case key.
        throw VariableNotDefined(name);
    }
    MemoryPosition variable;
    variable.name = lower.View();
    variable.kind = value.kind;
    variable.value = value.value;
    variable.keep = value.keep;
    CopyState(value, variable.state);
    return variable;
}

bool ProgramMemory::ReadVariable(std::string_view name, MemoryPosition& out) const
{
    LowerName const lower(name);
    Value value;
    if (!ReadValue(lower.View(), value)) {
        // Unlike GetVariable, a missing variable is an ordinary result here, and out stays as it
        // was.
        return false;
    }
    // Assigning reuses the room of out's name, so a caller that keeps passing the same object does
    // not allocate once the name fits.
    out.name.assign(lower.View());
    out.kind = value.kind;
    out.value = value.value;
    out.keep = value.keep;
    // Read into a default Value, the state is whole: the parts the read did
    // not fill hold the defaults, which out's state may not.
    value.state.CopyTo(out.state);
    return true;
}

std::vector<std::string> ProgramMemory::GetVariableNames() const { return m_Variables.Names(); }

bool ProgramMemory::ClientMayWrite(std::string_view name) const
{
    // The limit only stops new names: once it is reached, a client can still write the variables
    // that exist.
    return m_Variables.Count() < MAX_CLIENT_VARIABLES || m_Variables.Contains(LowerName(name).View());
}

bool ProgramMemory::ReadValue(std::string_view name, Value& out) const
{
    // The name goes to the table as it is, so callers pass it in lower case. What the table
    // returns may be older than the latest publication, which TakePublished then lays over it.
    if (!m_Variables.Read(name, out)) {
        return false;
    }
    TakePublished(name, out);
    return true;
}

void ProgramMemory::TakePublished(std::string_view name, Value& value) const
{
    // Only "#position" and the two run-state variables have publications; for other names the
    // stored value stands.
    if (IsPosition(name)) {
        TakePublishedPosition(value);
        return;
    }
    int const index = RunStateIndex(name);
    if (index < 0) {
        return;
    }
    std::uint64_t const report = m_RunStates[index].load(std::memory_order_acquire);
    // Strictly newer, because Put stamps an entry with the publication it has seen. An entry
    // written after report 7 carries 7, so report 7 no longer overrides it, but report 8 does.
    if (RunStateStamp(report) > value.publishedAt) {
        value.kind = MemoryPosition::KIND_NUMBER;
        value.value = RunStateRunning(report) ? 1.0 : 0.0;
    }
}

// The number that goes into an entry's publishedAt: the sequence for "#position", the stamp for a
// run state, and 0 for a name without publications. The three series are independent, so numbers
// are only comparable for the same name.
std::uint64_t ProgramMemory::Publication(std::string_view name) const
{
    if (IsPosition(name)) {
        return m_Position.Sequence();
    }
    int const index = RunStateIndex(name);
    return index < 0 ? 0 : RunStateStamp(m_RunStates[index].load(std::memory_order_acquire));
}

void ProgramMemory::TakePublishedPosition(Value& value) const
{
    // A cheap way out that spares copying the position when nothing newer was published.
    if (m_Position.Sequence() <= value.publishedAt) {
        return;
    }
    Position position;
    // Decided again by the number Read returns, as that one belongs to the data just copied.
    if (m_Position.Read(position) <= value.publishedAt) {
        return;
    }
    // Marks the pose as filled in, so that CopyState passes it on even where the table read set no
    // flag.
    value.posed = true;
    StoredState& s = value.state;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            s.tcp(row, col) = position.tcp[row][col];
        }
    }
    s.A = position.a;
    s.B = position.b;
    s.C = position.c;
    std::copy(std::begin(position.joints), std::end(position.joints), std::begin(s.jointSetPoints));
}

ProgramMemory::ReaderCopy& ProgramMemory::ThreadReaderCopy()
{
    // One per thread, shared by all memories and handles the thread reads with; what it holds
    // lasts only until the thread reads into it again.
    thread_local ReaderCopy copy;
    return copy;
}

void ProgramMemory::Locate(VariableHandle& handle, ReaderCopy& out) const
{
    Value value;
    // m_Generation holds the table layout plus one, so that 0 can mean a handle not looked up yet
    // even though a layout may be 0. A handle found in layout 4 stores 5 and asks ReadSlot for 4
    // here; if the slot cannot be read that way, the name is looked up again.
    bool found = handle.m_Generation != 0
        && m_Variables.ReadSlot(static_cast<std::uint32_t>(handle.m_Index), handle.m_Generation - 1, value);
    if (!found) {
        std::uint32_t slot = VariableTable::NONE;
        std::uint64_t layout = 0;
        if (!m_Variables.Read(handle.m_Name, value, &slot, &layout)) {
            throw VariableNotDefined(handle.m_Name);
        }
        // Remembered so that the next read goes straight to the slot without searching for the
        // name.
        handle.m_Index = slot;
        handle.m_Generation = layout + 1;
    }
    TakePublished(handle.m_Name, value);
    MemoryPosition& variable = out.variable;
    variable.name = handle.m_Name;
    variable.kind = value.kind;
    variable.value = value.value;
    variable.keep = value.keep;
    bool const posed = value.posed || value.whole;
    // The flags in out tell which parts earlier reads filled in, and only those are reset. After a
    // variable with a whole state, a plain number resets everything; after one with only a pose,
    // it resets the pose alone. Without this the number would show the state of the previous
    // variable.
    if (out.whole && !value.whole) {
        DEFAULT_STORED_STATE.CopyTo(variable.state);
        out.whole = out.posed = false;
    } else if (out.posed && !posed) {
        DEFAULT_STORED_STATE.CopyPoseTo(variable.state);
        out.posed = false;
    }
    CopyState(value, variable.state);
    // The flags are only added to here; clearing them belongs to the resets above, so they keep
    // covering everything that is not at its default.
    out.posed = out.posed || posed;
    out.whole = out.whole || value.whole;
}

void ProgramMemory::PublishPosition(DataTypes::RobotState const& state)
{
    Position position;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            position.tcp[row][col] = state.tcp(row, col);
        }
    }
    position.a = state.A;
    position.b = state.B;
    position.c = state.C;
    std::copy(std::begin(state.jointSetPoints), std::end(state.jointSetPoints), std::begin(position.joints));
    // Only the publication changes: the table entry of "#position" stays as it is, no change is
    // counted and the callback is not told. Readers and Get pick the new position up through
    // TakePublished.
    m_Position.Publish(position);
    if (m_WriteHandOver) {
        // The cycle is the writer: the run states reported meanwhile go in.
        ApplyRunStates();
    }
}

// --- Writes --------------------------------------------------------------------------------

bool ProgramMemory::SetVariableSingle(std::string_view const& name, double value, bool createIfMissing)
{
    LowerName const lower(name);
    // The name is put in lower case before Write, and the lambda may refer to it because Write
    // returns its result to this call.
    return Write([&] { return WriteSingle(lower.View(), value, createIfMissing); });
}

bool ProgramMemory::WriteSingle(std::string_view name, double value, bool createIfMissing)
{
    Value entry;
    std::uint32_t const slot = Get(name, entry);
    bool const existed = slot != VariableTable::NONE;
    bool changed = false;
    if (existed) {
        // Only the number and not the kind of an existing entry is replaced, and a move within the
        // tolerance is stored as well, though it does not count as a change.
        changed = Moved(entry.value, value);
        entry.value = value;
        Put(slot, name, entry);
    } else if (createIfMissing) {
        entry = NewValue(MemoryPosition::KIND_NUMBER, value, false);
        Create(name, entry);
    } else {
        return false;
    }
    // With createIfMissing the callback is told even of an unchanged value; the last argument then
    // keeps it from being counted as a change.
    if (changed || createIfMissing) {
        OnVariableChanged(name, entry, changed || !existed);
    }
    // Tells whether the variable existed before, not whether its value changed.
    return existed;
}

bool ProgramMemory::SetVariablePosCart(std::string_view const& name, double x, double y, double z, double a, double b,
                                       double c, double e1, double e2, double e3, bool createIfMissing)
{
    LowerName const lower(name);
    return Write([&] {
        std::string_view const key = lower.View();
        Value entry;
        std::uint32_t const slot = Get(key, entry);
        bool const existed = slot != VariableTable::NONE;
        bool changed = false;
        if (existed) {
            // Compared before the new values go in. Only the values given by the caller are looked
            // at; whether the other joints move shows after the conversion.
            StoredState const& s = entry.state;
            changed = Moved(s.tcp(0, 3), x) || Moved(s.tcp(1, 3), y) || Moved(s.tcp(2, 3), z) || Moved(s.A, a)
                || Moved(s.B, b) || Moved(s.C, c) || Moved(s.jointSetPoints[6], e1)
                || Moved(s.jointSetPoints[7], e2) || Moved(s.jointSetPoints[8], e3);
        } else if (createIfMissing) {
            entry = NewValue(MemoryPosition::KIND_POSITION, 0.0, false);
        } else {
            return false;
        }
        // The conversions work on a full RobotState, so the entry goes through m_Scratch. Starting
        // from its old state keeps what this call does not set, such as the first six joints.
        entry.state.CopyTo(m_Scratch);
        DataTypes::RobotState& s = m_Scratch;
        s.tcp.SetTranslation(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        s.A = static_cast<float>(a);
        s.B = static_cast<float>(b);
        s.C = static_cast<float>(c);
        // Needs the three angles set before it, as it brings the matrix in line with them; ToJoint
        // then solves for that matrix.
        s.UpdateMatrixFromABC();
        s.jointSetPoints[6] = static_cast<float>(e1);
        s.jointSetPoints[7] = static_cast<float>(e2);
        s.jointSetPoints[8] = static_cast<float>(e3);
        bool const converted = ToJoint();
        // Taken back only after the conversion, so that pose and joints are stored together.
        entry.state = StoredState::From(m_Scratch);
        return StorePosition(slot, key, entry, changed || converted, createIfMissing);
    });
}

bool ProgramMemory::SetVariablePosJoint(std::string_view const& name, double a1, double a2, double a3, double a4,
                                        double a5, double a6, double e1, double e2, double e3, bool createIfMissing)
{
    std::array<double, DataTypes::RobotState::JOINT_COUNT> const joints{a1, a2, a3, a4, a5, a6, e1, e2, e3};
    LowerName const lower(name);
    return Write([&] {
        std::string_view const key = lower.View();
        Value entry;
        std::uint32_t const slot = Get(key, entry);
        bool const existed = slot != VariableTable::NONE;
        bool changed = false;
        if (existed) {
            // All nine joints are given here, so they alone decide about a change by the caller;
            // the pose follows from them.
            for (std::size_t k = 0; k < joints.size(); ++k) {
                changed = changed || Moved(entry.state.jointSetPoints[k], joints[k]);
            }
        } else if (createIfMissing) {
            entry = NewValue(MemoryPosition::KIND_POSITION, 0.0, false);
        } else {
            return false;
        }
        entry.state.CopyTo(m_Scratch);
        for (std::size_t k = 0; k < joints.size(); ++k) {
            m_Scratch.jointSetPoints[k] = static_cast<float>(joints[k]);
        }
        // The pose in m_Scratch still belongs to the old joints until this call; its result tells
        // whether it moved.
        bool const converted = ToCartesian();
        entry.state = StoredState::From(m_Scratch);
        return StorePosition(slot, key, entry, changed || converted, createIfMissing);
    });
}

bool ProgramMemory::SetVariablePos(std::string_view const& name, DataTypes::RobotState const& state,
                                   bool createIfMissing, StoreContentType content)
{
    LowerName const lower(name);
    return Write([&] { return WritePos(lower.View(), state, createIfMissing, content); });
}

bool ProgramMemory::WritePos(std::string_view name, DataTypes::RobotState const& state, bool createIfMissing,
                             StoreContentType content)
{
    Value entry;
    std::uint32_t const slot = Get(name, entry);
    bool const existed = slot != VariableTable::NONE;
    bool changed = false;
    if (existed) {
        StoredState& s = entry.state;
        changed = !s.tcp.Equals(state.tcp, POSE_TOLERANCE) || Moved(s.A, state.A) || Moved(s.B, state.B)
            || Moved(s.C, state.C) || JointsMoved(s.jointSetPoints, state.jointSetPoints);
        // An existing entry takes over pose, angles and joints only; its kind, its keep flag and
        // the rest of its state stay. A new entry takes the whole state.
        s.tcp = state.tcp;
        s.A = state.A;
        s.B = state.B;
        s.C = state.C;
        std::copy(std::begin(state.jointSetPoints), std::end(state.jointSetPoints), std::begin(s.jointSetPoints));
    } else if (createIfMissing) {
        entry = NewValue(MemoryPosition::KIND_POSITION, 0.0, false);
        entry.state = StoredState::From(state);
    } else {
        return false;
    }
    bool converted = false;
    // With these two, one half of the state leads and the other is calculated from it. With
    // STORE_ALL both halves are stored as the caller gave them, without the way through m_Scratch.
    if (content == STORE_JOINTS || content == STORE_CARTESIAN) {
        entry.state.CopyTo(m_Scratch);
        converted = Convert(content);
        entry.state = StoredState::From(m_Scratch);
    }
    return StorePosition(slot, name, entry, changed || converted, createIfMissing);
}

// The common end of the position setters; a slot of NONE means that the variable has to be
// created. As in WriteSingle, createIfMissing brings a notice even without a change, and the
// result tells whether the variable existed.
bool ProgramMemory::StorePosition(std::uint32_t slot, std::string_view name, Value& value, bool changed,
                                  bool createIfMissing)
{
    bool const existed = slot != VariableTable::NONE;
    if (existed) {
        Put(slot, name, value);
    } else {
        Create(name, value);
    }
    if (changed || createIfMissing) {
        OnVariableChanged(name, value, changed || !existed);
    }
    return existed;
}

bool ProgramMemory::SetVariable(MemoryPosition const& variable, StoreContentType content)
{
    Value const value = ValueOf(variable);
    // The name is passed on as it stands, without the lower-casing of the setters that take a
    // separate name.
    return Write([&] { return WriteVariable(variable.name, value, content, false); });
}

bool ProgramMemory::SetPositionVariable(std::string_view name, DataTypes::RobotState const& state,
                                        StoreContentType content, bool strict, bool keep)
{
    LowerName const lower(name);
    // The keep flag given here only counts for a new variable, since WriteVariable leaves an
    // existing one its own.
    Value value = NewValue(MemoryPosition::KIND_POSITION, 0.0, keep);
    value.state = StoredState::From(state);
    return Write([&] { return WriteVariable(lower.View(), value, content, strict); });
}

bool ProgramMemory::SetNumberVariable(std::string_view name, double value, bool strict, bool keep)
{
    LowerName const lower(name);
    Value const number = NewValue(MemoryPosition::KIND_NUMBER, value, keep);
    return Write([&] { return WriteVariable(lower.View(), number, STORE_NUMBER, strict); });
}

bool ProgramMemory::SetProgramVariable(MemoryPosition const& variable, StoreContentType content)
{
    Value const value = ValueOf(variable);
    return Write([&] { return WriteVariable(variable.name, value, content, true); });
}

bool ProgramMemory::WriteVariable(std::string_view name, Value const& variable, StoreContentType content, bool strict)
{
    Value old;
    std::uint32_t const slot = Get(name, old);
    bool const existed = slot != VariableTable::NONE;
    // Only system variables hold on to their kind, and only against a program: storing a position
    // in "#parts-good" is refused here, while another variable simply changes its kind. It comes
    // before any store, so the old value survives.
    if (strict && existed && IsSystemVariable(name) && old.kind != variable.kind) {
        throw std::runtime_error("System variable \"" + std::string(name) + "\" is a " + KindText(old.kind)
                                 + ", a program cannot store a " + KindText(variable.kind) + " in it");
    }
    Value entry = variable;
    // Converted before it is stored, so a refused conversion stores nothing.
    bool converted = false;
    if (content == STORE_JOINTS || content == STORE_CARTESIAN) {
        entry.state.CopyTo(m_Scratch);
        converted = Convert(content, strict);
        entry.state = StoredState::From(m_Scratch);
    }
    bool changed = true;
    if (existed) {
        // Compares with the value as handed in, before the conversion; what the conversion moved
        // is added below.
        changed = !Same(old, variable);
        // A write never changes whether an existing variable survives Clear.
        entry.keep = old.keep;
        Put(slot, name, entry);
    } else {
        Create(name, entry);
    }
    if (converted) {
        changed = true;
    }
    bool const good = name == SYSTEM_VARIABLE_PARTS_GOOD;
    if (good || name == SYSTEM_VARIABLE_PARTS_BAD) {
        int counter = 0;
        // The counter is a whole number while the variable keeps what was written: 12.9 stays 12.9
        // in the variable and makes the counter 12. NaN leaves the counter alone. This also runs
        // when the value is unchanged.
        if (TruncateToInt(entry.value, counter)) {
            SetPartsCounter(good, counter);
        }
    }
    if (changed) {
        OnVariableChanged(name, entry);
    }
    return existed;
}

void ProgramMemory::UpdateRunState(std::string_view name, bool running)
{
    if (m_WriteHandOver) {
        // Reported from wherever the run state changes, perhaps holding a
        // lock the writer (the cycle) may wait for: never waits for it.
        // Readers take the report at once, the writer stores it and tells
        // the callback at its next change or publication.
        std::uint64_t const stamp = m_RunStateStamps.fetch_add(1, std::memory_order_relaxed) + 1;
        // Release pairs with the acquire loads of the readers. The name must be one of the two
        // run-state variables, as RunStateIndex gives -1 for others.
        m_RunStates[RunStateIndex(name)].store(RunStateReport(stamp, running), std::memory_order_release);
        ++m_Changes;
        return;
    }
    try {
        Write([&] {
            double const target = running ? 1.0 : 0.0;
            Value entry;
            std::uint32_t const slot = Get(name, entry);
            // A report that repeats the stored state ends without a write or a notice, and a
            // missing variable is not created.
            if (slot == VariableTable::NONE || entry.value == target) {
                return false;
            }
            WriteVariable(name, NewValue(MemoryPosition::KIND_NUMBER, target, true), STORE_NUMBER, false);
            return true;
        });
    } catch (...) {
        // The variable keeps its value; a run-state report never fails.
    }
}

void ProgramMemory::ApplyRunStates()
{
    for (std::string_view const name :
         {SYSTEM_VARIABLE_PROGRAM_RUNNING_NAME, SYSTEM_VARIABLE_LOGIC_PROGRAM_RUNNING_NAME}) {
        int const index = RunStateIndex(name);
        std::uint64_t const report = m_RunStates[index].load(std::memory_order_acquire);
        // Already dealt with; this keeps the call from PublishPosition cheap while no run state
        // changes.
        if (report == m_RunStatesStored[index]) {
            continue;
        }
        std::uint32_t const slot = m_Variables.Find(name);
        // Left before the report is marked as stored, so it is tried again once the variable
        // exists.
        if (slot == VariableTable::NONE) {
            continue;
        }
        m_RunStatesStored[index] = report;
        Value stored;
        // Loaded directly and not through Get, which would lay this very report over the value and
        // so hide the change from the comparison below.
        m_Variables.Load(slot, stored);
        // The variable was written after this report, so the written value stands.
        if (RunStateStamp(report) <= stored.publishedAt) {
            continue;
        }
        double const target = RunStateRunning(report) ? 1.0 : 0.0;
        bool const changed = stored.kind != MemoryPosition::KIND_NUMBER || stored.value != target;
        Value entry = NewValue(MemoryPosition::KIND_NUMBER, target, stored.keep);
        // Stamped with the report that was read, not by Put, which would ask for the latest one.
        // If report 9 arrives while 8 is being stored, the entry carries 8 and 9 still counts as
        // newer.
        entry.publishedAt = RunStateStamp(report);
        m_Variables.Store(slot, entry);
        if (changed) {
            // Counted as a change when it was reported.
            OnVariableChanged(name, entry, false);
        }
    }
}

void ProgramMemory::OnProgramRunStateChanged(bool running)
{
    UpdateRunState(SYSTEM_VARIABLE_PROGRAM_RUNNING_NAME, running);
}

void ProgramMemory::OnLogicProgramRunStateChanged(bool running)
{
    UpdateRunState(SYSTEM_VARIABLE_LOGIC_PROGRAM_RUNNING_NAME, running);
}

void ProgramMemory::Clear()
{
    Log::instance().addInternal(Logging::INFO, "Clearing variables...");
    std::size_t remaining = 0;
    // The writer (with a hand-over, the control cycle) takes the unkept
    // variables out of the table in place, which neither locks nor
    // allocates; the system and Modbus variables are kept, so their
    // creation finds them there (it creates the Modbus ones only after
    // they were switched off and on again).
    Write([&] {
        remaining = m_Variables.RemoveUnkept();
        // One change for the whole clearing, however many variables went; the callback is not told
        // about the removed ones.
        ++m_Changes;
        CreateSystemVariables();
        // Variables switched off and on again without a Clear between have lost their keep flag.
        // RemoveUnkept has then just taken them out, and they are made anew here with zeros and
        // the flag set.
        if (m_ModbusVariablesEnabled.load()) {
            CreateModbusVariables();
        }
        m_Matrices.RemoveUnkept();
        return true;
    });
    // Logged after Write and so outside the writer's work. The number was taken before variables
    // were created again and does not include matrices.
    Log::instance().addInternal(Logging::INFO, "ProgramMemory: %d static variables remained",
                                static_cast<int>(remaining));
}

// --- Grids ---------------------------------------------------------------------------------

bool ProgramMemory::HasMatrixDefinition(std::string_view const& name) const
{
    return m_Matrices.Contains(LowerName(name).View());
}

MatrixDefinition ProgramMemory::GetMatrixDefinition(std::string_view const& name) const
{
    MatrixDefinition definition;
    if (!ReadMatrixDefinition(name, definition)) {
        throw VariableNotDefined("Matrix " + std::string(name));
    }
    return definition;
}

bool ProgramMemory::ReadMatrixDefinition(std::string_view name, MatrixDefinition& out) const
{
    return m_Matrices.Read(LowerName(name).View(), out);
}

void ProgramMemory::SetMatrixDefinition(std::string_view const& name, MatrixDefinition const& definition, bool keep)
{
    LowerName const lower(name);
    MatrixTable::SetResult result = MatrixTable::SetResult::Stored;
    Write([&] {
        // The outcome is only noted here; the failures are thrown after Write, so the writer does
        // not build their messages.
        result = m_Matrices.Set(lower.View(), definition, keep);
        return true;
    });
    if (result == MatrixTable::SetResult::NameTooLong) {
        // Only the first 32 characters are shown, as the name may be of any length.
        throw std::runtime_error("Matrix name \"" + std::string(name.substr(0, 32)) + "...\" is longer than "
                                 + std::to_string(MAX_NAME) + " characters");
    }
    if (result == MatrixTable::SetResult::Full) {
        throw std::runtime_error("Too many matrices: \"" + std::string(name) + "\" not defined, at most "
                                 + std::to_string(MatrixTable::CAPACITY));
    }
}

// --- The writer's helpers ------------------------------------------------------------------

std::uint32_t ProgramMemory::Get(std::string_view name, Value& value) const
{
    std::uint32_t const slot = m_Variables.Find(name);
    if (slot == VariableTable::NONE) {
        return slot;
    }
    m_Variables.Load(slot, value);
    // Makes a write start from what readers see. A setter that changes part of "#position" would
    // otherwise mix its values with a position older than the published one.
    TakePublished(name, value);
    return slot;
}

void ProgramMemory::Put(std::uint32_t slot, std::string_view name, Value& value)
{
    // The publications so far (positions, run states) are older than this
    // write.
    value.publishedAt = Publication(name);
    m_Variables.Store(slot, value);
}

std::uint32_t ProgramMemory::Create(std::string_view name, Value const& value)
{
    // A name cut by LowerName is still one byte over the limit, so it ends here as well.
    if (name.size() > MAX_NAME) {
        throw std::runtime_error("Variable name \"" + std::string(name.substr(0, 32)) + "...\" is longer than "
                                 + std::to_string(MAX_NAME) + " characters");
    }
    // Copied because the caller's value is constant and the stored one needs its stamp:
    // publications up to now must not override the new variable.
    Value stored = value;
    stored.publishedAt = Publication(name);
    std::uint32_t const slot = m_Variables.Append(name, stored);
    // Append gives no slot when the table is full. It does not replace an existing entry for the
    // callers here, as they have looked the name up first.
    if (slot == VariableTable::NONE) {
        throw std::runtime_error("Too many program variables: \"" + std::string(name) + "\" not created, at most "
                                 + std::to_string(CAPACITY));
    }
    return slot;
}

bool ProgramMemory::Convert(StoreContentType content, bool strict)
{
    // The content names the half that leads: stored joints give the pose, a stored pose gives the
    // joints. The result tells whether the calculated half moved.
    switch (content) {
    case STORE_JOINTS:
        return ToCartesian(strict);
    case STORE_CARTESIAN:
        return ToJoint(strict);
    case STORE_NUMBER:
    case STORE_ALL:
        break;
    }
    return false;
}

bool ProgramMemory::ToJoint(bool strict)
{
    // Without a kinematic the joints stay as they are, which is no failure, even for a strict
    // write.
    if (m_Kinematic == nullptr) {
        return false;
    }
    DataTypes::RobotState& s = m_Scratch;
    // Kept to tell at the end whether the solution moved any joint.
    Kinematic::JointArray before{};
    std::copy(std::begin(s.jointSetPoints), std::end(s.jointSetPoints), before.begin());
    try {
        if (m_RobotState != nullptr) {
            // The robot's set-points seed the inverse solution. They are taken
            // from "#position", the copy of the working state the control
            // cycle publishes every cycle, because the working state itself
            // may be in the middle of a write on the control thread.
            Value position;
            if (Get(SYSTEM_VARIABLE_POSITION_NAME, position) != VariableTable::NONE) {
                Kinematic::JointArray seed{};
                std::copy(std::begin(position.state.jointSetPoints), std::end(position.state.jointSetPoints),
                          seed.begin());
                // Has to come before SetPosition, which solves from the joints the kinematic holds
                // at that moment.
                m_Kinematic->SetJoints(seed, false);
            }
        }
        Kinematic::JointArray joints = before;
        m_Kinematic->SetPosition(s.tcp, joints);
        m_Kinematic->GetJoints(joints);
        // The joints are written back only after the kinematic calls went through, so a failure
        // leaves the old ones in m_Scratch.
        std::copy(joints.begin(), joints.end(), std::begin(s.jointSetPoints));
    } catch (std::exception const& e) {
        return ConversionFailed(strict, e.what());
    } catch (char const* text) {
        // The kinematic may also throw plain C strings; a null one is replaced, because a
        // std::string cannot be made from it.
        return ConversionFailed(strict, text != nullptr ? text : "");
    }
    return JointsMoved(before.data(), s.jointSetPoints);
}

bool ProgramMemory::ToCartesian(bool strict)
{
    if (m_Kinematic == nullptr) {
        return false;
    }
    DataTypes::RobotState& s = m_Scratch;
    // Pose and angles are put aside because GetPosition and UpdateABC overwrite them in m_Scratch,
    // and the result is found by comparing with them.
    DataTypes::Matrix44 const tcp = s.tcp;
    float const a = s.A;
    float const b = s.B;
    float const c = s.C;
    try {
        Kinematic::JointArray joints{};
        std::copy(std::begin(s.jointSetPoints), std::end(s.jointSetPoints), joints.begin());
        // The order matters: the joints go into the kinematic, GetPosition reads the pose that
        // belongs to them, and UpdateABC draws the angles from that pose.
        m_Kinematic->SetJoints(joints, false);
        m_Kinematic->GetPosition(s);
        s.UpdateABC();
    } catch (std::exception const& e) {
        return ConversionFailed(strict, e.what());
    } catch (char const* text) {
        return ConversionFailed(strict, text != nullptr ? text : "");
    }
    return Moved(a, s.A) || Moved(b, s.B) || Moved(c, s.C) || !tcp.Equals(s.tcp, POSE_TOLERANCE);
}

void ProgramMemory::OnVariableChanged(std::string_view name, Value const& value, bool changed)
{
    // A write to "#position" reaches the callback but is left out of the count.
    if (changed && !IsPosition(name)) {
        ++m_Changes;
    }
    if (!m_VariableChangedCallback) {
        return;
    }
    if (!m_Notice || m_Notice.use_count() != 1) {
        // First use, or a callback kept the last notice: it keeps it to itself.
        m_Notice = std::make_shared<MemoryPosition>();
        m_Notice->name.reserve(MAX_NAME);
    }
    MemoryPosition& notice = *m_Notice;
    // Every field is set anew, as the notice still holds the variable reported before.
    notice.name.assign(name);
    notice.kind = value.kind;
    notice.value = value.value;
    notice.keep = value.keep;
    value.state.CopyTo(notice.state);
    // The same notice is filled again at the next change unless someone still holds the shared
    // pointer. A callback that needs the values later has to keep that pointer or copy them.
    m_VariableChangedCallback(m_Notice);
}

void ProgramMemory::CreateSystemVariables()
{
    struct System {
        std::string_view name;
        bool position;
        StoreContentType content;
    };
    // "#position" stands first, so it is in the table when ToJoint looks it up as the seed for the
    // positions stored with STORE_CARTESIAN.
    static constexpr System SYSTEM_VARIABLES[] = {
        {SYSTEM_VARIABLE_POSITION_NAME, true, STORE_ALL},
        {SYSTEM_VARIABLE_PROGRAM_RUNNING_NAME, false, STORE_NUMBER},
        {SYSTEM_VARIABLE_LOGIC_PROGRAM_RUNNING_NAME, false, STORE_NUMBER},
        {SYSTEM_VARIABLE_PARTS_GOOD, false, STORE_NUMBER},
        {SYSTEM_VARIABLE_PARTS_BAD, false, STORE_NUMBER},
        {SYSTEM_VARIABLE_USERFRAME_A, true, STORE_CARTESIAN},
        {SYSTEM_VARIABLE_USERFRAME_B, true, STORE_CARTESIAN},
        {SYSTEM_VARIABLE_USERFRAME_C, true, STORE_CARTESIAN},
        {SYSTEM_VARIABLE_POSITION_USERFRAME, true, STORE_CARTESIAN},
    };
    for (System const& system : SYSTEM_VARIABLES) {
        // Existing variables keep their values, which makes the call repeatable: Initialize and
        // Clear only add what is absent.
        if (m_Variables.Find(system.name) != VariableTable::NONE) {
            continue;
        }
        if (system.position) {
            WriteVariable(system.name, NewValue(MemoryPosition::KIND_POSITION, 0.0, true), system.content, false);
            continue;
        }
        double initial = 0.0;
        // WriteVariable passes the number of these two on to SetPartsCounter, so creating them
        // with 0 would reset the counters. Starting from the counter itself writes the same number
        // back.
        if (system.name == SYSTEM_VARIABLE_PARTS_GOOD) {
            initial = PartsCounter(true);
        } else if (system.name == SYSTEM_VARIABLE_PARTS_BAD) {
            initial = PartsCounter(false);
        }
        WriteVariable(system.name, NewValue(MemoryPosition::KIND_NUMBER, initial, true), system.content, false);
    }
}

void ProgramMemory::CreateModbusVariables()
{
    for (int j = 1; j <= MODBUS_VARIABLE_PAIRS; ++j) {
        for (char const* prefix : MODBUS_PREFIXES) {
            ModbusName const name(prefix, j);
            // An existing variable is left as it is, including a keep flag that switching off has
            // cleared.
            if (m_Variables.Find(name.View()) != VariableTable::NONE) {
                continue;
            }
            // Six characters are enough to tell the kinds apart: "mb_num_w" and "mb_num_r" are
            // numbers, the "mb_pos" ones positions.
            bool const number = std::string_view(prefix).substr(0, 6) == "mb_num";
            if (number) {
                WriteVariable(name.View(), NewValue(MemoryPosition::KIND_NUMBER, 0.0, true), STORE_NUMBER, false);
            } else {
                WriteVariable(name.View(), NewValue(MemoryPosition::KIND_POSITION, 0.0, true), STORE_ALL, false);
            }
        }
    }
}

} // namespace Corvane::Programs
