#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "motion/PathElement.h"
#include "motion/PathElementJointSet.h"
#include "motion/PathElementLine.h"
#include "motion/PathElementSpline.h"
#include "motion/PathElementSpline6.h"

namespace Corvane::Programs {

// Elements of earlier paths, kept for the next planning runs of one planner:
// a run builds its lines, joint moves and blends anew in the memory of kept
// ones instead of allocating it (a blend is several kB; memory given back
// to the system would be faulted in again on every run). Other elements
// (arcs) are simply released. Used on the planner's computation thread only.
class PathElementPool {
public:
    // Keeps each line, joint move and blend of `elements` that nobody else
    // holds (the others are released) and empties `elements`.
    void Keep(std::vector<std::shared_ptr<PathElement>>& elements);

    // A new element T(args...): built in the memory of a kept element of
    // the same type where there is one, else allocated. Either way it is
    // exactly what a fresh construction gives.
    template <typename T, typename... Args> std::shared_ptr<T> Make(Args&&... args)
    {
        std::vector<std::shared_ptr<PathElement>>* spares = nullptr;
        if constexpr (std::is_same_v<T, PathElementLine>) {
            spares = &m_Lines;
        } else if constexpr (std::is_same_v<T, PathElementSpline>) {
            spares = &m_Splines;
        } else if constexpr (std::is_same_v<T, PathElementJointSet>) {
            spares = &m_JointMoves;
        } else if constexpr (std::is_same_v<T, PathElementSpline6>) {
            spares = &m_JointBlends;
        }
        if (spares == nullptr || spares->empty()) {
            return std::make_shared<T>(std::forward<Args>(args)...);
        }
        // A constructor that could throw would leave the owner with an
        // element already destroyed.
        static_assert(std::is_nothrow_constructible_v<T, Args...>);
        std::shared_ptr<PathElement> kept = std::move(spares->back());
        spares->pop_back();
        auto* element = static_cast<T*>(kept.get());
        element->~T();
        T* const fresh = ::new (static_cast<void*>(element)) T(std::forward<Args>(args)...);
        return std::shared_ptr<T>(std::move(kept), std::launder(fresh));
    }

private:
    std::vector<std::shared_ptr<PathElement>> m_Lines;
    std::vector<std::shared_ptr<PathElement>> m_Splines;
    std::vector<std::shared_ptr<PathElement>> m_JointMoves;
    std::vector<std::shared_ptr<PathElement>> m_JointBlends;
};

} // namespace Corvane::Programs
