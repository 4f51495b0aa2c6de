#pragma once

#include <optional>
#include <string>

namespace tinyxml2 {
class XMLElement;
class XMLNode;
} // namespace tinyxml2

// The attribute kinds of the project file and the element placement rules
// its writer follows.
namespace Corvane::Shell::ProjectXml {

// A decimal integer (non-zero is true) or "true"/"false" in any letter
// case; nothing for a missing attribute or any other text.
std::optional<bool> QueryBool(tinyxml2::XMLElement const& element, char const* name);
// The attribute's integer value when it is present and parses, otherwise
// the default.
int QueryIntAttribOrDefault(tinyxml2::XMLElement const& element, char const* name, int defaultValue);
// Nothing for a missing attribute; the default for one that does not parse.
std::optional<int> QueryInt(tinyxml2::XMLElement const& element, char const* name, int defaultValue);
// As QueryInt; a value that is not a finite number also gives the default.
std::optional<float> QueryFloat(tinyxml2::XMLElement const& element, char const* name, float defaultValue);
std::optional<double> QueryDouble(tinyxml2::XMLElement const& element, char const* name, double defaultValue);
// Lower-cased text equal to "true"; "1" and every other text are false;
// nothing for a missing attribute.
std::optional<bool> QueryTrueText(tinyxml2::XMLElement const& element, char const* name);
// Converted as strtol with base 10 (no digits give 0); nothing when missing.
std::optional<long> QueryDecimal(tinyxml2::XMLElement const& element, char const* name);
// The text with every backslash replaced by '/'; nothing when missing.
std::optional<std::string> QueryName(tinyxml2::XMLElement const& element, char const* name);
// The text as it is; nothing when missing.
std::optional<std::string> QueryText(tinyxml2::XMLElement const& element, char const* name);

// The node and what it holds as XML text, indented as the project file is
// saved. A carriage return in a text or an attribute value is written as
// "&#13;": the library would write it as it is, and the next read would
// turn it into a line feed.
std::string Print(tinyxml2::XMLNode const& node);

// Drops every text of white space only (as the parser counts it: form and
// line feeds, tabs and spaces) below parent. The parser drops
// such a text when it is written as it is, and where it came from character
// references it leaves the printer's layout to the next read, so the file
// would change from save to save; white space between elements is layout,
// not data.
void RemoveBlankTexts(tinyxml2::XMLNode& parent);

// The first child element called name, or a new one inserted right after
// `after` (as the first child when after is null).
tinyxml2::XMLElement& FindOrCreateAfter(tinyxml2::XMLElement& parent, char const* name, tinyxml2::XMLElement* after);
// The first child element called name, or a new one as the first child.
tinyxml2::XMLElement& FindOrCreateFirst(tinyxml2::XMLElement& parent, char const* name);
// The first child element called name, or a new one as the last child.
tinyxml2::XMLElement& FindOrCreateLast(tinyxml2::XMLElement& parent, char const* name);
// A new element called name inserted after `after` (as the first child when
// after is null).
tinyxml2::XMLElement& InsertAfter(tinyxml2::XMLElement& parent, char const* name, tinyxml2::XMLElement* after);
// Removes every child element called name.
void RemoveAll(tinyxml2::XMLElement& parent, char const* name);
// The last child element called name; null when there is none.
tinyxml2::XMLElement* LastChild(tinyxml2::XMLElement& parent, char const* name);

} // namespace Corvane::Shell::ProjectXml
