/*
 * Builds app declarations and whole apps in memory, so tests need no description file on disk.
 * Messages made by Declare are handed to MakeApp, which copies each one before it constructs the
 * app.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/App.h"
#include "corvaneapp.pb.h"

namespace Corvane::Test {

using ParameterCase = corvaneapp::AppFunction_Parameter::ValueCase;

// A function declaration as an app's description gives it: each parameter
// holds the zero of its declared type.
inline corvaneapp::AppFunction Declare(std::string const& name,
                                       std::vector<std::pair<std::string, ParameterCase>> const& parameters = {})
{
    corvaneapp::AppFunction function;
    function.set_name(name);
    for (auto const& [parameterName, type] : parameters) {
        corvaneapp::AppFunction_Parameter* parameter = function.add_parameters();
        parameter->set_name(parameterName);
        // The type is carried by which member of the protobuf oneof is set, so even a zero has to
        // be assigned: after set_bool_value(false), value_case() returns kBoolValue.
        switch (type) {
        case corvaneapp::AppFunction_Parameter::kBoolValue:
            parameter->set_bool_value(false);
            break;
        case corvaneapp::AppFunction_Parameter::kInt64Value:
            parameter->set_int64_value(0);
            break;
        case corvaneapp::AppFunction_Parameter::kDoubleValue:
            parameter->set_double_value(0.0);
            break;
        case corvaneapp::AppFunction_Parameter::kStringValue:
            parameter->set_string_value("");
            break;
        case corvaneapp::AppFunction_Parameter::kVector3Value:
            // Asking for the mutable message is enough to select this case; its fields stay at
            // their defaults.
            parameter->mutable_vector3_value();
            break;
        case corvaneapp::AppFunction_Parameter::kCartesianValue:
            parameter->mutable_cartesian_value();
            break;
        // Any other case leaves the parameter with its name and no value set.
        default:
            break;
        }
    }
    return function;
}

// An app with these declarations, executables and folder.
inline std::shared_ptr<Apps::App> MakeApp(std::string const& name,
                                          std::vector<corvaneapp::AppFunction> const& functions,
                                          std::vector<std::filesystem::path> const& executables = {},
                                          std::filesystem::path const& directory = {})
{
    Apps::App::Functions declarations;
    for (corvaneapp::AppFunction const& function : functions) {
        // Each declaration becomes a const heap copy of its own, so the caller's vector may go
        // away after the call.
        declarations.push_back(std::make_unique<corvaneapp::AppFunction const>(function));
    }
    return std::make_shared<Apps::App>(name, executables, declarations, directory);
}

} // namespace Corvane::Test
