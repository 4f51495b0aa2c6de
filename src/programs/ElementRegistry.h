#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "programs/Command.h"

namespace Corvane::Programs {

// What a factory gets from the interpreter it builds a command for.
struct ElementContext {
    // The interpreter's user offsets, read by the direct interpolation of
    // motion commands on the control thread.
    std::array<float, 9>* jointOffset = nullptr;
    std::array<float, 6>* cartOffset = nullptr;
};

// How the loader limits a command after reading it.
struct ElementOptions {
    // The interpreter's joint velocity maxima are handed to the command.
    bool jointMaxima = false;
    // The command's velocity is capped at the interpreter's Cartesian maximum.
    bool velocityCapped = false;
};

// The program elements a loader knows besides its block elements (If, Loop,
// Matrix and their ends, Sub, Header): element name -> command factory. Each
// area adds its elements at start-up; afterwards the registry is only read
// (held as std::shared_ptr<ElementRegistry const>), so loaders on several
// threads share it without a lock.
class ElementRegistry {
public:
    using Factory = std::function<std::shared_ptr<Command>(ElementContext const&)>;
    struct Entry {
        Factory create;
        ElementOptions options;
    };

    // Adds the element, or replaces the entry of that name.
    void Add(std::string const& name, Factory create, ElementOptions options = {});
    // Null for an element that is not registered.
    Entry const* Find(std::string const& name) const;
    std::vector<std::string> Names() const;

private:
    std::map<std::string, Entry, std::less<>> m_Entries;
};

// Adds the commands of this library: Linear, Circular, Relative, Joint,
// Comment, Wait, Store, MathOperator, MatrixDefinition, MatrixQuery, Output,
// Gripper, SetVel.
void RegisterProgramElements(ElementRegistry& registry);

} // namespace Corvane::Programs
