// The look-ahead planner's window building: the main elements and blends of
// a window, made anew from the element pool, configured with the window's
// limits, and with a planning pool built on its lanes.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "motion/PathElementCircular.h"
#include "motion/PathElementJointSet.h"
#include "motion/PathElementLine.h"
#include "motion/PathElementSpline.h"
#include "motion/PathElementSpline6.h"
#include "motion/PathGenerator_02Linear.h"

namespace Corvane::Programs {

using DataTypes::RobotState;

void PathGenerator_02Linear::Renew(Renewal const& renewal, MotionLimits const& limits, bool debug) noexcept
{
    PathElement* element = renewal.element;
    int const index = renewal.commandIndex;
    int const successor = renewal.successor;
    switch (renewal.kind) {
    case Renewal::LINE:
        element = PathElementPool::Renew(static_cast<PathElementLine&>(*element), index, successor);
        break;
    case Renewal::JOINT_MOVE:
        element = PathElementPool::Renew(static_cast<PathElementJointSet&>(*element), index, successor);
        break;
    case Renewal::BLEND:
        element = PathElementPool::Renew(static_cast<PathElementSpline&>(*element), index, successor);
        break;
    case Renewal::JOINT_BLEND:
        element = PathElementPool::Renew(static_cast<PathElementSpline6&>(*element), index, successor);
        break;
    case Renewal::FRESH:
        break;
    }
    Configure(*element, limits, debug);
}

void PathGenerator_02Linear::Configure(PathElement& element, MotionLimits const& limits, bool debug)
{
    element.SetMotionParameter(limits.jointVel, limits.jointAcc, limits.jointAccInc, limits.cartVel, limits.cartAcc,
                               limits.cartAccInc, limits.oriVel, limits.oriAcc, limits.oriAccInc);
    element.SetDebugFlag(debug);
}

void PathGenerator_02Linear::MakeBlend(BlendInputs& inputs) noexcept
{
    inputs.failure = nullptr;
    try {
        // Without the neighbours' lengths a blend does not dip.
        if (inputs.before != nullptr && inputs.after != nullptr && !inputs.plain) {
            inputs.blend->SetNeighbourLengths(inputs.before->GetPathLength(), inputs.after->GetPathLength());
        } else {
            inputs.blend->SetNeighbourLengths(0.0, 0.0);
        }
        if (inputs.besideArc) {
            // Next to an arc the programmed point is no useful control
            // point: the blend follows the direction and the curvature of
            // both elements, its inner points half the chord along them.
            auto& spline = static_cast<PathElementSpline&>(*inputs.blend);
            double const reach = (inputs.end->tcp.GetTranslation() - inputs.start->tcp.GetTranslation()).Length() / 2.0;
            spline.InitBlend(
                PathElementSpline::EndBeside(*inputs.before, inputs.circleBefore, *inputs.start, true, reach),
                PathElementSpline::EndBeside(*inputs.after, inputs.circleAfter, *inputs.end, false, reach), inputs.v,
                inputs.vPrev, inputs.v, inputs.accFactor);
        } else {
            inputs.blend->InitSpline(*inputs.start, *inputs.corner, *inputs.end, inputs.v, inputs.vPrev, inputs.v,
                                     inputs.accFactor, 0.0f, 0.0f);
        }
    } catch (...) {
        inputs.failure = std::current_exception();
    }
}

void PathGenerator_02Linear::BuildOnLanes(int n, std::vector<WindowMove> const& moves, MotionLimits const& limits,
                                          bool jointPath, std::vector<std::shared_ptr<PathElement>>& elements,
                                          std::vector<PathElementMainBase*>& mains,
                                          std::vector<PathElementSplineBase*>& blends)
{
    // Elements of a first try were never published: they are rebuilt.
    m_Pool.Keep(elements);
    mains.clear();
    blends.clear();
    // Take every element first (the pool is this thread's); a failure to
    // take one comes after those of the elements before it.
    std::exception_ptr notTaken;
    try {
        for (int i = 0; i < n; ++i) {
            auto const slot = static_cast<std::size_t>(i);
            WindowMove const& move = moves[slot];
            int const commandIndex = m_CommandIndices[slot];
            int const successor = m_SuccessorIndices[slot];
            if (i > 0) {
                bool kept = false;
                std::shared_ptr<PathElementSplineBase> blend;
                if (jointPath) {
                    blend = m_Pool.Take<PathElementSpline6>(kept, commandIndex, successor);
                } else {
                    blend = m_Pool.Take<PathElementSpline>(kept, commandIndex, successor);
                }
                BlendInputs inputs;
                inputs.blend = blend.get();
                inputs.renew = {blend.get(),
                                kept ? (jointPath ? Renewal::JOINT_BLEND : Renewal::BLEND) : Renewal::FRESH,
                                commandIndex, successor};
                if (slot - 1 < m_BlendInputs.size()) {
                    m_BlendInputs[slot - 1] = inputs;
                } else {
                    m_BlendInputs.push_back(inputs);
                }
                elements.push_back(std::move(blend));
                blends.push_back(inputs.blend);
            }
            bool kept = false;
            std::shared_ptr<PathElementMainBase> main;
            Renewal::Kind kind = Renewal::FRESH;
            if (jointPath) {
                main = m_Pool.Take<PathElementJointSet>(kept, commandIndex, successor);
                kind = Renewal::JOINT_MOVE;
            } else if (move.circle) {
                main = std::make_shared<PathElementCircular>(commandIndex, successor, move.circle);
            } else {
                main = m_Pool.Take<PathElementLine>(kept, commandIndex, successor);
                kind = Renewal::LINE;
            }
            MainInputs& inputs = m_MainInputs[slot];
            inputs.main = main.get();
            inputs.renew = {main.get(), kept ? kind : Renewal::FRESH, commandIndex, successor};
            elements.push_back(std::move(main));
            mains.push_back(inputs.main);
        }
    } catch (...) {
        notTaken = std::current_exception();
    }

    // Main element i and the blend before it (i > 0), whose inputs lie
    // beside it.
    std::size_t const count = mains.size();
    for (std::size_t i = 0; i < count; ++i) {
        WindowMove const& move = moves[i];
        MainInputs& main = m_MainInputs[i];
        // Continuing through a corner the element keeps its speed there;
        // the corner is cut by the blend distance of the command before it.
        main.first = i == 0;
        main.last = static_cast<int>(i) == n - 1;
        main.cutStart = main.first ? 0.0f : moves[i - 1].cut;
        main.cutEnd = main.last ? 0.0f : move.cut;
        if (i == 0) {
            continue;
        }
        WindowMove const& moveBefore = moves[i - 1];
        MainInputs const& mainBefore = m_MainInputs[i - 1];
        BlendInputs& blend = m_BlendInputs[i - 1];
        blend.start = &mainBefore.end;
        blend.corner = &moveBefore.target;
        blend.end = &main.start;
        blend.v = move.v;
        blend.vPrev = moveBefore.v;
        blend.accFactor = std::min(moveBefore.accFactor, move.accFactor);
        blend.besideArc = !jointPath && (move.circle != nullptr || moveBefore.circle != nullptr);
        blend.plain = moveBefore.plainBlend;
        blend.before = mainBefore.main;
        blend.after = main.main;
        blend.circleBefore = moveBefore.circle.get();
        blend.circleAfter = move.circle.get();
        blend.made = false;
        blend.failure = nullptr;
        m_BlendReady[i - 1].store(0, std::memory_order_relaxed);
    }
    // A blend taken without the element after it.
    std::size_t const blendCount = count > 0 ? count - 1 : 0;
    auto const renewUnmade = [&] {
        for (std::size_t k = 0; k < blends.size(); ++k) {
            if (k >= blendCount || !m_BlendInputs[k].made) {
                // Left as alone: built and configured, not made.
                Renew(m_BlendInputs[k].renew, limits, m_Debug);
            }
        }
    };

    auto task = [&](int index, int) {
        auto const i = static_cast<std::size_t>(index);
        MainInputs& inputs = m_MainInputs[i];
        WindowMove const& move = moves[i];
        inputs.failure = nullptr;
        try {
            Renew(inputs.renew, limits, m_Debug);
            float const v = move.v;
            inputs.main->Init(move.target, v, inputs.first ? 0.0f : v, inputs.last ? 0.0f : v, move.accFactor, 0.0f,
                              0.0f);
            inputs.start = *move.start;
            inputs.end = m_StartState;
            inputs.main->PrepareGeometry(inputs.start, inputs.cutStart, inputs.cutEnd, inputs.end);
        } catch (...) {
            inputs.failure = std::current_exception();
            return;
        }
        // The blends beside it, where the element on their other side is
        // built already (the counts publish its cut ends to this lane).
        for (std::size_t k = i > 0 ? i - 1 : 0; k <= i && k < blendCount; ++k) {
            if (m_BlendReady[k].fetch_add(1, std::memory_order_acq_rel) == 1) {
                BlendInputs& blend = m_BlendInputs[k];
                Renew(blend.renew, limits, m_Debug);
                MakeBlend(blend);
                blend.made = true;
            }
        }
    };
    m_PlanningPool->Run(static_cast<int>(count), task);

    // In path order, as alone: main element i, then the blend before it.
    for (std::size_t i = 0; i < count; ++i) {
        std::exception_ptr failure = m_MainInputs[i].failure;
        if (!failure && i > 0) {
            failure = m_BlendInputs[i - 1].failure;
        }
        if (failure) {
            renewUnmade();
            std::rethrow_exception(failure);
        }
    }
    if (notTaken) {
        renewUnmade();
        std::rethrow_exception(notTaken);
    }
}

} // namespace Corvane::Programs
