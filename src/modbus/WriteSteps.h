#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "modbus/ProcessHooks.h"
#include "modbus/WriteRunner.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// What the write handlers of one request leave for the robot, in order: the
// handlers run on the listener and only read the tables; what they ask of
// the robot (which may wait for the control cycle) runs as these steps, off
// the listener (WriteRunner), and the request's reply leaves once they ran.
// The program variables a request writes are one step, done once the
// control cycle has applied them (at most VARIABLE_APPLY_WAIT). A request
// whose commands change what the reads take from the cycle's publication
// (the run state, the program counts, flags, signals, outputs) ends with a
// step that waits
// until the cycle published a state made after them (at most
// PUBLICATION_WAIT): a read right after the reply shows them.
class WriteSteps {
public:
    static constexpr std::chrono::milliseconds VARIABLE_APPLY_WAIT{1000};
    static constexpr std::chrono::milliseconds PUBLICATION_WAIT{500};

    // The robot the steps act on, and the process's hooks.
    void SetRobot(std::shared_ptr<RobotOperations> robot, std::shared_ptr<ProcessHooks const> hooks)
    {
        m_Robot = std::move(robot);
        m_Hooks = std::move(hooks);
    }
    // Nothing left over, no refusal said.
    void Clear();

    // Leaves action(robot, hooks) as a step of this request.
    template <typename Action> void Later(Action action)
    {
        m_Steps.push_back([robot = m_Robot, hooks = m_Hooks, action = std::move(action)]() -> int {
            action(*robot, *hooks);
            return 0;
        });
    }
    // Leaves action(robot, hooks) as a step of this request; what it
    // returns (0 or an exception code) is the request's verdict.
    template <typename Action> void LaterAnswered(Action action)
    {
        m_Steps.push_back(
            [robot = m_Robot, hooks = m_Hooks, action = std::move(action)]() -> int { return action(*robot, *hooks); });
    }
    // A program variable this request writes.
    void AddVariableWrite(RobotOperations::VariableWrite write) { m_VariableWrites.push_back(std::move(write)); }
    // The steps left so far change what the cycle publishes: the request's
    // reply waits for a publication made after them.
    void AwaitPublication() { m_AwaitPublication = true; }

    // The steps of the request, taken; its variable writes after them, the
    // wait for the publication last.
    std::vector<WriteStep> Take();

private:
    // The step of a request's variable writes: each handed to the robot (a
    // refusal is logged once for each run of refused writes and answered
    // with exception 4), then the wait for the cycle to apply them
    // (exception 6 when it does not in time).
    WriteStep VariableWriteStep(std::vector<RobotOperations::VariableWrite> writes);
    // The step that waits for the publication (a reply that goes without
    // it is logged once for each run of such replies); always 0: the
    // commands were carried out.
    WriteStep PublicationStep();

    std::shared_ptr<RobotOperations> m_Robot;
    std::shared_ptr<ProcessHooks const> m_Hooks;
    // A PLC's variable write was refused (logged once); read and written
    // by the write steps.
    std::shared_ptr<std::atomic<bool>> m_VariableCapReported = std::make_shared<std::atomic<bool>>(false);
    // A reply went without the publication it waited for (logged once);
    // read and written by the write steps.
    std::shared_ptr<std::atomic<bool>> m_PublicationLateReported = std::make_shared<std::atomic<bool>>(false);
    std::vector<WriteStep> m_Steps;
    std::vector<RobotOperations::VariableWrite> m_VariableWrites;
    bool m_AwaitPublication = false;
};

} // namespace Corvane::Modbus
