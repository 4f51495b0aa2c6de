#include "programs/ProgramMemory.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <exception>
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

bool Moved(double before, double after) { return std::fabs(before - after) > VALUE_TOLERANCE; }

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
    if (std::isnan(value)) {
        return false;
    }
    double const t = std::trunc(value);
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
std::string ModbusName(char const* prefix, int j) { return prefix + std::to_string(j); }

constexpr char const* MODBUS_PREFIXES[] = {"mb_num_w", "mb_pos_w", "mb_num_r", "mb_pos_r"};

constexpr std::string_view SYSTEM_VARIABLE_NAMES[] = {
    SYSTEM_VARIABLE_POSITION_NAME,     SYSTEM_VARIABLE_PROGRAM_RUNNING_NAME, SYSTEM_VARIABLE_LOGIC_PROGRAM_RUNNING_NAME,
    SYSTEM_VARIABLE_PARTS_GOOD,        SYSTEM_VARIABLE_PARTS_BAD,            SYSTEM_VARIABLE_USERFRAME_A,
    SYSTEM_VARIABLE_USERFRAME_B,       SYSTEM_VARIABLE_USERFRAME_C,          SYSTEM_VARIABLE_POSITION_USERFRAME,
};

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

} // namespace

std::string ToLowerCase(std::string_view text) { return StringUtils::ToLower(std::string(text)); }

ProgramMemory::VariableNotDefined::VariableNotDefined(std::string_view name)
    : std::runtime_error("Variable name \"" + std::string(name) + "\" not defined!"), name(name)
{
}

ProgramMemory::ProgramMemory()
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    CreateSystemVariables();
}

ProgramMemory::~ProgramMemory()
{
    {
        std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
        m_Variables.clear();
        m_Index.clear();
        m_Matrices.clear();
    }
    m_VariableChangedCallback = nullptr;
}

void ProgramMemory::SetPartsCounters(PartsCounters counters)
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    m_PartsCounters = std::move(counters);
}

int ProgramMemory::PartsCounter(bool good) const
{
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
    int good = 0;
    int bad = 0;
    {
        std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
        m_Kinematic = kinematic;
        m_RobotState = robotState;
        CreateSystemVariables();
        if (m_ModbusVariablesEnabled.load()) {
            CreateModbusVariables();
        }
        good = PartsCounter(true);
        bad = PartsCounter(false);
    }
    SetVariableSingle(SYSTEM_VARIABLE_PARTS_GOOD, good, false);
    SetVariableSingle(SYSTEM_VARIABLE_PARTS_BAD, bad, false);
}

void ProgramMemory::SetModbusVariablesEnabled(bool enabled)
{
    if (m_ModbusVariablesEnabled.exchange(enabled) == enabled) {
        return;
    }
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    if (enabled) {
        CreateModbusVariables();
        return;
    }
    for (int j = 1; j <= MODBUS_VARIABLE_PAIRS; ++j) {
        for (char const* prefix : MODBUS_PREFIXES) {
            if (Entry const entry = GetExact(ModbusName(prefix, j))) {
                entry->keep = false;
            }
        }
    }
}

bool ProgramMemory::HasVariable(std::string_view const& name) const
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    return Get(name) != nullptr;
}

int ProgramMemory::GetVariableType(std::string_view const& name) const
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    Entry const entry = Get(name);
    return entry ? entry->kind : MemoryPosition::KIND_NONE;
}

MemoryPosition ProgramMemory::GetVariable(std::string_view const& name) const
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    Entry const entry = Get(name);
    if (!entry) {
        throw VariableNotDefined(name);
    }
    return *entry;
}

std::vector<std::string> ProgramMemory::GetVariableNames() const
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    std::vector<std::string> names;
    names.reserve(m_Variables.size());
    for (Entry const& entry : m_Variables) {
        names.push_back(entry->name);
    }
    return names;
}

bool ProgramMemory::SetVariableSingle(std::string_view const& name, double value, bool createIfMissing)
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    Entry entry = Get(name);
    bool const existed = entry != nullptr;
    bool changed = false;
    if (existed) {
        changed = Moved(entry->value, value);
        entry->value = value;
    } else if (createIfMissing) {
        entry = std::make_shared<MemoryPosition>(name, value, false);
        Append(entry);
    } else {
        return false;
    }
    if (changed || createIfMissing) {
        OnVariableChanged(entry, changed || !existed);
    }
    return existed;
}

bool ProgramMemory::SetVariablePosCart(std::string_view const& name, double x, double y, double z, double a, double b,
                                       double c, double e1, double e2, double e3, bool createIfMissing)
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    Entry entry = Get(name);
    bool const existed = entry != nullptr;
    bool changed = false;
    if (existed) {
        DataTypes::RobotState const& s = entry->state;
        changed = Moved(s.tcp(0, 3), x) || Moved(s.tcp(1, 3), y) || Moved(s.tcp(2, 3), z) || Moved(s.A, a)
            || Moved(s.B, b) || Moved(s.C, c) || Moved(s.jointSetPoints[6], e1) || Moved(s.jointSetPoints[7], e2)
            || Moved(s.jointSetPoints[8], e3);
    } else if (createIfMissing) {
        entry = std::make_shared<MemoryPosition>(name, DataTypes::RobotState(), false);
        Append(entry);
    } else {
        return false;
    }
    DataTypes::RobotState& s = entry->state;
    s.tcp.SetTranslation(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    s.A = static_cast<float>(a);
    s.B = static_cast<float>(b);
    s.C = static_cast<float>(c);
    s.UpdateMatrixFromABC();
    s.jointSetPoints[6] = static_cast<float>(e1);
    s.jointSetPoints[7] = static_cast<float>(e2);
    s.jointSetPoints[8] = static_cast<float>(e3);
    bool const converted = ToJoint(*entry);
    if (changed || converted || createIfMissing) {
        OnVariableChanged(entry, changed || converted || !existed);
    }
    return existed;
}

bool ProgramMemory::SetVariablePosJoint(std::string_view const& name, double a1, double a2, double a3, double a4,
                                        double a5, double a6, double e1, double e2, double e3, bool createIfMissing)
{
    std::array<double, DataTypes::RobotState::JOINT_COUNT> const joints{a1, a2, a3, a4, a5, a6, e1, e2, e3};
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    Entry entry = Get(name);
    bool const existed = entry != nullptr;
    bool changed = false;
    if (existed) {
        for (std::size_t k = 0; k < joints.size(); ++k) {
            changed = changed || Moved(entry->state.jointSetPoints[k], joints[k]);
        }
    } else if (createIfMissing) {
        entry = std::make_shared<MemoryPosition>(name, DataTypes::RobotState(), false);
        Append(entry);
    } else {
        return false;
    }
    for (std::size_t k = 0; k < joints.size(); ++k) {
        entry->state.jointSetPoints[k] = static_cast<float>(joints[k]);
    }
    bool const converted = ToCartesian(*entry);
    if (changed || converted || createIfMissing) {
        OnVariableChanged(entry, changed || converted || !existed);
    }
    return existed;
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
    m_Position.Publish(position);
}

void ProgramMemory::RefreshPosition() const
{
    std::uint64_t const published = m_Position.Sequence();
    if (published == m_PositionCopied) {
        return;
    }
    Position position;
    m_PositionCopied = m_Position.Read(position);
    std::size_t const i = Find(SYSTEM_VARIABLE_POSITION_NAME);
    if (i == m_Variables.size()) {
        return;
    }
    DataTypes::RobotState& s = m_Variables[i]->state;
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

bool ProgramMemory::SetVariablePos(std::string_view const& name, DataTypes::RobotState const& state,
                                   bool createIfMissing, StoreContentType content)
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    return SetVariablePosLocked(name, state, createIfMissing, content);
}

bool ProgramMemory::SetVariablePosLocked(std::string_view const& name, DataTypes::RobotState const& state,
                                         bool createIfMissing, StoreContentType content)
{
    Entry entry = Get(name);
    bool const existed = entry != nullptr;
    bool changed = false;
    if (existed) {
        DataTypes::RobotState& s = entry->state;
        changed = !s.tcp.Equals(state.tcp, POSE_TOLERANCE) || Moved(s.A, state.A) || Moved(s.B, state.B)
            || Moved(s.C, state.C) || JointsMoved(s.jointSetPoints, state.jointSetPoints);
        s.tcp = state.tcp;
        s.A = state.A;
        s.B = state.B;
        s.C = state.C;
        std::copy(std::begin(state.jointSetPoints), std::end(state.jointSetPoints), std::begin(s.jointSetPoints));
    } else if (createIfMissing) {
        entry = std::make_shared<MemoryPosition>(name, state, false);
        Append(entry);
    } else {
        return false;
    }
    bool const converted = Convert(*entry, content);
    if (changed || converted || createIfMissing) {
        OnVariableChanged(entry, changed || converted || !existed);
    }
    return existed;
}

bool ProgramMemory::SetVariable(MemoryPosition const& variable, StoreContentType content)
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    return SetVariableLocked(variable, content);
}

bool ProgramMemory::SetProgramVariable(MemoryPosition const& variable, StoreContentType content)
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    return SetVariableLocked(variable, content, true);
}

bool ProgramMemory::SetVariableLocked(MemoryPosition const& variable, StoreContentType content, bool strict)
{
    if (variable.name == SYSTEM_VARIABLE_POSITION_NAME) {
        // The positions published so far are older than this write.
        RefreshPosition();
    }
    auto const it = m_Variables.begin() + static_cast<std::ptrdiff_t>(Find(variable.name));
    bool const existed = it != m_Variables.end();
    if (strict && existed && IsSystemVariable(variable.name) && (*it)->kind != variable.kind) {
        throw std::runtime_error("System variable \"" + variable.name + "\" is a " + KindText((*it)->kind)
                                 + ", a program cannot store a " + KindText(variable.kind) + " in it");
    }
    auto entry = std::make_shared<MemoryPosition>(variable);
    // Converted before it is stored, so a refused conversion stores nothing.
    bool const converted = Convert(*entry, content, strict);
    bool changed = true;
    if (existed) {
        changed = !(**it == variable);
        entry->keep = (*it)->keep;
        *it = entry;
    } else {
        Append(entry);
    }
    if (converted) {
        changed = true;
    }
    bool const good = entry->name == SYSTEM_VARIABLE_PARTS_GOOD;
    if (good || entry->name == SYSTEM_VARIABLE_PARTS_BAD) {
        int counter = 0;
        if (TruncateToInt(entry->value, counter)) {
            SetPartsCounter(good, counter);
        }
    }
    if (changed) {
        OnVariableChanged(entry);
    }
    return existed;
}

void ProgramMemory::UpdateRunState(std::string_view name, bool running)
{
    try {
        double const target = running ? 1.0 : 0.0;
        if (GetVariable(name).value == target) {
            return;
        }
        SetVariable(MemoryPosition(name, target, true), STORE_NUMBER);
    } catch (...) {
        // The variable keeps its value; a run-state report never fails.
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
    int remaining = 0;
    {
        std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
        std::vector<Entry> kept;
        for (Entry const& entry : m_Variables) {
            if (entry->keep) {
                kept.push_back(entry);
            }
        }
        m_Variables.swap(kept);
        m_Index.clear();
        for (std::size_t i = 0; i < m_Variables.size(); ++i) {
            m_Index.emplace(m_Variables[i]->name, i);
        }
        ++m_Generation;
        ++m_Changes;
        std::map<std::string, MemoryMatrix> keptMatrices;
        for (auto const& [name, matrix] : m_Matrices) {
            if (matrix.keep) {
                keptMatrices.emplace(name, matrix);
            }
        }
        m_Matrices.swap(keptMatrices);
        remaining = static_cast<int>(m_Variables.size());
    }
    Log::instance().addInternal(Logging::INFO, "ProgramMemory: %d static variables remained", remaining);
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    CreateSystemVariables();
    if (m_ModbusVariablesEnabled.load()) {
        CreateModbusVariables();
    }
}

bool ProgramMemory::HasMatrixDefinition(std::string_view const& name) const
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    return m_Matrices.count(ToLowerCase(name)) != 0;
}

MatrixDefinition ProgramMemory::GetMatrixDefinition(std::string_view const& name) const
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    auto const it = m_Matrices.find(ToLowerCase(name));
    if (it == m_Matrices.end()) {
        throw VariableNotDefined("Matrix " + std::string(name));
    }
    return it->second.definition;
}

void ProgramMemory::SetMatrixDefinition(std::string_view const& name, MatrixDefinition const& definition, bool keep)
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    MemoryMatrix& matrix = m_Matrices[ToLowerCase(name)];
    matrix.keep = keep;
    matrix.definition = definition;
}

bool ProgramMemory::ClientMayWrite(std::string_view name) const
{
    std::string const lower = ToLowerCase(name);
    std::lock_guard<Foundation::PriorityInheritanceMutex> const lock(m_Mutex);
    return m_Variables.size() < MAX_CLIENT_VARIABLES || Find(lower) < m_Variables.size();
}

ProgramMemory::Entry ProgramMemory::Get(std::string_view const& name) const
{
    return GetExact(ToLowerCase(name));
}

MemoryPosition const& ProgramMemory::Locate(VariableHandle& handle) const
{
    if (handle.m_Name == SYSTEM_VARIABLE_POSITION_NAME) {
        RefreshPosition();
    }
    if (handle.m_Generation == m_Generation && handle.m_Index < m_Variables.size() &&
        m_Variables[handle.m_Index]->name == handle.m_Name) {
        return *m_Variables[handle.m_Index];
    }
    std::size_t const i = Find(handle.m_Name);
    if (i < m_Variables.size()) {
        handle.m_Index = i;
        handle.m_Generation = m_Generation;
        return *m_Variables[i];
    }
    throw VariableNotDefined(handle.m_Name);
}

ProgramMemory::Entry ProgramMemory::GetExact(std::string_view name) const
{
    if (name == SYSTEM_VARIABLE_POSITION_NAME) {
        RefreshPosition();
    }
    std::size_t const i = Find(name);
    return i < m_Variables.size() ? m_Variables[i] : nullptr;
}

std::size_t ProgramMemory::Find(std::string_view name) const
{
    auto const found = m_Index.find(name);
    return found == m_Index.end() ? m_Variables.size() : found->second;
}

void ProgramMemory::Append(Entry const& entry)
{
    m_Index.emplace(entry->name, m_Variables.size());
    m_Variables.push_back(entry);
}

bool ProgramMemory::Convert(MemoryPosition& entry, StoreContentType content, bool strict)
{
    switch (content) {
    case STORE_JOINTS:
        return ToCartesian(entry, strict);
    case STORE_CARTESIAN:
        return ToJoint(entry, strict);
    case STORE_NUMBER:
    case STORE_ALL:
        break;
    }
    return false;
}

bool ProgramMemory::ToJoint(MemoryPosition& entry, bool strict)
{
    if (m_Kinematic == nullptr) {
        return false;
    }
    DataTypes::RobotState& s = entry.state;
    Kinematic::JointArray before{};
    std::copy(std::begin(s.jointSetPoints), std::end(s.jointSetPoints), before.begin());
    try {
        if (m_RobotState != nullptr) {
            // The robot's set-points seed the inverse solution. They are taken
            // from "#position", the copy of the working state the control
            // cycle publishes every cycle, because the working state itself
            // may be in the middle of a write on the control thread.
            if (Entry const position = GetExact(SYSTEM_VARIABLE_POSITION_NAME)) {
                Kinematic::JointArray seed{};
                std::copy(std::begin(position->state.jointSetPoints), std::end(position->state.jointSetPoints),
                          seed.begin());
                m_Kinematic->SetJoints(seed, false);
            }
        }
        Kinematic::JointArray joints = before;
        m_Kinematic->SetPosition(s.tcp, joints);
        m_Kinematic->GetJoints(joints);
        std::copy(joints.begin(), joints.end(), std::begin(s.jointSetPoints));
    } catch (std::exception const& e) {
        return ConversionFailed(strict, e.what());
    } catch (char const* text) {
        return ConversionFailed(strict, text != nullptr ? text : "");
    }
    return JointsMoved(before.data(), s.jointSetPoints);
}

bool ProgramMemory::ToCartesian(MemoryPosition& entry, bool strict)
{
    if (m_Kinematic == nullptr) {
        return false;
    }
    DataTypes::RobotState& s = entry.state;
    DataTypes::Matrix44 const tcp = s.tcp;
    float const a = s.A;
    float const b = s.B;
    float const c = s.C;
    try {
        Kinematic::JointArray joints{};
        std::copy(std::begin(s.jointSetPoints), std::end(s.jointSetPoints), joints.begin());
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

void ProgramMemory::OnVariableChanged(Entry const& entry, bool changed)
{
    if (changed && entry->name != SYSTEM_VARIABLE_POSITION_NAME) {
        ++m_Changes;
    }
    if (m_VariableChangedCallback) {
        m_VariableChangedCallback(std::shared_ptr<MemoryPosition const>(entry));
    }
}

void ProgramMemory::CreateSystemVariables()
{
    DataTypes::RobotState const defaultPose;
    struct System {
        std::string_view name;
        bool position;
        StoreContentType content;
    };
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
        if (Get(system.name)) {
            continue;
        }
        if (system.position) {
            SetVariableLocked(MemoryPosition(system.name, defaultPose, true), system.content);
            continue;
        }
        double initial = 0.0;
        if (system.name == SYSTEM_VARIABLE_PARTS_GOOD) {
            initial = PartsCounter(true);
        } else if (system.name == SYSTEM_VARIABLE_PARTS_BAD) {
            initial = PartsCounter(false);
        }
        SetVariableLocked(MemoryPosition(system.name, initial, true), system.content);
    }
}

void ProgramMemory::CreateModbusVariables()
{
    DataTypes::RobotState const defaultPose;
    for (int j = 1; j <= MODBUS_VARIABLE_PAIRS; ++j) {
        for (char const* prefix : MODBUS_PREFIXES) {
            std::string const name = ModbusName(prefix, j);
            if (GetExact(name)) {
                continue;
            }
            bool const number = std::string_view(prefix).substr(0, 6) == "mb_num";
            if (number) {
                SetVariableLocked(MemoryPosition(name, 0.0, true), STORE_NUMBER);
            } else {
                SetVariableLocked(MemoryPosition(name, defaultPose, true), STORE_ALL);
            }
        }
    }
}

} // namespace Corvane::Programs
