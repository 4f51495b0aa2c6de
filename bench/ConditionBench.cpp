#include <benchmark/benchmark.h>

#include "foundation/RobotState.h"
#include "programs/BooleanLogicParserFrontend.h"
#include "programs/ProgramMemory.h"

namespace {

using Corvane::BooleanLogicParser::BooleanLogicParserFrontend;
using Corvane::DataTypes::RobotState;
using Corvane::Programs::ProgramMemory;

// What a condition costs per control cycle: a fresh frontend, tokenizing and
// checking the text, resolving one input and one variable, evaluating.
void BM_ConditionParseAndEvaluate(benchmark::State& state)
{
    ProgramMemory memory;
    memory.SetVariableSingle("x", 7.0, true);
    RobotState robot;
    robot.digitalInputs[2] = true;
    for (auto _ : state) {
        BooleanLogicParserFrontend frontend;
        frontend.SetExpression("din3 and x > 5");
        bool const result = frontend.GetCurrentResult(&memory, &robot);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ConditionParseAndEvaluate);

// The evaluation alone, on an expression set once.
void BM_ConditionEvaluate(benchmark::State& state)
{
    ProgramMemory memory;
    memory.SetVariableSingle("x", 7.0, true);
    RobotState robot;
    robot.digitalInputs[2] = true;
    BooleanLogicParserFrontend frontend;
    frontend.SetExpression("din3 and x > 5");
    for (auto _ : state) {
        bool const result = frontend.GetCurrentResult(&memory, &robot);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ConditionEvaluate);

} // namespace

BENCHMARK_MAIN();
