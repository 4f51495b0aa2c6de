// The app description reader: the input is the "cvapp.xml" of an app folder
// under Data/Apps, as an app package brings it. An app that was read is then
// used: its description text, a call of each function from a robot-program
// command, and its executables made runnable (only files inside its folder).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <tinyxml2.h>

#include "FuzzSupport.h"
#include "apps/AppManager.h"

using namespace Corvane;

namespace {

std::shared_ptr<Configuration::Configuration> Command(std::string const& function)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* element = document.NewElement("App");
    element->SetAttribute("Name", function.c_str());
    for (char const* parameter : {"Param_speed", "Param_mode", "Param_count", "Param_on", "Param_at"}) {
        element->SetAttribute(parameter, "1");
    }
    document.InsertEndChild(element);
    return Configuration::Configuration::InitFromXML(document.FirstChildElement(), 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static Apps::AppManager apps(Fuzz::WorkDirectory::Path() / "Data" / "Apps");
    std::filesystem::path const folder = apps.AppsDirectory() / "fuzz";
    Fuzz::WriteFile(folder / "cvapp.xml", Fuzz::Text(data, size));
    Fuzz::WriteFile(folder / "run", "#!/bin/sh\n");

    std::shared_ptr<Apps::App> const app = apps.LoadApp(folder);
    if (!app) {
        return 0;
    }
    app->GetConfigurationXml();
    for (std::string const& function : {std::string("grip"), std::string("f"), std::string(), app->Name()}) {
        try {
            app->AppFunctionInstanceFromConfig(Command(function));
        } catch (std::exception const&) {
        }
    }
    try {
        apps.MakeBinariesExecutable(folder);
    } catch (std::exception const&) {
    }
    apps.UnloadApp(app->Name());
    return 0;
}
