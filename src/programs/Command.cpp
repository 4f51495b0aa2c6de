/*
 * Supplies what program commands share: reading their XML attributes, checking the values,
 * reaching program variables and evaluating conditions. While a program is read, the Query and
 * Read helpers fetch attributes through two common templates, and the checking helpers clear
 * m_Valid and return false, so a ReadXML can stop at the first unusable value. At run time a
 * variable access goes from the memory check through the look-up to a test of the variable's kind;
 * failures are logged and then thrown. The setters change a local copy and hand it back to
 * m_Memory. A condition prepared during reading is evaluated later without parsing, and other
 * texts get a fresh parser.
 */
#include "programs/Command.h"

#include <algorithm>
#include <cfloat>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "programs/BooleanLogicParserFrontend.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"

namespace Corvane::Programs {

Command::Command() = default;

Command::Command(CommandType type) : m_Type(type) {}

// Only the first-call flag is set again; m_Valid, a pending run request and the prepared condition
// survive a restart of the command.
void Command::Init() { m_FirstCall = true; }

// m_Combinable defaults to true for motion commands as well, so the type test is what makes them
// answer false.
bool Command::IsCombinable() const { return m_Type == LOGIC && m_Combinable; }

int Command::Interpolate(int, float, DataTypes::RobotState*)
{
    std::cerr << "IpoMotionStd" << std::endl;
    // Busy keeps the interpreter at this command, so a logic command that does not override this
    // method never passes control to its successor.
    return RESULT_BUSY;
}

int Command::InterpolateLogic(int, float, DataTypes::RobotState*)
{
    std::cerr << "IpoLogicStd" << std::endl;
    // For a motion command busy means "no abort", the same answer AbortConditionResult gives while
    // its condition does not hold.
    return RESULT_BUSY;
}

// The default writes none of its outputs: the target and the four floats keep what the caller put
// there, so they are no result after this call.
void Command::GetTargetPosition(DataTypes::RobotState*, DataTypes::RobotState*, float&, float&, float&, float&)
{
    Log::addError("Command::GetTargetPosition called but not implemented!");
}

// The caller must pass at least nine readable doubles; no length is checked.
void Command::InitJointMaxVelocities(double const* maxima)
{
    for (int i = 0; i < 9; ++i) {
        m_JointMaxVelocity[i] = static_cast<float>(maxima[i]);
    }
}

namespace {

// Robot joints and external axes have fixed places, 0..5 and 6..8, however few the robot has. With
// 4 robot joints and 1 external axis, the slots 4, 5, 7 and 8 are cleared while 0..3 and 6 keep
// their values. A count of zero or less clears its whole block, and one above the block size
// clears nothing.
void ZeroMissingJoints(float* joints, int robotJoints, int externalJoints)
{
    for (int i = 0; i < 6; ++i) {
        if (i >= robotJoints) {
            joints[i] = 0.0f;
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (k >= externalJoints) {
            joints[6 + k] = 0.0f;
        }
    }
}

} // namespace

void Command::EliminateNonexistentJoints(std::array<float, 9>& joints) const
{
    ZeroMissingJoints(joints.data(), m_NrRobotJoints, m_NrExternalJoints);
}

void Command::EliminateNonexistentJoints(float (&joints)[9]) const
{
    ZeroMissingJoints(joints, m_NrRobotJoints, m_NrExternalJoints);
}

namespace {

// A double as float; values beyond the float range become infinities.
float ToFloat(double value)
{
    // The range is tested before the cast because converting a double outside the float range is
    // undefined behaviour in C++. NaN fails both comparisons and reaches the cast, which keeps it
    // NaN.
    if (value > FLT_MAX) {
        return INFINITY;
    }
    if (value < -FLT_MAX) {
        return -INFINITY;
    }
    return static_cast<float>(value);
}

// The attribute's text, null when the element or the attribute is missing.
char const* AttributeText(tinyxml2::XMLElement const* element, std::string const& name)
{
    return element == nullptr ? nullptr : element->Attribute(name.c_str());
}

// Reads a mandatory attribute with the typed tinyxml2 query `query`.
template <typename T, typename Query>
T ReadTyped(tinyxml2::XMLElement const* element, std::string const& name, Query query)
{
    // Presence is tested first so that a missing attribute and an unparsable one end in different
    // exceptions. A null element counts as a missing attribute, and the query below is never
    // called on it.
    if (AttributeText(element, name) == nullptr) {
        throw XMLAttribNotFoundException(name);
    }
    T value{};
    if (query(element, name.c_str(), &value) != tinyxml2::XML_SUCCESS) {
        throw XMLAttribParseException(name);
    }
    return value;
}

// Reads an optional attribute; the default stands for a missing or unparsable one.
template <typename T, typename Query>
T QueryTyped(tinyxml2::XMLElement const* element, std::string const& name, T defaultValue, Query query)
{
    if (AttributeText(element, name) == nullptr) {
        return defaultValue;
    }
    // The query writes into a local, so a failed parse can leave no partial result in what the
    // caller gets.
    T value{};
    if (query(element, name.c_str(), &value) != tinyxml2::XML_SUCCESS) {
        return defaultValue;
    }
    return value;
}

// These wrappers give the typed tinyxml2 member functions one call shape, so that ReadTyped and
// QueryTyped can take either. The pointer type must match the T the template is called with.
auto const g_QueryInt = [](tinyxml2::XMLElement const* e, char const* n, int* v) { return e->QueryIntAttribute(n, v); };
auto const g_QueryFloat = [](tinyxml2::XMLElement const* e, char const* n, float* v) {
    return e->QueryFloatAttribute(n, v);
};
auto const g_QueryBool = [](tinyxml2::XMLElement const* e, char const* n, bool* v) {
    return e->QueryBoolAttribute(n, v);
};

} // namespace

int Command::QueryInt(tinyxml2::XMLElement const* element, std::string const& name, int defaultValue)
{
    return QueryTyped<int>(element, name, defaultValue, g_QueryInt);
}

float Command::QueryFloat(tinyxml2::XMLElement const* element, std::string const& name, float defaultValue)
{
    return QueryTyped<float>(element, name, defaultValue, g_QueryFloat);
}

bool Command::QueryBool(tinyxml2::XMLElement const* element, std::string const& name, bool defaultValue)
{
    return QueryTyped<bool>(element, name, defaultValue, g_QueryBool);
}

std::string Command::QueryString(tinyxml2::XMLElement const* element, std::string const& name,
                                 std::string const& defaultValue)
{
    char const* text = AttributeText(element, name);
    // The default replaces a missing attribute only; one that is present but empty gives an empty
    // string, which is why QueryUserFrame tests for that separately.
    return text == nullptr ? defaultValue : std::string(text);
}

int Command::ReadInt(tinyxml2::XMLElement const* element, std::string const& name)
{
    return ReadTyped<int>(element, name, g_QueryInt);
}

float Command::ReadFloat(tinyxml2::XMLElement const* element, std::string const& name)
{
    return ReadTyped<float>(element, name, g_QueryFloat);
}

bool Command::ReadBool(tinyxml2::XMLElement const* element, std::string const& name)
{
    return ReadTyped<bool>(element, name, g_QueryBool);
}

std::string Command::ReadString(tinyxml2::XMLElement const* element, std::string const& name)
{
    char const* text = AttributeText(element, name);
    // Any text is acceptable here, the empty one included, so there is no parse failure as in the
    // typed readers.
    if (text == nullptr) {
        throw XMLAttribNotFoundException(name);
    }
    return text;
}

namespace {

// 0..2 x, y, z; 3..5 a, b, c; 6..11 a1..a6; 12..14 e1..e3; -1 for any other name.
int PositionElementIndex(std::string const& element)
{
    // Lowering the name here makes reading and writing accept the same spellings, since both go
    // through this function.
    std::string const e = StringUtils::ToLower(element);
    // The length separates angles from joints: "a" is the angle at index 3, "a1" the joint at
    // index 6.
    if (e.size() == 1) {
        switch (e[0]) {
        case 'x':
            return 0;
        case 'y':
            return 1;
        case 'z':
            return 2;
        case 'a':
            return 3;
        case 'b':
            return 4;
        case 'c':
            return 5;
        default:
            return -1;
        }
    }
    // For example "a3" gives 6 + 2 = 8, and the callers subtract 6 again to reach joint slot 2.
    if (e.size() == 2 && e[0] == 'a' && e[1] >= '1' && e[1] <= '6') {
        return 6 + (e[1] - '1');
    }
    // "e2" gives 12 + 1 = 13, which becomes joint slot 7, the second external axis.
    if (e.size() == 2 && e[0] == 'e' && e[1] >= '1' && e[1] <= '3') {
        return 12 + (e[1] - '1');
    }
    return -1;
}

} // namespace

// The returned pointer leads into the given state, so it must not be used after that state is
// gone.
float* Command::FindPositionElement(DataTypes::RobotState& state, std::string const& element)
{
    int const index = PositionElementIndex(element);
    if (index < 0) {
        return nullptr;
    }
    if (index < 3) {
        // Column 3 of the pose matrix holds the translation, with x, y and z in rows 0 to 2.
        return &state.tcp(index, 3);
    }
    if (index < 6) {
        // The array holds the addresses of the state's own fields; an array of copied values would
        // make a write through the result have no effect.
        float* const angles[3] = {&state.A, &state.B, &state.C};
        return angles[index - 3];
    }
    return &state.jointSetPoints[index - 6];
}

bool Command::ReadPositionElement(DataTypes::RobotState const& state, std::string const& element, float& value)
{
    int const index = PositionElementIndex(element);
    if (index < 0) {
        // `value` is not written for an unknown name, so the caller must test the result before
        // using it.
        return false;
    }
    if (index < 3) {
        value = state.tcp(index, 3);
    } else if (index < 6) {
        float const angles[3] = {state.A, state.B, state.C};
        value = angles[index - 3];
    } else {
        value = state.jointSetPoints[index - 6];
    }
    return true;
}

namespace {

Command::VariableLookupTexts const COMMAND_LOOKUP{"ERROR in CMD: memory not initialized!",
                                                 "Command: memory not initialized", "Command"};

ProgramMemory const& CheckedMemory(ProgramMemory const* memory, Command::VariableLookupTexts const& texts)
{
    if (memory == nullptr) {
        // The log line comes before the throw, so the failure stays on record even if a caller
        // swallows the exception.
        Log::addError(texts.noMemoryLog);
        throw std::runtime_error(texts.noMemoryError);
    }
    return *memory;
}

} // namespace

namespace {

[[noreturn]] void VariableNotFound(std::string_view name, Command::VariableLookupTexts const& texts)
{
    char text[512];
    // The name is a string_view and need not end in a null character, so its length is passed with
    // it. A very long name is cut to fit the buffer, and the log and the exception carry the same
    // cut text.
    std::snprintf(text, sizeof text, "%s: Could not find variable \"%.*s\"!", texts.reader,
                  static_cast<int>(name.size()), name.data());
    Log::addError(text);
    throw std::invalid_argument(text);
}

} // namespace

MemoryPosition Command::FindVariable(ProgramMemory const* memory, std::string const& name,
                                     VariableLookupTexts const& texts)
{
    // Checking for the name first makes an unknown one end in the logged std::invalid_argument.
    // CheckedMemory has thrown by then if the pointer was null, which is why it can be
    // dereferenced below.
    if (!CheckedMemory(memory, texts).HasVariable(name)) {
        VariableNotFound(name, texts);
    }
    return memory->GetVariable(name);
}

void Command::ReadVariable(ProgramMemory const* memory, std::string_view name, VariableLookupTexts const& texts,
                           MemoryPosition& out)
{
    if (!CheckedMemory(memory, texts).ReadVariable(name, out)) {
        VariableNotFound(name, texts);
    }
}

float Command::NumberVariableValue(MemoryPosition const& variable, std::string const& name)
{
    // The kind is tested before the value is touched, so a position variable never passes as a
    // number.
    if (variable.kind != MemoryPosition::KIND_NUMBER) {
        Log::instance().addInternal(Logging::ERROR, "Memory: Variable %s is not a number variable!", name);
        throw std::invalid_argument("GetFromMemory: wrong var type");
    }
    return ToFloat(variable.value);
}

float Command::PositionVariableElement(MemoryPosition const& variable, std::string const& name,
                                       std::string const& element)
{
    if (variable.kind != MemoryPosition::KIND_POSITION) {
        Log::instance().addInternal(Logging::ERROR, "Memory: Variable %s is not a position variable!", name);
        throw std::invalid_argument("GetFromMemory: wrong var type");
    }
    float value = 0.0f;
    if (!ReadPositionElement(variable.state, element, value)) {
        Log::instance().addInternal(Logging::ERROR, "Memory: wrong element access: %s", element);
        throw std::invalid_argument("GetFromMemory: wrong element access");
    }
    return value;
}

ProgramMemory const& Command::RequireMemory() const { return CheckedMemory(m_Memory, COMMAND_LOOKUP); }

DataTypes::UserFrame Command::FindUserFrame(std::string const& name) const
{
    return m_UserFrames ? m_UserFrames->Find(name) : UserFrameLookup{}.Find(name);
}

std::uint64_t Command::SourcesStamp(TargetSources const& sources) const
{
    // The stamp is the sum of the selected change counters: with counts 7 and 3 it is 10, and one
    // more change makes it 11. Stamps can be compared only when taken for the same sources.
    // robotPose adds nothing, because no counter here follows the moving robot, so a caller must
    // look at that flag itself.
    std::uint64_t stamp = 0;
    if (sources.variables && m_Memory != nullptr) {
        stamp += m_Memory->Changes();
    }
    if (sources.frames && m_UserFrames) {
        stamp += m_UserFrames->Changes();
    }
    return stamp;
}

Command::TargetSources Command::VariableSources(std::string const& name)
{
    // The variable memory is a source in every case; the system position variable additionally
    // depends on where the robot is at the moment.
    return {true, false, StringUtils::ToLower(name) == SYSTEM_VARIABLE_POSITION_NAME};
}

Command::TargetSources Command::FrameSources(std::string const& name)
{
    // "#base" is the identity for good; "#tool" sits where the tool is.
    std::string const key = StringUtils::ToLower(name);
    // "#base" therefore yields no source at all, "#tool" yields frames and robotPose, and any
    // other name yields frames alone.
    return {false, key != "#base", key == "#tool"};
}

bool Command::GetVariableFromProgramMemory(std::string const& name, MemoryPosition* out)
{
    *out = FindVariable(m_Memory, name, COMMAND_LOOKUP);
    // Failures leave by exception, so true is the only value ever returned.
    return true;
}

float Command::GetVariableNumberValue(std::string const& name)
{
    MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    return NumberVariableValue(variable, name);
}

void Command::SetVariableNumberValue(std::string const& name, float value)
{
    MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    if (variable.kind != MemoryPosition::KIND_NUMBER) {
        Log::instance().addInternal(Logging::ERROR, "Memory SetVarNumberValue: Variable %s is not a number variable!",
                                    name);
        throw std::invalid_argument("GetFromMemory: wrong var type");
    }
    // This changes the local copy only; the program sees the new value after the SetVariable call,
    // which needs no null test because the look-up above throws without a memory.
    variable.value = value;
    m_Memory->SetVariable(variable, STORE_NUMBER);
}

float Command::GetVariablePositionElement(std::string const& name, std::string const& element)
{
    MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    // PositionVariableElement logs the element as it receives it, so a wrong name appears in lower
    // case in the log.
    return PositionVariableElement(variable, name, StringUtils::ToLower(element));
}

MemoryPosition& Command::ReadProgramVariable(std::string_view name, VariableReadout& into) const
{
    ReadVariable(m_Memory, name, COMMAND_LOOKUP, into.Get());
    // The result refers to the record inside `into`, which must outlive it; another read into the
    // same object replaces its contents.
    return into.Get();
}

float Command::PositionElementOf(MemoryPosition const& variable, std::string_view name, std::string_view element) const
{
    if (variable.kind != MemoryPosition::KIND_POSITION) {
        // This call fails the same kind test and so logs and throws. The strings for name and
        // element are built here, on the failure path, to keep the normal path free of the
        // allocation a long name would cost.
        return PositionVariableElement(variable, std::string(name), std::string(element));
    }
    float value = 0.0f;
    // An element is a word of one or two letters: no allocation.
    if (!ReadPositionElement(variable.state, std::string(element), value)) {
        // The repeated look-up fails again and serves to produce the log line and the exception of
        // PositionVariableElement.
        return PositionVariableElement(variable, std::string(name), StringUtils::ToLower(std::string(element)));
    }
    return value;
}

void Command::SetVariablePositionElement(std::string const& name, std::string const& element, float value)
{
    MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    if (variable.kind != MemoryPosition::KIND_POSITION) {
        Log::instance().addInternal(Logging::ERROR, "Memory SetElement: Variable %s is not a position variable!",
                                    name);
        throw std::invalid_argument("GetFromMemory: wrong var type");
    }
    // The field lies in the local copy, so an unknown element throws below before anything in the
    // program memory has changed.
    float* field = FindPositionElement(variable.state, element);
    if (field == nullptr) {
        Log::instance().addInternal(Logging::ERROR, "Memory SetElement: wrong element access: %s",
                                    StringUtils::ToLower(element));
        throw std::invalid_argument("GetFromMemory: wrong element access");
    }
    *field = value;
    // Pose and joints are stored as they stand; neither is recomputed.
    m_Memory->SetVariable(variable, STORE_ALL);
}

namespace {

// The order must match the joint array: slots 0..5 for the robot, 6..8 for the external axes.
// QueryJoints and the two Required functions index this table by position.
constexpr char const* JOINT_ATTRIBUTES[] = {"a1", "a2", "a3", "a4", "a5", "a6", "e1", "e2", "e3"};

} // namespace

void Command::QueryJoints(tinyxml2::XMLElement const* element, float (&joints)[9])
{
    for (int i = 0; i < 9; ++i) {
        // An unparsable attribute also becomes 0 here; a command that must not accept this has to
        // call CoordinatesPresent as well.
        joints[i] = QueryFloat(element, JOINT_ATTRIBUTES[i], 0.0f);
    }
}

std::string Command::QueryUserFrame(tinyxml2::XMLElement const* element)
{
    std::string frame = QueryString(element, "UserFrame", "#base");
    return frame.empty() ? "#base" : frame;
}

bool Command::AttributePresent(tinyxml2::XMLElement const* element, char const* name, char const* error)
{
    // The element must not be null, unlike in the Query and Read helpers. An empty attribute
    // counts as present.
    if (element->Attribute(name) != nullptr) {
        return true;
    }
    m_Valid = false;
    Log::addError(error);
    return false;
}

bool Command::AttributesFinite(tinyxml2::XMLElement const* element, std::initializer_list<char const*> names,
                               char const* format)
{
    for (char const* name : names) {
        float value = 0.0f;
        // Missing and unparsable attributes pass this test, since only a successful parse can give
        // a non-finite number; CoordinatesPresent is the check that catches those.
        if (element->QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS && !std::isfinite(value)) {
            m_Valid = false;
            m_ReadError = std::string("attribute '") + name + "' is not a number";
            Log::instance().addInternal(Logging::ERROR, format, name);
            return false;
        }
    }
    return true;
}

// A second refusal overwrites the kept reason, so m_ReadError tells the latest one.
void Command::Refuse(char const* command, std::string const& reason)
{
    m_Valid = false;
    m_ReadError = reason;
    Log::instance().addInternal(Logging::ERROR, "Could not read %s, %s", command, reason);
}

bool Command::CoordinatesPresent(tinyxml2::XMLElement const* element, std::span<char const* const> names,
                                 char const* command)
{
    for (char const* name : names) {
        tinyxml2::XMLAttribute const* attribute = element->FindAttribute(name);
        if (attribute == nullptr) {
            Refuse(command, std::string("attribute '") + name + "' is missing");
            return false;
        }
        // strtof, not the XML reader's sscanf: this runs for every
        // coordinate of every motion command of a program.
        char const* text = attribute->Value();
        char* end = nullptr;
        // The number itself is dropped; only where strtof stopped matters. It also accepts "nan"
        // and "inf", which are left to AttributesFinite.
        static_cast<void>(std::strtof(text, &end));
        // Trailing blanks are allowed: "12.5 " passes, while "12.5mm" stops at the "m" and is
        // refused. Where nothing was converted, end equals text and the loop must not run, or a
        // text of blanks alone would look like a number. The cast is needed because isspace is
        // undefined for negative char values.
        while (end != text && std::isspace(static_cast<unsigned char>(*end)) != 0) {
            ++end;
        }
        if (end == text || *end != '\0') {
            Refuse(command, std::string("attribute '") + name + "' is not a number");
            return false;
        }
    }
    return true;
}

std::span<char const* const> Command::RequiredJointAttributes() const
{
    // The robot's joints come first, its external axes after them: a robot
    // with fewer than six joints needs a table of its own.
    static constexpr std::array<std::array<char const*, 9>, 7> ORDERED = [] {
        // Built at compile time, one row per robot joint count. Row 4 reads a1 a2 a3 a4 e1 e2 e3,
        // so the names needed are always an unbroken run from the start of a row. Row r has r + 3
        // names; the null slots behind them are never handed out.
        std::array<std::array<char const*, 9>, 7> tables{};
        for (std::size_t robot = 0; robot <= 6; ++robot) {
            for (std::size_t i = 0; i < robot; ++i) {
                tables[robot][i] = JOINT_ATTRIBUTES[i];
            }
            for (std::size_t e = 0; e < 3; ++e) {
                tables[robot][robot + e] = JOINT_ATTRIBUTES[6 + e];
            }
        }
        return tables;
    }();
    // Clamping keeps the row index within the seven rows and the length within the filled part of
    // the row. With 4 robot joints and 1 external axis the span covers five names, a1 to a4 and
    // e1. The table is static, so the span stays valid after the return.
    auto const robot = static_cast<std::size_t>(std::clamp(m_NrRobotJoints, 0, 6));
    auto const external = static_cast<std::size_t>(std::clamp(m_NrExternalJoints, 0, 3));
    return std::span<char const* const>(ORDERED[robot].data(), robot + external);
}

std::span<char const* const> Command::RequiredExternalAttributes() const
{
    return std::span<char const* const>(JOINT_ATTRIBUTES + 6,
                                        static_cast<std::size_t>(std::clamp(m_NrExternalJoints, 0, 3)));
}

bool Command::PercentInRange(float value, char const* attribute, char const* command)
{
    // NaN fails both comparisons and is refused too.
    if (value > 0.0f && value <= 100.0f) {
        return true;
    }
    Refuse(command, std::string("attribute '") + attribute + "' must be greater than 0 and at most 100");
    return false;
}

bool Command::SmoothingNotNegative(float smooth, char const* command)
{
    // Zero is allowed. The test is written as "at least 0" so that NaN is refused as well, which a
    // test for "below 0" would let through.
    if (smooth >= 0.0f) {
        return true;
    }
    Refuse(command, "attribute 'smooth' must not be negative");
    return false;
}

bool Command::VelocityPositive(float velocity, char const* error)
{
    // NaN fails this comparison and is refused like zero; positive infinity passes.
    if (velocity > 0.0f) {
        return true;
    }
    m_Valid = false;
    Log::addError(error);
    return false;
}

void Command::PrepareCondition(std::string const& condition) { m_PreparedCondition.Prepare(condition); }

bool Command::EvaluateCondition(std::string const& condition, DataTypes::RobotState* state) const
{
    // The prepared parser is used only for the very text it was prepared for, so a condition
    // changed since then is parsed anew and never answered from the old one.
    if (m_PreparedCondition.Holds(condition)) {
        return m_PreparedCondition.Evaluate(m_Memory, state);
    }
    BooleanLogicParser::BooleanLogicParserFrontend parser;
    parser.SetExpression(condition);
    return parser.GetCurrentResult(m_Memory, state);
}

int Command::AbortConditionResult(std::string const& condition, DataTypes::RobotState* state) const
{
    // Motion commands without an abort condition carry "false"; it is asked
    // every control cycle, so it is answered without parsing (and without
    // allocating).
    if (condition == "false") {
        return RESULT_BUSY;
    }
    // Without a first successor m_Successor[0] is -2, the same value as RESULT_END, so a condition
    // that holds then ends the program. Only the exact text "false" takes the short way above;
    // another spelling such as "False" is evaluated here.
    return EvaluateCondition(condition, state) ? m_Successor[0] : RESULT_BUSY;
}

std::string Command::FlowLinksToString() const
{
    char text[96];
    // The fixed text takes 19 characters and four ints at most 11 each, 63 in all, so the buffer
    // cannot cut the line.
    std::snprintf(text, sizeof text, " - Pre: %d - Succ: %d %d %d", m_Pre, m_Successor[0], m_Successor[1],
                  m_Successor[2]);
    return text;
}

} // namespace Corvane::Programs
