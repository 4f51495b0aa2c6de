#pragma once

#include <deque>
#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

// Helpers for an app's "ui.xml" document.
namespace Corvane::Apps {

// Every element whose attribute "name" equals name exactly, depth first: a
// parent before its descendants, of two matching siblings the later first.
// Empty for an empty name.
std::deque<tinyxml2::XMLElement*> QueryXmlUIElements(std::shared_ptr<tinyxml2::XMLDocument> const& document,
                                                     std::string const& name);
// "true" / "false" in any letter case; the default for null or other text.
bool ParseBool(char const* text, bool defaultValue);

} // namespace Corvane::Apps
