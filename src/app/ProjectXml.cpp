/*
 * Reads typed attributes of tinyxml2 elements and finds, creates or removes their children. The
 * queries that return an optional give nullopt for a missing attribute, and those that also take a
 * default use it for text that is present but unreadable. New elements come from the parent's own
 * document, which owns them, so the returned references last only as long as the element and its
 * document.
 */
#include "app/ProjectXml.h"

#include <cmath>
#include <cstdlib>

#include <tinyxml2.h>

#include "foundation/StringUtils.h"

namespace Corvane::App::ProjectXml {

std::optional<bool> QueryBool(tinyxml2::XMLElement const& element, char const* name)
{
    char const* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    int number = 0;
    // A number is tried first: "0" gives false and "-2" gives true. The words are compared only
    // when no number can be read.
    if (tinyxml2::XMLUtil::ToInt(text, &number)) {
        return number != 0;
    }
    std::string const lower = StringUtils::ToLower(text);
    if (lower == "true") {
        return true;
    }
    if (lower == "false") {
        return false;
    }
    // Text that is neither a number nor a known word looks the same to the caller as a missing
    // attribute.
    return std::nullopt;
}

int QueryIntAttribOrDefault(tinyxml2::XMLElement const& element, char const* name, int defaultValue)
{
    int value = 0;
    // Missing and unreadable attributes both give the default here.
    return element.QueryIntAttribute(name, &value) == tinyxml2::XML_SUCCESS ? value : defaultValue;
}

std::optional<int> QueryInt(tinyxml2::XMLElement const& element, char const* name, int defaultValue)
{
    // Presence is checked first, because the helper below would also answer a missing attribute
    // with the default.
    if (element.Attribute(name) == nullptr) {
        return std::nullopt;
    }
    return QueryIntAttribOrDefault(element, name, defaultValue);
}

std::optional<float> QueryFloat(tinyxml2::XMLElement const& element, char const* name, float defaultValue)
{
    if (element.Attribute(name) == nullptr) {
        return std::nullopt;
    }
    float value = 0.0F;
    // Text such as "nan" or "inf" can parse as a number, so the finite check sends it to the
    // default as well.
    if (element.QueryFloatAttribute(name, &value) != tinyxml2::XML_SUCCESS || !std::isfinite(value)) {
        return defaultValue;
    }
    return value;
}

std::optional<double> QueryDouble(tinyxml2::XMLElement const& element, char const* name, double defaultValue)
{
    if (element.Attribute(name) == nullptr) {
        return std::nullopt;
    }
    double value = 0.0;
    if (element.QueryDoubleAttribute(name, &value) != tinyxml2::XML_SUCCESS || !std::isfinite(value)) {
        return defaultValue;
    }
    return value;
}

std::optional<bool> QueryTrueText(tinyxml2::XMLElement const& element, char const* name)
{
    char const* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    // Narrower than QueryBool: "1" gives false here, as does any present text other than "true" in
    // some mix of case.
    return StringUtils::ToLower(text) == "true";
}

std::optional<long> QueryDecimal(tinyxml2::XMLElement const& element, char const* name)
{
    char const* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    // Takes the leading decimal digits and gives 0 when there are none: "12ab" gives 12, "010"
    // gives 10 and "abc" gives 0.
    return std::strtol(text, nullptr, 10);
}

std::optional<std::string> QueryName(tinyxml2::XMLElement const& element, char const* name)
{
    char const* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string result = text;
    // Backslashes become slashes, so a\b is returned as a/b; the document keeps its own text.
    for (char& c : result) {
        if (c == '\\') {
            c = '/';
        }
    }
    return result;
}

std::optional<std::string> QueryText(tinyxml2::XMLElement const& element, char const* name)
{
    char const* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

tinyxml2::XMLElement& InsertAfter(tinyxml2::XMLElement& parent, char const* name, tinyxml2::XMLElement* after)
{
    // The new element is not part of the tree until it is inserted below. A non-null after must
    // already be a child of parent, or tinyxml2 does not insert behind it.
    tinyxml2::XMLElement* created = parent.GetDocument()->NewElement(name);
    if (after != nullptr) {
        parent.InsertAfterChild(after, created);
    } else {
        parent.InsertFirstChild(created);
    }
    return *created;
}

tinyxml2::XMLElement& FindOrCreateAfter(tinyxml2::XMLElement& parent, char const* name, tinyxml2::XMLElement* after)
{
    // An existing child is returned where it stands, even if that is not behind after; the
    // position counts only for a new one.
    if (tinyxml2::XMLElement* found = parent.FirstChildElement(name)) {
        return *found;
    }
    return InsertAfter(parent, name, after);
}

tinyxml2::XMLElement& FindOrCreateFirst(tinyxml2::XMLElement& parent, char const* name)
{
    return FindOrCreateAfter(parent, name, nullptr);
}

tinyxml2::XMLElement& FindOrCreateLast(tinyxml2::XMLElement& parent, char const* name)
{
    if (tinyxml2::XMLElement* found = parent.FirstChildElement(name)) {
        return *found;
    }
    tinyxml2::XMLElement* created = parent.GetDocument()->NewElement(name);
    parent.InsertEndChild(created);
    return *created;
}

void RemoveAll(tinyxml2::XMLElement& parent, char const* name)
{
    // Searches from the start each round, because DeleteChild destroys the found element and its
    // sibling link with it. Pointers held to removed children are invalid afterwards.
    while (tinyxml2::XMLElement* found = parent.FirstChildElement(name)) {
        parent.DeleteChild(found);
    }
}

tinyxml2::XMLElement* LastChild(tinyxml2::XMLElement& parent, char const* name)
{
    // Null when there is no such child; passed on as after to InsertAfter, that puts the new
    // element first.
    return parent.LastChildElement(name);
}

} // namespace Corvane::App::ProjectXml
