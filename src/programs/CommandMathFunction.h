#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/Command.h"

namespace Corvane::Programs {

// The non-empty pieces of text between any of the delimiter characters, in
// order.
std::vector<std::string> SplitString(std::string const& text, std::string const& delimiters);

// The decimal number an operand starts with ("5mm" is 5): an optional sign,
// digits with an optional point, an optional exponent. Empty when the text
// does not start with a digit, a sign or a point followed by digits, so names
// such as "infeed" or "nancy" are never numbers; "0x10" is 0.
std::optional<float> ReadDecimalNumber(std::string const& text);

// Program element "MathOperator": combines the first operand (a number
// variable, a position variable or a position element "name.element") with
// the second one and writes the result back into the first operand.
//
// A position's vector is x, y, z of the pose's translation, A, B, C and the
// nine joint values.
class CommandMathFunction : public Command {
public:
    CommandMathFunction();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    // Performs the operation and continues with the ordinary successor.
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    // Number with number, single precision; an unknown function throws
    // std::invalid_argument "Unknown operation in MathOperator!".
    float Operation(float a, float b) const;
    double CalculateScalar(double a, double b) const;
    // Position with position ("add", "subtract", "set") and position with
    // number ("multiply", "divide", "modulus"): a copy of a with its vector
    // replaced by the result.
    DataTypes::RobotState CalculateVector(DataTypes::RobotState const& a, DataTypes::RobotState const& b) const;
    DataTypes::RobotState CalculateVector(DataTypes::RobotState const& a, double s) const;

    std::string m_Function;
    std::string m_FirstOperand;
    std::string m_SecondOperand;

private:
    // The scalar value of the second operand: a number literal, a number
    // variable or a position element; empty when it is none of these.
    std::optional<float> ScalarOperand();
    // Variable and element of "name.element" (pieces between points, empty
    // ones skipped), views into operand; throws when either is missing.
    struct ElementReference {
        std::string_view variable;
        std::string_view element;
    };
    static ElementReference SplitElementReference(std::string const& operand);

    // The operands as read in a step, kept from step to step.
    VariableReadout m_First;
    VariableReadout m_Second;
};

} // namespace Corvane::Programs
