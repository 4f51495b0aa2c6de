#include "robotmaster/HardwareCommandQueue.h"

#include <exception>
#include <utility>

namespace Corvane {

namespace {

// Steps one cycle takes at most (a command's cycle steps and its ends);
// a queue of commands without pauses spreads over several cycles.
constexpr int MAX_STEPS_PER_CYCLE = 32;

} // namespace

HardwareCommandQueue::Step HardwareCommandQueue::Pause(std::chrono::milliseconds pause)
{
    Step step;
    step.kind = Step::Kind::Pause;
    step.pause = pause;
    return step;
}

HardwareCommandQueue::Step HardwareCommandQueue::OnCycle(std::function<bool()> action)
{
    Step step;
    step.kind = Step::Kind::Cycle;
    step.onCycle = std::move(action);
    return step;
}

HardwareCommandQueue::Step HardwareCommandQueue::OnBus(std::function<void()> action)
{
    Step step;
    step.kind = Step::Kind::Bus;
    step.onBus = std::move(action);
    return step;
}

HardwareCommandQueue::HardwareCommandQueue(FailureReport failure) : m_Failure(std::move(failure)) {}

bool HardwareCommandQueue::Submit(Command command)
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    if (m_Stopped || m_Waiting.size() >= MAX_WAITING) {
        return false;
    }
    if (command.changesSetPoints) {
        ++m_SetPointChanges;
    }
    m_Waiting.push_back(std::move(command));
    m_Busy = true;
    return true;
}

bool HardwareCommandQueue::IsBusy() const { return m_Busy.load(); }

bool HardwareCommandQueue::IsChangingSetPoints() const { return m_SetPointChanges.load() > 0; }

void HardwareCommandQueue::Advance(TimePoint now)
{
    for (int taken = 0; taken < MAX_STEPS_PER_CYCLE; ++taken) {
        if (!m_Current) {
            std::lock_guard<std::mutex> const lock(m_Lock);
            if (m_Waiting.empty()) {
                m_Busy = false;
                return;
            }
            m_Current.emplace(std::move(m_Waiting.front()));
            m_Waiting.pop_front();
            m_Index = 0;
            m_StepStarted = false;
        }
        if (m_Index >= m_Current->steps.size()) {
            End();
            continue;
        }
        Step& step = m_Current->steps[m_Index];
        switch (step.kind) {
        case Step::Kind::Pause:
            if (!m_StepStarted) {
                m_StepStarted = true;
                m_Deadline = now + step.pause;
            }
            if (now < m_Deadline) {
                return;
            }
            Next();
            break;
        case Step::Kind::Cycle: {
            bool goOn = false;
            try {
                goOn = step.onCycle();
            } catch (std::exception const& e) {
                m_Failure(m_Current->name, e.what());
            } catch (...) {
                m_Failure(m_Current->name, "unknown exception");
            }
            if (goOn) {
                Next();
            } else {
                End();
            }
            break;
        }
        case Step::Kind::Bus:
            if (!m_StepStarted) {
                if (!m_Worker.Start(std::move(step.onBus))) {
                    m_Failure(m_Current->name, "the command worker has stopped");
                    End();
                    break;
                }
                m_StepStarted = true;
                return;
            }
            switch (m_Worker.Take(m_Error)) {
            case CommandWorker::Outcome::Running:
                return;
            case CommandWorker::Outcome::Failed:
                m_Failure(m_Current->name, m_Error);
                End();
                break;
            case CommandWorker::Outcome::Done:
            case CommandWorker::Outcome::Idle:
                Next();
                break;
            }
            break;
        }
    }
}

void HardwareCommandQueue::Next()
{
    ++m_Index;
    m_StepStarted = false;
}

void HardwareCommandQueue::End()
{
    if (m_Current && m_Current->changesSetPoints) {
        --m_SetPointChanges;
    }
    m_Current.reset();
    m_Index = 0;
    m_StepStarted = false;
}

void HardwareCommandQueue::Stop()
{
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_Stopped = true;
        m_Waiting.clear();
    }
    m_Worker.Stop();
    End();
    m_SetPointChanges = 0;
    m_Busy = false;
}

} // namespace Corvane
