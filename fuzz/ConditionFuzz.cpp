// The condition parser: the input is a condition text as it stands in a
// program's If, Loop, Wait or abort condition, evaluated against a memory
// with a number and a position variable and a robot state with some inputs
// and signals set. Syntax and evaluation errors are exceptions by design.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "foundation/RobotState.h"
#include "programs/BooleanLogicParserFrontend.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"

using namespace Corvane;

namespace {

struct Fixture {
    Fixture()
    {
        memory.SetVariableSingle("x", 5.5, true);
        memory.SetVariableSingle("counter", -3.0, true);
        DataTypes::RobotState pose;
        pose.tcp(0, 3) = 10.0F;
        pose.tcp(2, 3) = 150.0F;
        pose.A = 30.0F;
        pose.jointSetPoints[0] = 10.0F;
        memory.SetVariablePos("p", pose, true, Programs::STORE_ALL);
        state.digitalInputs[0] = true;
        state.digitalInputs[63] = true;
        state.globalSignals[6] = true;
        state.globalSignals[99] = true;
    }

    Programs::ProgramMemory memory;
    DataTypes::RobotState state;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static Fixture fixture;
    std::string const text = Fuzz::Text(data, size);
    try {
        BooleanLogicParser::BooleanLogicParserFrontend parser;
        parser.SetExpression(text);
        (void)parser.GetCurrentResult(&fixture.memory, &fixture.state);
    } catch (std::exception const&) {
        // A refused condition: the reader's answer to bad input.
    }
    return 0;
}
