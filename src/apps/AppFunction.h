#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace corvaneapp {

// One call of an app function as it is sent to the app: the function's name
// and its parameter values, each converted to the type the app declared.
struct AppFunction {
    using Value = std::variant<std::int64_t, double, bool, std::string>;
    struct Parameter {
        std::string name;
        Value value;
    };

    std::string name;
    std::vector<Parameter> parameters;
};

} // namespace corvaneapp
