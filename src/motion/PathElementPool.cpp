/*
 * Sorts handed-over elements by their exact runtime type into the spare lists from whose ends Take
 * later pops them.
 */
#include "motion/PathElementPool.h"

#include <typeinfo>

namespace Corvane::Programs {

void PathElementPool::Keep(std::vector<std::shared_ptr<PathElement>>& elements)
{
    for (auto& element : elements) {
        // Held elsewhere too (or empty): released here, never reused.
        if (!element || element.use_count() != 1) {
            continue;
        }
        PathElement const& object = *element;
        std::type_info const& type = typeid(object);
        // Exact types, since Take casts statically and Renew rebuilds in place as T: an object of
        // a derived class must not enter these lists.
        if (type == typeid(PathElementSpline)) {
            m_Splines.push_back(std::move(element));
        } else if (type == typeid(PathElementLine)) {
            m_Lines.push_back(std::move(element));
        } else if (type == typeid(PathElementJointSet)) {
            m_JointMoves.push_back(std::move(element));
        } else if (type == typeid(PathElementSpline6)) {
            m_JointBlends.push_back(std::move(element));
        }
    }
    // Destroys solely owned elements that matched no list; shared ones just lose this reference.
    elements.clear();
}

} // namespace Corvane::Programs
