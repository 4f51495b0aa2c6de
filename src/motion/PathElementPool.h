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
        bool kept = false;
        std::shared_ptr<T> element = Take<T>(kept, args...);
        if (kept) {
            Renew(*element, std::forward<Args>(args)...);
        }
        return element;
    }

    // A kept element of type T as it was (`kept` true), to be built anew by
    // Renew with the same arguments before anything else uses it; or, where
    // none is kept, a new T(args...) (`kept` false). Lets the caller build
    // it on the thread that fills it in, so that its memory is written by
    // one processor only.
    template <typename T, typename... Args> std::shared_ptr<T> Take(bool& kept, Args&&... args)
    {
        std::vector<std::shared_ptr<PathElement>>* const spares = SparesOf<T>();
        kept = spares != nullptr && !spares->empty();
        if (!kept) {
            return std::make_shared<T>(std::forward<Args>(args)...);
        }
        std::shared_ptr<PathElement> element = std::move(spares->back());
        spares->pop_back();
        auto* const old = static_cast<T*>(element.get());
        return std::shared_ptr<T>(std::move(element), old);
    }

    // Builds `element` anew in place: exactly what a fresh construction
    // gives. The owners' pointers then point to the new element (same type,
    // same place); returns the new element.
    template <typename T, typename... Args> static T* Renew(T& element, Args&&... args)
    {
        // A constructor that could throw would leave the owner with an
        // element already destroyed.
        static_assert(std::is_nothrow_constructible_v<T, Args...>);
        element.~T();
        return std::launder(::new (static_cast<void*>(&element)) T(std::forward<Args>(args)...));
    }

private:
    template <typename T> std::vector<std::shared_ptr<PathElement>>* SparesOf()
    {
        if constexpr (std::is_same_v<T, PathElementLine>) {
            return &m_Lines;
        } else if constexpr (std::is_same_v<T, PathElementSpline>) {
            return &m_Splines;
        } else if constexpr (std::is_same_v<T, PathElementJointSet>) {
            return &m_JointMoves;
        } else if constexpr (std::is_same_v<T, PathElementSpline6>) {
            return &m_JointBlends;
        } else {
            return nullptr;
        }
    }

    std::vector<std::shared_ptr<PathElement>> m_Lines;
    std::vector<std::shared_ptr<PathElement>> m_Splines;
    std::vector<std::shared_ptr<PathElement>> m_JointMoves;
    std::vector<std::shared_ptr<PathElement>> m_JointBlends;
};

} // namespace Corvane::Programs
