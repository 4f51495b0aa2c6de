/*
 * Turns an XML document into a tree of shared nodes, reads typed values from it and prints it.
 * LoadFromXMLFile parses the file and hands the document to InitFromXML, which recursively copies
 * names, attributes and child elements, so the tree does not depend on the tinyxml2 document
 * afterwards. GetParameter fetches the text through GetParameterText and converts it with one of
 * the FromString specialisations, so a missing parameter and an unconvertible one fail with
 * different exceptions.
 */
#include "foundation/Configuration.h"

#include <sstream>

#include "foundation/StringUtils.h"

namespace Corvane::Configuration {

// The std::sto* functions skip leading white space and stop at the first character that does not
// fit: "12abc" gives 12, and "3.7" read as int gives 3. Text without a leading number throws
// std::invalid_argument, a value beyond the type std::out_of_range.
template <> int FromString<int>(std::string const& text) { return std::stoi(text); }
template <> long FromString<long>(std::string const& text) { return std::stol(text); }
template <> float FromString<float>(std::string const& text) { return std::stof(text); }
template <> double FromString<double>(std::string const& text) { return std::stod(text); }
template <> std::string FromString<std::string>(std::string const& text) { return text; }

template <> bool FromString<bool>(std::string const& text)
{
    // The whole text has to match after lowering, so "TRUE" is true but "yes" or "2" throws.
    std::string const lower = StringUtils::ToLower(text);
    if (lower == "true" || lower == "1") {
        return true;
    }
    if (lower == "false" || lower == "0") {
        return false;
    }
    throw std::invalid_argument("\"" + text + "\" is not convertable to boolean");
}

Configuration::ParameterNotFoundException::ParameterNotFoundException(std::string const& parameter,
                                                                      Configuration const& node)
    : std::runtime_error("Configuration \"" + node.m_Name + "\" does not contain parameter \"" + parameter + "\"!")
    , m_Parameter(parameter)
{
}

Configuration::Configuration(Key, std::string name, unsigned depth)
    : m_Name(std::move(name))
    , m_Depth(depth)
{
}

std::shared_ptr<Configuration> Configuration::InitFromXML(tinyxml2::XMLNode const* node, unsigned depth)
{
    if (node == nullptr) {
        throw std::invalid_argument("Configuration: no XML node to build from");
    }
    // Null for a document node: the root of a loaded file therefore has an empty name and no
    // parameters, and the file's top element is its child at depth 1.
    tinyxml2::XMLElement const* element = node->ToElement();
    auto config = std::make_shared<Configuration>(Key{}, element ? element->Name() : std::string(), depth);
    if (element) {
        for (auto const* attribute = element->FirstAttribute(); attribute; attribute = attribute->Next()) {
            config->m_Parameters[attribute->Name()] = attribute->Value();
        }
    }
    // Visits child elements only; text and comments between them leave no trace in the tree.
    for (auto const* child = node->FirstChildElement(); child; child = child->NextSiblingElement()) {
        // multimap::insert places equal keys after the existing ones, which
        // keeps same-named children in document order.
        config->m_SubConfigs.insert({child->Name(), InitFromXML(child, depth + 1)});
    }
    return config;
}

std::shared_ptr<Configuration> Configuration::LoadFromXMLFile(std::filesystem::path const& path)
{
    // Made absolute so that the error message shows the full path even when the caller gave a
    // relative one.
    std::filesystem::path const absolute = std::filesystem::absolute(path);
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLError const error = document.LoadFile(absolute.c_str());
    if (error != tinyxml2::XML_SUCCESS) {
        std::ostringstream message;
        message << "Could not read config file from path " << absolute << ". Error: " << XMLErrorToString(error);
        throw ConfigurationException(message.str());
    }
    // The document is destroyed on return, which is fine because the nodes hold std::string
    // copies, not tinyxml2 pointers.
    return InitFromXML(&document, 0);
}

// An unknown name gives an empty vector, not an exception as for parameters. The returned pointers
// share ownership, so a child stays usable after its parent is gone.
std::vector<std::shared_ptr<Configuration>> Configuration::GetSubConfig(std::string const& name) const
{
    std::vector<std::shared_ptr<Configuration>> result;
    auto [first, last] = m_SubConfigs.equal_range(name);
    for (auto it = first; it != last; ++it) {
        result.push_back(it->second);
    }
    return result;
}

std::string const& Configuration::GetParameterText(std::string const& name) const
{
    auto it = m_Parameters.find(name);
    if (it == m_Parameters.end()) {
        throw ParameterNotFoundException(name, *this);
    }
    // Refers to the string inside the node, so it is valid only while the node lives.
    return it->second;
}

std::string XMLErrorToString(tinyxml2::XMLError error)
{
    // Keyed by tinyxml2's enumerators rather than their numbers: the numbers
    // moved between tinyxml2 releases, the meaning of each text did not.
    switch (error) {
    case tinyxml2::XML_SUCCESS: return "no error";
    case tinyxml2::XML_NO_ATTRIBUTE: return "no attribute found";
    case tinyxml2::XML_WRONG_ATTRIBUTE_TYPE: return "wrong attribute type";
    case tinyxml2::XML_ERROR_FILE_NOT_FOUND: return "file not found";
    case tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED: return "file could not be opened";
    case tinyxml2::XML_ERROR_FILE_READ_ERROR: return "file read error";
    case tinyxml2::XML_ERROR_PARSING_ELEMENT: return "xml parsing error";
    case tinyxml2::XML_ERROR_PARSING_ATTRIBUTE: return "error parsing attribute";
    case tinyxml2::XML_ERROR_PARSING_TEXT: return "error parsing text";
    case tinyxml2::XML_ERROR_PARSING_CDATA: return "error parsing cdata";
    case tinyxml2::XML_ERROR_PARSING_COMMENT: return "error parsing comment";
    case tinyxml2::XML_ERROR_PARSING_DECLARATION: return "error parsing declaration";
    case tinyxml2::XML_ERROR_PARSING_UNKNOWN: return "error parsing";
    case tinyxml2::XML_ERROR_EMPTY_DOCUMENT: return "error empty document";
    case tinyxml2::XML_ERROR_MISMATCHED_ELEMENT: return "error mismatched element";
    case tinyxml2::XML_ERROR_PARSING: return "error parsing xml";
    case tinyxml2::XML_CAN_NOT_CONVERT_TEXT: return "can't convert to text";
    case tinyxml2::XML_NO_TEXT_NODE: return "node is not text";
    default: return "unknown xml error";
    }
}

std::ostream& operator<<(std::ostream& os, Configuration const& config)
{
    // Each marker is right-aligned in a field of the node's indentation.
    auto const field = [](std::string const& marker, std::size_t width) {
        // With width 4 the marker "- " becomes two spaces and "- "; a marker wider than its field
        // is printed whole, since the subtraction would wrap around.
        return std::string(width > marker.size() ? width - marker.size() : 0, ' ') + marker;
    };
    std::size_t const indent = std::size_t{config.m_Depth} * 4;
    os << field(config.m_Depth == 0 ? "" : "- ", indent) << config.m_Name << '\n';
    for (auto const& [key, value] : config.m_Parameters) {
        os << field("- ", indent + 2) << key << '=' << value << '\n';
    }
    if (!config.m_SubConfigs.empty()) {
        os << std::string(indent, ' ') << "sub configs:\n";
        // Children come out sorted by name, not in document order, and each indents itself by its
        // own stored depth.
        for (auto const& [name, child] : config.m_SubConfigs) {
            os << *child;
        }
    }
    return os;
}

} // namespace Corvane::Configuration
