/*
 * Finds elements of a parsed XML document by their name attribute and reads boolean text. Neither
 * function keeps state; the pointers returned belong to the document and are usable only while it
 * keeps those elements.
 */
#include "apps/UIXml.h"

#include <tinyxml2.h>

#include <cctype>
#include <vector>

namespace Corvane::Apps {

std::deque<tinyxml2::XMLElement*> QueryXmlUIElements(std::shared_ptr<tinyxml2::XMLDocument> const& document,
                                                     std::string const& name)
{
    std::deque<tinyxml2::XMLElement*> found;
    if (!document || name.empty()) {
        return found;
    }
    std::vector<tinyxml2::XMLNode*> stack{document.get()};
    while (!stack.empty()) {
        tinyxml2::XMLNode* const node = stack.back();
        stack.pop_back();
        if (tinyxml2::XMLElement* const element = node->ToElement()) {
            char const* const own = element->Attribute("name");
            if (own != nullptr && name == own) {
                found.push_back(element);
            }
        }
        for (tinyxml2::XMLElement* child = node->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            // Children go on in document order and come off last first: for a, b, c the walk takes
            // c with its subtree, then b.
            stack.push_back(child);
        }
    }
    return found;
}

bool ParseBool(char const* text, bool defaultValue)
{
    if (text == nullptr) {
        return defaultValue;
    }
    std::string lower(text);
    for (char& c : lower) {
        // tolower needs a value in the unsigned char range; a negative char, as in UTF-8 text,
        // would be undefined behaviour.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "true") {
        return true;
    }
    if (lower == "false") {
        return false;
    }
    return defaultValue;
}

} // namespace Corvane::Apps
