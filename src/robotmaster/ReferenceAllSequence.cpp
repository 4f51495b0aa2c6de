/*
 * Runs a reference-all as a state machine that moves at most one step per control cycle. Step
 * collects the cycle's facts from the Host, Decide turns them into a decision through an ordered
 * rule table, and Step then acts on it by counting a retry, referencing a joint or ending the run.
 * A finished step and an exhausted table both go through EndIfDone, which rewinds the position and
 * may hand over to the referencing program. Until Start has supplied a table and set the active
 * flag, Step only reports Idle.
 */
#include "robotmaster/ReferenceAllSequence.h"

#include <utility>

#include "foundation/Log.h"

namespace Corvane {

namespace {

using Decision = ReferenceAllSequence::Decision;
using Inputs = ReferenceAllSequence::Inputs;

bool ValidJoint(Inputs const& in) { return in.joint >= 0 && in.joint < in.axisCount; }

// The predicates capture nothing, so they convert to plain function pointers and the table can be
// constexpr.
struct Rule {
    Decision decision;
    bool (*applies)(Inputs const&);
};

// One cycle of the sequence, first matching row wins.
constexpr Rule RULES[] = {
    {Decision::WaitCommand, [](Inputs const& in) { return in.commandRunning; }},
    {Decision::WaitBrake, [](Inputs const& in) { return in.brakeApplied; }},
    {Decision::WaitDelay, [](Inputs const& in) { return in.sinceLastStep < in.delay; }},
    {Decision::EndOfTable, [](Inputs const& in) { return !ValidJoint(in); }},
    {Decision::ReferenceDespiteError, [](Inputs const& in) { return in.retries >= ReferenceAllSequence::MAX_RETRIES; }},
    {Decision::Reference, [](Inputs const& in) { return in.axisError == 0; }},
    {Decision::WaitAxisError, [](Inputs const&) { return true; }},
};

} // namespace

ReferenceAllSequence::Decision ReferenceAllSequence::Decide(Inputs const& inputs)
{
    for (Rule const& rule : RULES) {
        if (rule.applies(inputs)) {
            return rule.decision;
        }
    }
    return Decision::WaitAxisError;
}

ReferenceAllSequence::ReferenceAllSequence(Host& host, Clock clock) : m_Host(host), m_Clock(std::move(clock)) {}

void ReferenceAllSequence::Start(Table const& table, bool programPending)
{
    m_Table = table;
    m_Step = 0;
    m_Retries = 0;
    // Only ever sets the flag, so a request left pending by an abandoned run survives a start
    // without a program.
    if (programPending) {
        m_ProgramPending = true;
    }
    m_Active = true;
}

void ReferenceAllSequence::Abandon() { m_Active = false; }

bool ReferenceAllSequence::IsActive() const { return m_Active.load(); }

bool ReferenceAllSequence::IsProgramPending() const { return m_ProgramPending.load(); }

void ReferenceAllSequence::ClearProgramPending() { m_ProgramPending = false; }

int ReferenceAllSequence::CurrentStep() const { return m_Step; }

int ReferenceAllSequence::RetryCount() const { return m_Retries; }

ReferenceAllSequence::Decision ReferenceAllSequence::Step()
{
    if (!m_Active) {
        return Decision::Idle;
    }
    auto const now = m_Clock();
    Inputs in;
    in.commandRunning = m_Host.CommandRunning();
    in.brakeApplied = m_Host.BrakeApplied();
    in.sinceLastStep = now - m_StepTime;
    in.delay = std::chrono::seconds(m_Table.refDelaySeconds[static_cast<std::size_t>(m_Step)]);
    in.joint = m_Table.jointToRef[static_cast<std::size_t>(m_Step)];
    in.retries = m_Retries;
    // Mirrors the first three rows of RULES, so the host is asked about axes only when a joint
    // could be referenced. Were the two to differ, axisCount could still be 0 and Decide would end
    // the run as EndOfTable.
    if (!in.commandRunning && !in.brakeApplied && in.sinceLastStep >= in.delay) {
        in.axisCount = m_Host.AxisCount();
        if (ValidJoint(in)) {
            in.axisError = m_Host.AxisErrorCode(in.joint);
        }
    }

    Decision const decision = Decide(in);
    switch (decision) {
    case Decision::Idle:
    case Decision::WaitCommand:
    case Decision::WaitBrake:
    case Decision::WaitDelay:
        break;
    case Decision::WaitAxisError:
        // Counts 0 to 9 give ten waiting cycles; at 10 the next cycle references the joint
        // whatever its error word says.
        ++m_Retries;
        break;
    case Decision::ReferenceDespiteError:
        Log::instance().addInternal(Logging::INFO, "Referencing joint %d despite error code 0x%x", in.joint + 1,
                                    in.axisError);
        TakeStep(in.joint, now);
        break;
    case Decision::Reference:
        Log::instance().addInternal(Logging::INFO, "Referencing joint %d", in.joint + 1);
        TakeStep(in.joint, now);
        break;
    case Decision::EndOfTable:
        // Skips the remaining entries: if entry 3 names no axis, m_Step goes from 3 to 9 and the
        // run ends like a full one.
        m_Step = STEPS;
        EndIfDone();
        break;
    }
    return decision;
}

void ReferenceAllSequence::TakeStep(int joint, std::chrono::steady_clock::time_point now)
{
    m_Host.ReferenceJoint(joint);
    ++m_Step;
    // The next pause counts from the cycle that handed the joint over, not from the end of its
    // referencing.
    m_StepTime = now;
    m_Retries = 0;
    EndIfDone();
}

void ReferenceAllSequence::EndIfDone()
{
    if (m_Step < STEPS) {
        return;
    }
    m_Active = false;
    // Keeps m_Step within 0 to 8 between cycles, the valid indexes of the table.
    m_Step = 0;
    // However the sequence ended, a pending referencing program takes over.
    if (m_ProgramPending && m_Host.RunProgramAfterRefAll()) {
        m_ProgramPending = false;
        m_Host.StartReferencingProgram();
    }
}

} // namespace Corvane
