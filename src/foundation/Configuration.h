#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml2.h>

namespace Corvane::Configuration {

// Converts a parameter text to T. Defined for int, long, float, double,
// std::string and bool; the numeric conversions throw the std::sto* exceptions,
// bool accepts "true"/"1"/"false"/"0" in any letter case.
template <typename T>
T FromString(std::string const& text);

template <> int FromString<int>(std::string const& text);
template <> long FromString<long>(std::string const& text);
template <> float FromString<float>(std::string const& text);
template <> double FromString<double>(std::string const& text);
template <> std::string FromString<std::string>(std::string const& text);
template <> bool FromString<bool>(std::string const& text);

// Read-only tree view of an XML document: an element's attributes become text
// parameters, its child elements sub-configurations (same-named children keep
// their document order). Nodes never change after creation, so a tree may be
// read from any thread.
class Configuration {
    struct Key {
        explicit Key() = default;
    };

public:
    // A file was not readable or not well-formed XML.
    class ConfigurationException : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // A parameter looked up with GetParameter does not exist on the node.
    class ParameterNotFoundException : public std::runtime_error {
    public:
        ParameterNotFoundException(std::string const& parameter, Configuration const& node);

        std::string m_Parameter;
    };

    // Only reachable through InitFromXML (the key type is private).
    Configuration(Key, std::string name, unsigned depth);

    static std::shared_ptr<Configuration> InitFromXML(tinyxml2::XMLNode const* node, unsigned depth);
    static std::shared_ptr<Configuration> LoadFromXMLFile(std::filesystem::path const& path);

    std::vector<std::shared_ptr<Configuration>> GetSubConfig(std::string const& name) const;

    template <typename T>
    T GetParameter(std::string const& name) const
    {
        return FromString<T>(GetParameterText(name));
    }

    friend std::ostream& operator<<(std::ostream& os, Configuration const& config);

private:
    std::string const& GetParameterText(std::string const& name) const;

    std::string m_Name;
    unsigned m_Depth;
    std::map<std::string, std::string> m_Parameters;
    std::multimap<std::string, std::shared_ptr<Configuration>> m_SubConfigs;
};

std::string XMLErrorToString(tinyxml2::XMLError error);

// Prints the node and its children, one item per line, indented by depth.
std::ostream& operator<<(std::ostream& os, Configuration const& config);

} // namespace Corvane::Configuration
