#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "foundation/RobotState.h"
#include "programs/PreparedCondition.h"
#include "programs/UserFrameLookup.h"
#include "programs/VariableReadout.h"
#include "programs/XMLAttribNotFoundException.h"
#include "programs/XMLAttribParseException.h"
#include "programs/XMLException.h"

namespace Corvane::Programs {

class IPO;
class ProgramMemory;
struct MemoryPosition;

// Abstract base of every program command: one object per program element.
//
// Result codes of Interpolate and InterpolateLogic:
//   >= 0        index of the next command in the same program
//   -1          busy, call again next cycle (-3 .. -10 act the same)
//   -2          end of this program
//   <= -11      call sub-program number -(code) - 10
//
// Commands are held through std::shared_ptr created for the concrete class;
// the destructor is protected and not virtual, so a command is never deleted
// through a Command pointer.
class Command {
public:
    enum CommandType { JOINT = 0, CARTESIAN = 1, LOGIC = 2 };
    // What a command asks of the interpreter that owns its program (m_Ipo);
    // the interpreter running the command takes it after Interpolate returns.
    enum class RunRequest { None, Pause, Stop };

    static constexpr int RESULT_BUSY = -1;
    static constexpr int RESULT_END = -2;
    static constexpr int NO_SUCCESSOR = -2;
    static constexpr int NO_PREDECESSOR = -42;
    // Sub-program k is called by returning SubProgramCallCode(k).
    static constexpr int SubProgramCallCode(int program) { return -(program + 10); }
    // The sub-program number of a call code (<= -11).
    static constexpr int SubProgramFromCode(int code) { return -code - 10; }

    Command();
    explicit Command(CommandType type);

    Command(Command const&) = default;
    Command& operator=(Command const&) = default;

    // Reads the element's attributes. Clears m_Valid for an unusable element
    // or throws an XMLException; quiet suppresses the per-element log lines.
    virtual void ReadXML(tinyxml2::XMLElement* element, bool quiet) = 0;
    virtual void Init();
    virtual bool IsCombinable() const;
    // One execution step of a logic command.
    virtual int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    // The per-cycle logic step of a motion command while its path runs.
    virtual int InterpolateLogic(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    // True for the motion commands whose InterpolateLogic checks an abort
    // condition while their path runs.
    virtual bool HasAbortCondition() const { return false; }
    // The request of the last Interpolate, cleared by the call.
    RunRequest TakeRunRequest() { return std::exchange(m_RunRequest, RunRequest::None); }
    // Target of a motion command in the base frame and its motion parameters.
    virtual void GetTargetPosition(DataTypes::RobotState* start, DataTypes::RobotState* target, float& velocity,
                                   float& velPercent, float& acceleration, float& smooth);
    virtual std::string ToString() const = 0;

    // What the target of GetTargetPosition is read from besides the command
    // itself and the start it is given. A path planned before its start is
    // followed only while these are as they were when it was planned.
    struct TargetSources {
        bool variables = false; // program variables (m_Memory)
        bool frames = false;    // stored user frames (m_UserFrames)
        bool robotPose = false; // the robot's pose of the moment ("#position", "#tool")

        TargetSources operator|(TargetSources const& other) const
        {
            return {variables || other.variables, frames || other.frames, robotPose || other.robotPose};
        }
    };
    virtual TargetSources TargetResolvedFrom() const { return {}; }
    // A stamp of the changes of the given sources: where two stamps are
    // equal, none of them changed between the two. No lock, no allocation.
    std::uint64_t SourcesStamp(TargetSources const& sources) const;

    // Copies nine joint maxima (robot joints 0..5, external axes 6..8).
    void InitJointMaxVelocities(double const* maxima);
    // Zeroes the joint values of joints the kinematic does not have.
    void EliminateNonexistentJoints(std::array<float, 9>& joints) const;
    void EliminateNonexistentJoints(float (&joints)[9]) const;

    // Attribute readers. Query* fall back to the default for a missing or
    // unparsable attribute; Read* throw XMLAttribNotFoundException or
    // XMLAttribParseException.
    static int QueryInt(tinyxml2::XMLElement const* element, std::string const& name, int defaultValue);
    static float QueryFloat(tinyxml2::XMLElement const* element, std::string const& name, float defaultValue);
    static bool QueryBool(tinyxml2::XMLElement const* element, std::string const& name, bool defaultValue);
    static std::string QueryString(tinyxml2::XMLElement const* element, std::string const& name,
                                   std::string const& defaultValue);
    static int ReadInt(tinyxml2::XMLElement const* element, std::string const& name);
    static float ReadFloat(tinyxml2::XMLElement const* element, std::string const& name);
    static bool ReadBool(tinyxml2::XMLElement const* element, std::string const& name);
    static std::string ReadString(tinyxml2::XMLElement const* element, std::string const& name);

    // Position elements: "x", "y", "z" (translation of tcp), "a", "b", "c"
    // (angles), "a1".."a6" (joints 0..5), "e1".."e3" (joints 6..8), in any
    // letter case. FindPositionElement gives the field, null for any other
    // name; ReadPositionElement its value, false for any other name.
    static float* FindPositionElement(DataTypes::RobotState& state, std::string const& element);
    static bool ReadPositionElement(DataTypes::RobotState const& state, std::string const& element, float& value);

    // Texts of the failures of FindVariable; they name the reader.
    struct VariableLookupTexts {
        char const* noMemoryLog;   // logged when there is no memory
        char const* noMemoryError; // what() of the std::runtime_error then
        char const* reader;        // "<reader>: Could not find variable \"<name>\"!"
    };
    // The variable `name` of `memory`. Throws std::runtime_error without a
    // memory and std::invalid_argument for an unknown name, each logged.
    static MemoryPosition FindVariable(ProgramMemory const* memory, std::string const& name,
                                       VariableLookupTexts const& texts);
    // The same into out, a record the caller keeps: allocates nothing when
    // out.name has room for the name (VariableReadout), but on a failure.
    static void ReadVariable(ProgramMemory const* memory, std::string_view name, VariableLookupTexts const& texts,
                             MemoryPosition& out);
    // The value of a number variable as float (beyond the float range: an
    // infinity); a variable of another kind is logged and thrown as
    // std::invalid_argument.
    static float NumberVariableValue(MemoryPosition const& variable, std::string const& name);
    // An element of a position variable (see ReadPositionElement); another
    // kind of variable or an unknown element, which the log line names as
    // given, is logged and thrown as std::invalid_argument.
    static float PositionVariableElement(MemoryPosition const& variable, std::string const& name,
                                         std::string const& element);

    // Program variables in m_Memory; failures are logged and thrown.
    bool GetVariableFromProgramMemory(std::string const& name, MemoryPosition* out);
    float GetVariableNumberValue(std::string const& name);
    void SetVariableNumberValue(std::string const& name, float value);
    float GetVariablePositionElement(std::string const& name, std::string const& element);
    // The same without allocating, for the names a command keeps: the
    // variable read into `into`, failures logged and thrown as above.
    MemoryPosition& ReadProgramVariable(std::string_view name, VariableReadout& into) const;
    float PositionElementOf(MemoryPosition const& variable, std::string_view name, std::string_view element) const;
    void SetVariablePositionElement(std::string const& name, std::string const& element, float value);

    // The joint target written in the program itself (not from a variable or
    // a position store), in the user's convention; false when there is none.
    virtual bool LiteralJointTarget(std::array<float, 9>&) const { return false; }

    IPO* m_Ipo = nullptr;
    ProgramMemory* m_Memory = nullptr;
    // The user frames motion targets are given in; set with m_Memory by
    // whoever hands the command to an interpreter. Null: the default look-up
    // (only "#base" and "#tool", as the identity).
    std::shared_ptr<UserFrameLookup const> m_UserFrames;
    int m_CommandNumber = -1;
    CommandType m_Type = LOGIC;
    std::string m_Name;
    bool m_Valid = true;
    // Why ReadXML refused the command, where it says more than "invalid".
    std::string m_ReadError;
    int m_Pre = NO_PREDECESSOR;
    int m_Successor[3] = {NO_SUCCESSOR, NO_SUCCESSOR, NO_SUCCESSOR};
    bool m_FirstCall = true;
    int m_NrRobotJoints = 6;
    int m_NrExternalJoints = 3;
    float m_JointMaxVelocity[9] = {45.0f, 45.0f, 45.0f, 45.0f, 45.0f, 45.0f, 45.0f, 45.0f, 45.0f};
    float m_VelPercent = 30.0f;
    float m_Velocity = 10.0f;
    float m_OriVelocity = 90.0f;
    float m_Acceleration = 30.0f;
    float m_Smooth = 30.0f;
    bool m_Combinable = true;
    // Set by the loader when the command belongs to the logic interpreter
    // (the owner pointer names the main interpreter there).
    bool m_InLogicProgram = false;

private:
    RunRequest m_RunRequest = RunRequest::None;
    mutable PreparedCondition m_PreparedCondition;

protected:
    virtual ~Command() = default;

    // Asks the owning interpreter to pause or stop once Interpolate returns.
    void RequestRun(RunRequest request) { m_RunRequest = request; }

    // " - Pre: %d - Succ: %d %d %d", the common end of every ToString line.
    std::string FlowLinksToString() const;

    // m_Memory; without one, logged and thrown as std::runtime_error.
    ProgramMemory const& RequireMemory() const;
    // The frame of that name through m_UserFrames; throws
    // UserFrameNotFoundException for an unknown name.
    DataTypes::UserFrame FindUserFrame(std::string const& name) const;

    // Helpers of the motion commands.
    // The sources of a target read from the variable `name` or given in the
    // user frame `name`.
    static TargetSources VariableSources(std::string const& name);
    static TargetSources FrameSources(std::string const& name);
    // The nine joint values "a1".."a6", "e1".."e3"; 0 for a missing one.
    static void QueryJoints(tinyxml2::XMLElement const* element, float (&joints)[9]);
    // "UserFrame"; "#base" when it is missing or empty.
    static std::string QueryUserFrame(tinyxml2::XMLElement const* element);
    // False when the attribute is missing: m_Valid is cleared and `error`
    // logged.
    bool AttributePresent(tinyxml2::XMLElement const* element, char const* name, char const* error);
    // False when one of the attributes reads as a number that is not finite
    // ("nan", "inf"): m_Valid is cleared and `format` is logged with the
    // first such attribute's name.
    bool AttributesFinite(tinyxml2::XMLElement const* element, std::initializer_list<char const*> names,
                          char const* format);
    // False unless velocity > 0: m_Valid is cleared and `error` logged. A
    // velocity of 0 would make an endless motion and a path of non-numbers.
    bool VelocityPositive(float velocity, char const* error);
    // Refuses the command: m_Valid is cleared, "<command>: <reason>" logged
    // and the reason kept in m_ReadError for the loader's error line.
    void Refuse(char const* command, std::string const& reason);
    // False (refused) when one of the attributes is missing or not a number.
    bool CoordinatesPresent(tinyxml2::XMLElement const* element, std::span<char const* const> names,
                            char const* command);
    // The joint attributes a move to a joint target needs: "a1" to the robot's
    // joint count, "e1" to its external axis count.
    std::span<char const* const> RequiredJointAttributes() const;
    // The external axes' part of RequiredJointAttributes ("e1" onwards).
    std::span<char const* const> RequiredExternalAttributes() const;
    // False (refused) unless 0 < value <= 100: a percentage of a limit.
    bool PercentInRange(float value, char const* attribute, char const* command);
    // False (refused) when the smoothing is negative: the planner would cut
    // the corner backwards and run the path in reverse.
    bool SmoothingNotNegative(float smooth, char const* command);
    // Parses the command's condition where the program is read (ReadXML),
    // so that EvaluateCondition of that text neither parses nor allocates on
    // the control cycle.
    void PrepareCondition(std::string const& condition);
    // The condition text evaluated against m_Memory and `state`: by the
    // prepared parser when it was prepared for this text, else by a fresh
    // one; its failures propagate.
    bool EvaluateCondition(std::string const& condition, DataTypes::RobotState* state) const;
    // The first successor when the condition holds, otherwise RESULT_BUSY.
    int AbortConditionResult(std::string const& condition, DataTypes::RobotState* state) const;
};

} // namespace Corvane::Programs
