/*
 * Reads typed attributes from XML elements, finds, places and removes child elements, and prints
 * nodes as text. The optional-returning queries keep a missing attribute apart from one that is
 * present but unusable, so a caller can leave a setting alone in the first case. The placement
 * helpers return the element itself, which can serve as the `after` of the next call and so keeps
 * siblings in order. New elements belong to the parent's document.
 */
#include "shell/ProjectXml.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include <tinyxml2.h>

#include "foundation/StringUtils.h"

namespace Corvane::Shell::ProjectXml {

namespace {

// The library's printer with carriage returns written as character
// references. After parsing, a carriage return can only stand in a text or
// an attribute value (the parser turns the line ends of everything else
// into line feeds), where the reference reads back as the same character.
class Printer : public tinyxml2::XMLPrinter {
protected:
    using tinyxml2::XMLPrinter::Write;

    // Splits the data at each carriage return: "a\rb" goes out as "a", "&#13;" and "b". The base
    // class is named explicitly because an unqualified call would come back to this override.
    void Write(char const* data, std::size_t size) override
    {
        std::size_t start = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\r') {
                tinyxml2::XMLPrinter::Write(data + start, i - start);
                tinyxml2::XMLPrinter::Write(CARRIAGE_RETURN, sizeof(CARRIAGE_RETURN) - 1);
                start = i + 1;
            }
        }
        // Writes what follows the last carriage return, or the whole data when there was none.
        tinyxml2::XMLPrinter::Write(data + start, size - start);
    }
    // Single characters reach the output here rather than through Write, so they need the same
    // replacement.
    void Putc(char c) override
    {
        if (c == '\r') {
            tinyxml2::XMLPrinter::Write(CARRIAGE_RETURN, sizeof(CARRIAGE_RETURN) - 1);
        } else {
            tinyxml2::XMLPrinter::Putc(c);
        }
    }

private:
    static constexpr char CARRIAGE_RETURN[] = "&#13;";
};

} // namespace

void RemoveBlankTexts(tinyxml2::XMLNode& parent)
{
    tinyxml2::XMLNode* node = parent.FirstChild();
    while (node != nullptr) {
        // Taken before the node may be deleted, since a deleted node can no longer name its
        // sibling.
        tinyxml2::XMLNode* const next = node->NextSibling();
        if (tinyxml2::XMLText const* text = node->ToText()) {
            std::string_view const value = text->Value();
            // CDATA is kept even when blank. An empty text counts as blank, because the search
            // finds no other character in it.
            if (!text->CData() && value.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos) {
                parent.DeleteChild(node);
            }
        } else {
            RemoveBlankTexts(*node);
        }
        node = next;
    }
}

std::string Print(tinyxml2::XMLNode const& node)
{
    Printer printer;
    node.Accept(&printer);
    // CStrSize counts the terminating null, which must not become part of the string.
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

std::optional<bool> QueryBool(tinyxml2::XMLElement const& element, char const* name)
{
    char const* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    int number = 0;
    // The integer reading comes first, so "0" gives false and "2" gives true; only text it rejects
    // is compared with the two words, and "yes" gives nothing.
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
    return std::nullopt;
}

int QueryIntAttribOrDefault(tinyxml2::XMLElement const& element, char const* name, int defaultValue)
{
    int value = 0;
    return element.QueryIntAttribute(name, &value) == tinyxml2::XML_SUCCESS ? value : defaultValue;
}

std::optional<int> QueryInt(tinyxml2::XMLElement const& element, char const* name, int defaultValue)
{
    // Presence is tested separately because the helper returns the default for a missing attribute
    // too. With default 5, "abc" gives 5 while no attribute gives nothing.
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
    // The finite check is needed because the library's conversion can accept texts such as "nan"
    // or "inf" as numbers.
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
    // Same rule as in QueryFloat: unparsable and non-finite values both fall back to the default.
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
    return StringUtils::ToLower(text) == "true";
}

std::optional<long> QueryDecimal(tinyxml2::XMLElement const& element, char const* name)
{
    char const* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    // Conversion stops at the first character that does not fit, so "12ab" gives 12; a number
    // beyond the range of long is clamped to its limit.
    return std::strtol(text, nullptr, 10);
}

std::optional<std::string> QueryName(tinyxml2::XMLElement const& element, char const* name)
{
    char const* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string result = text;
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

// Does not look for an existing element of that name, so repeated calls create duplicates. A
// non-null `after` must be a child of parent, as the library refuses to insert behind any other
// node.
tinyxml2::XMLElement& InsertAfter(tinyxml2::XMLElement& parent, char const* name, tinyxml2::XMLElement* after)
{
    tinyxml2::XMLElement* created = parent.GetDocument()->NewElement(name);
    if (after != nullptr) {
        parent.InsertAfterChild(after, created);
    } else {
        parent.InsertFirstChild(created);
    }
    return *created;
}

// An element that already exists stays where it is; `after` only matters for a new one.
tinyxml2::XMLElement& FindOrCreateAfter(tinyxml2::XMLElement& parent, char const* name, tinyxml2::XMLElement* after)
{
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
    // Searches from the start after each deletion, so no pointer to a deleted element is used.
    // Only direct children are matched.
    while (tinyxml2::XMLElement* found = parent.FirstChildElement(name)) {
        parent.DeleteChild(found);
    }
}

// A null result can be passed on to InsertAfter, which then places the new element first.
tinyxml2::XMLElement* LastChild(tinyxml2::XMLElement& parent, char const* name)
{
    return parent.LastChildElement(name);
}

} // namespace Corvane::Shell::ProjectXml
