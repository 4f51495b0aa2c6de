#include "modbus/WriteSteps.h"

#include <modbus/modbus.h>

#include <string>

#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "robotmaster/OperationMode.h"

namespace Corvane::Modbus {

void WriteSteps::Clear()
{
    m_VariableCapReported->store(false);
    m_PublicationLateReported->store(false);
    m_Steps.clear();
    m_VariableWrites.clear();
    m_AwaitPublication = false;
}

WriteStep WriteSteps::VariableWriteStep(std::vector<RobotOperations::VariableWrite> writes)
{
    return [robot = m_Robot, writes = std::move(writes), reported = m_VariableCapReported]() -> int {
        std::uint64_t last = 0;
        for (RobotOperations::VariableWrite const& write : writes) {
            std::uint64_t ticket = 0;
            RobotOperations::VariableWriteResult const result = robot->WriteVariable(write, &ticket);
            // A PLC creates variables only up to the memory's bound for
            // clients; said once for each run of refused writes.
            bool const refused = result != RobotOperations::VariableWriteResult::Queued;
            if (refused && !reported->exchange(true)) {
                Log::instance().addInternal(Logging::ERROR, "Modbus: Program variable \"%s\" not created: %s",
                                            StringUtils::ForLog(write.name),
                                            std::string(result == RobotOperations::VariableWriteResult::TooMany
                                                            ? "too many program variables"
                                                            : "too many writes waiting"));
            }
            if (refused) {
                return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
            }
            reported->store(false);
            last = ticket;
        }
        // The reply leaves once the cycle has applied the writes: a read
        // right after it shows them.
        if (last != 0 && !robot->WaitForVariableWrite(last, VARIABLE_APPLY_WAIT)) {
            Log::addError("Modbus: Program variable write not applied in time, the control cycle does not run");
            return MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;
        }
        return 0;
    };
}

WriteStep WriteSteps::PublicationStep()
{
    return [robot = m_Robot, reported = m_PublicationLateReported]() -> int {
        // Outside normal operation (a serious failure, the CAN bridge) the
        // cycle publishes nothing: there is nothing to wait for. Asked of
        // the process as it is now: the live view shows a change of the
        // state only from its next publication on (leaving the CAN bridge,
        // a failure the hardware reports), and a wait decided on it would
        // skip a publication that comes or wait for one that does not.
        if (robot->ProcessOperationMode() != OperationMode::Normal) {
            return 0;
        }
        // A command a client thread applied (a pause, a stop) may have come
        // while the cycle was publishing: that publication can show the
        // interpreters as they were before it, the one after it cannot.
        std::uint64_t const seen = robot->PublishedStateCount();
        if (robot->WaitForPublication(seen + 1, PUBLICATION_WAIT)) {
            reported->store(false);
        } else if (!reported->exchange(true)) {
            Log::addError("Modbus: A write's effect was not published in time, the control cycle does not run; "
                          "replying without it");
        }
        return 0;
    };
}

std::vector<WriteStep> WriteSteps::Take()
{
    if (!m_VariableWrites.empty()) {
        m_Steps.push_back(VariableWriteStep(std::move(m_VariableWrites)));
        m_VariableWrites.clear();
    }
    if (m_AwaitPublication && !m_Steps.empty()) {
        m_Steps.push_back(PublicationStep());
    }
    m_AwaitPublication = false;
    std::vector<WriteStep> steps = std::move(m_Steps);
    m_Steps.clear();
    return steps;
}

} // namespace Corvane::Modbus
