#include "programs/CommandMathFunction.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

namespace {

constexpr int VECTOR_SIZE = 15;

// The fifteen vector values of a position: translation, angles, joints.
void ReadVector(DataTypes::RobotState const& s, float (&v)[VECTOR_SIZE])
{
    v[0] = s.tcp(0, 3);
    v[1] = s.tcp(1, 3);
    v[2] = s.tcp(2, 3);
    v[3] = s.A;
    v[4] = s.B;
    v[5] = s.C;
    for (int k = 0; k < 9; ++k) {
        v[6 + k] = s.jointSetPoints[k];
    }
}

void WriteVector(DataTypes::RobotState& s, float const (&v)[VECTOR_SIZE])
{
    s.tcp(0, 3) = v[0];
    s.tcp(1, 3) = v[1];
    s.tcp(2, 3) = v[2];
    s.A = v[3];
    s.B = v[4];
    s.C = v[5];
    for (int k = 0; k < 9; ++k) {
        s.jointSetPoints[k] = v[6 + k];
    }
}

[[noreturn]] void ThrowInvalidOperation() { throw std::invalid_argument("Invalid operation in MathOperator"); }

[[noreturn]] void ThrowUnknownVectorOperation() { throw std::invalid_argument("Unknown operation in MathOperator"); }

bool IsVectorFunction(std::string const& f)
{
    return f == "add" || f == "subtract" || f == "set" || f == "multiply" || f == "divide" || f == "modulus";
}

} // namespace

std::optional<float> ReadDecimalNumber(std::string const& text)
{
    // Sign, digits, a point, digits, an exponent: the longest such prefix.
    std::size_t i = 0;
    auto digits = [&text, &i] {
        std::size_t const start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return std::nullopt;
    }
    std::size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() > 0) {
            end = i;
        }
    }
    return std::strtof(text.substr(0, end).c_str(), nullptr);
}

std::vector<std::string> SplitString(std::string const& text, std::string const& delimiters)
{
    std::vector<std::string> pieces;
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        std::size_t const end = text.find_first_of(delimiters, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return pieces;
}

CommandMathFunction::CommandMathFunction()
    : Command(LOGIC)
{
    m_Name = "CommandMathFunction";
}

void CommandMathFunction::ReadXML(tinyxml2::XMLElement* element, bool /*quiet*/)
{
    try {
        int const nr = QueryInt(element, "Nr", 0);
        char const* function = element->Attribute("Function");
        char const* first = element->Attribute("FirstOperand");
        char const* second = element->Attribute("SecondOperand");
        if (function == nullptr || first == nullptr || second == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandMathFunction, incomplete arguments");
            return;
        }
        m_Function = StringUtils::ToLower(function);
        m_FirstOperand = StringUtils::ToLower(first);
        m_SecondOperand = StringUtils::ToLower(second);
        Log::instance().addInternal(Logging::INFO, "   Nr. %d: Math %s FirstOp: %s SecondOp: %s", nr, m_Function,
                                    m_FirstOperand, m_SecondOperand);
        m_Valid = true;
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Could not read Math command: %s", e.what());
    }
}

float CommandMathFunction::Operation(float a, float b) const
{
    if (m_Function == "add") {
        return a + b;
    }
    if (m_Function == "subtract") {
        return a - b;
    }
    if (m_Function == "set") {
        return b;
    }
    if (m_Function == "multiply") {
        return a * b;
    }
    if (m_Function == "divide") {
        return a / b;
    }
    if (m_Function == "modulus") {
        return std::fmod(a, b);
    }
    throw std::invalid_argument("Unknown operation in MathOperator!");
}

double CommandMathFunction::CalculateScalar(double a, double b) const
{
    return Operation(static_cast<float>(a), static_cast<float>(b));
}

DataTypes::RobotState CommandMathFunction::CalculateVector(DataTypes::RobotState const& a,
                                                           DataTypes::RobotState const& b) const
{
    if (!IsVectorFunction(m_Function)) {
        ThrowUnknownVectorOperation();
    }
    float p[VECTOR_SIZE];
    float q[VECTOR_SIZE];
    ReadVector(a, p);
    ReadVector(b, q);
    for (int k = 0; k < VECTOR_SIZE; ++k) {
        if (m_Function == "add") {
            p[k] = p[k] + q[k];
        } else if (m_Function == "subtract") {
            p[k] = p[k] - q[k];
        } else if (m_Function == "set") {
            p[k] = q[k];
        } else {
            ThrowInvalidOperation();
        }
    }
    DataTypes::RobotState result = a;
    WriteVector(result, p);
    return result;
}

DataTypes::RobotState CommandMathFunction::CalculateVector(DataTypes::RobotState const& a, double s) const
{
    if (!IsVectorFunction(m_Function)) {
        ThrowUnknownVectorOperation();
    }
    float p[VECTOR_SIZE];
    ReadVector(a, p);
    float const sf = static_cast<float>(s);
    for (int k = 0; k < VECTOR_SIZE; ++k) {
        bool const translation = k < 3;
        double const value = p[k];
        if (m_Function == "multiply") {
            p[k] = translation ? p[k] * sf : static_cast<float>(value * s);
        } else if (m_Function == "divide") {
            p[k] = translation ? p[k] / sf : static_cast<float>(value / s);
        } else if (m_Function == "modulus") {
            p[k] = translation ? std::fmod(p[k], sf) : static_cast<float>(std::fmod(value, s));
        } else {
            ThrowInvalidOperation();
        }
    }
    DataTypes::RobotState result = a;
    WriteVector(result, p);
    return result;
}

std::pair<std::string, std::string> CommandMathFunction::SplitElementReference(std::string const& operand)
{
    std::vector<std::string> const pieces = SplitString(operand, ".");
    if (pieces.size() < 2) {
        throw std::invalid_argument("Invalid position element '" + operand + "' in MathOperator");
    }
    return {pieces[0], pieces[1]};
}

std::optional<float> CommandMathFunction::ScalarOperand()
{
    if (std::optional<float> const number = ReadDecimalNumber(m_SecondOperand)) {
        return number;
    }
    if (m_Memory->GetVariableType(m_SecondOperand) == MemoryPosition::KIND_NUMBER) {
        return GetVariableNumberValue(m_SecondOperand);
    }
    if (m_SecondOperand.find('.') != std::string::npos) {
        auto const [variable, element] = SplitElementReference(m_SecondOperand);
        return GetVariablePositionElement(variable, element);
    }
    return std::nullopt;
}

int CommandMathFunction::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    RequireMemory();
    auto const requireScalar = [this]() {
        std::optional<float> const b = ScalarOperand();
        if (!b) {
            throw std::invalid_argument("Invalid second operand, must be scalar");
        }
        return *b;
    };

    if (m_FirstOperand.find('.') != std::string::npos) {
        auto const [variable, element] = SplitElementReference(m_FirstOperand);
        float const a = GetVariablePositionElement(variable, element);
        float const r = Operation(a, requireScalar());
        MemoryPosition copy = m_Memory->GetVariable(variable);
        float* const field = FindPositionElement(copy.state, element);
        if (field == nullptr) {
            throw std::invalid_argument("GetFromMemory: wrong element access");
        }
        *field = r;
        m_Memory->SetProgramVariable(copy, STORE_ALL);
    } else if (m_Memory->GetVariableType(m_FirstOperand) == MemoryPosition::KIND_NUMBER) {
        float const a = GetVariableNumberValue(m_FirstOperand);
        float const r = Operation(a, requireScalar());
        m_Memory->SetProgramVariable(MemoryPosition(m_FirstOperand, static_cast<double>(r), false), STORE_NUMBER);
    } else {
        std::optional<float> const s = ScalarOperand();
        MemoryPosition const p = m_Memory->GetVariable(m_FirstOperand);
        if (p.kind == MemoryPosition::KIND_NONE) {
            throw std::invalid_argument("Variable not defined");
        }
        DataTypes::RobotState result;
        if (s) {
            result = CalculateVector(p.state, static_cast<double>(*s));
        } else {
            MemoryPosition const q = m_Memory->GetVariable(m_SecondOperand);
            if (q.kind == MemoryPosition::KIND_NONE) {
                throw std::invalid_argument("Variable not defined");
            }
            result = CalculateVector(p.state, q.state);
        }
        m_Memory->SetProgramVariable(MemoryPosition(m_FirstOperand, result, false), STORE_ALL);
    }
    return m_Successor[0];
}

std::string CommandMathFunction::ToString() const
{
    return "Command Math " + m_Function + " FirstOp: " + m_FirstOperand + " SecondOp: " + m_SecondOperand
        + FlowLinksToString();
}

} // namespace Corvane::Programs
