// The configuration tree: the input is an XML file loaded into a tree, which
// is then printed and searched for a few parameters and sub-configurations
// of every node.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "foundation/Configuration.h"

using Tree = Corvane::Configuration::Configuration;
namespace Fuzz = Corvane::Fuzz;

namespace {

constexpr char const* NAMES[] = {"Name", "Value", "Enabled", "Type", "Port", "Robot", "Kinematic", "Joint", "a"};

// Reads a few parameters of every kind; a missing or unconvertible one is
// an exception by design.
void Visit(Tree const& node, int depth)
{
    for (char const* name : NAMES) {
        try {
            (void)node.GetParameter<std::string>(name);
            (void)node.GetParameter<bool>(name);
            (void)node.GetParameter<long>(name);
            (void)node.GetParameter<int>(name);
            (void)node.GetParameter<double>(name);
            (void)node.GetParameter<float>(name);
        } catch (std::exception const&) {
        }
        if (depth < 8) {
            for (auto const& child : node.GetSubConfig(name)) {
                Visit(*child, depth + 1);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const path = Fuzz::WorkDirectory::Path() / "configuration.xml";
    Fuzz::WriteFile(path, Fuzz::Text(data, size));
    try {
        std::shared_ptr<Tree> const tree = Tree::LoadFromXMLFile(path);
        std::ostringstream text;
        text << *tree;
        Visit(*tree, 0);
    } catch (Tree::ConfigurationException const&) {
        // A file that is not well-formed XML.
    }
    return 0;
}
