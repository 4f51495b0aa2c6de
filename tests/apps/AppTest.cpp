/*
 * Loads app descriptions, turns command attributes into function calls and follows those calls
 * until they are reported. The description tests write a real cvapp.xml and read it back, while
 * the call tests build their app in memory with MakeApp and Declare. A call takes two steps that
 * are tested apart: AppFunctionInstanceFromConfig fills a declaration with values, then
 * StartAppFunction gives out an id, queues an event and keeps the callback that FunctionIsDone or
 * AbortRunningFunctions runs later.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "apps/App.h"
#include "apps/AppDeclarations.h"
#include "apps/Utils.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Test;
using Parameter = corvaneapp::AppFunction_Parameter;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Creates the folders first, because an ofstream does not create missing directories. The stream
// is a temporary, so the file is closed, and can be read, once its statement ends.
void AppWriteFile(std::filesystem::path const& path, std::string const& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The app of a description written into a folder of the temp dir.
class AppDescriptionTest : public testing::Test {
protected:
    // Writes body as the folder's cvapp.xml, replacing that of an earlier Load in the same test,
    // and builds the app from its single App element. A null result or an exception reaches the
    // test unchanged.
    std::shared_ptr<Apps::App> Load(std::string const& body)
    {
        AppWriteFile(m_Folder / "cvapp.xml", body);
        auto const top = Configuration::Configuration::LoadFromXMLFile(m_Folder / "cvapp.xml");
        auto const apps = top->GetSubConfig("App");
        if (apps.size() != 1) {
            throw std::runtime_error("test description needs one App");
        }
        // Drops what was logged so far, so that later log checks see only the lines of FromConfig.
        TakeLogLines();
        return Apps::App::FromConfig(apps[0], m_Folder);
    }

    // "name(type,...)" for every parameter of the declaration.
    static std::string Signature(corvaneapp::AppFunction const* function)
    {
        if (function == nullptr) {
            return "none";
        }
        // The form is name[label|ui_hint](name:type,...). Each parameter ends with a comma, the
        // last one too, and a function with nothing but a name gives "open[|]()".
        std::string text = function->name() + "[" + function->label() + "|" + function->ui_hint() + "](";
        for (auto const& parameter : function->parameters()) {
            // The type comes from the member of the value oneof that is set, so even a declaration
            // has to carry a value of its type.
            text += parameter.name() + ":" + Utils::type_to_string(parameter.value_case()) + ",";
        }
        return text + ")";
    }

    TempDir m_Dir;
    std::filesystem::path m_Folder = m_Dir / "Apps" / "tool";
};

namespace {

TEST_F(AppDescriptionTest, NameExecutablesAndFunctions)
{
    auto const app = Load(R"(<App name="Tool">
        <executable path="bin/run"/>
        <executable path="/opt/tool/serve"/>
        <executable/>
        <executable path="bin/run"/>
        <function name="grip" label="Grip" ui_hint="hand">
            <parameter type="double" name="speed"/>
            <parameter type="float" name="ratio"/>
            <parameter type="string" name="mode"/>
            <parameter type="bool" name="nr"/>
            <parameter type="int64" name="Name"/>
            <parameter type="vector3" name="at"/>
            <parameter type="cartesian" name="pose"/>
        </function>
        <function name="grip" label="second"/>
        <function name="bad"><parameter type="bool" name="Nr"/></function>
        <function name="untyped"><parameter name="x"/></function>
        <function label="nameless"/>
        <function name="open"/>
    </App>)");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->Name(), "Tool");
    EXPECT_EQ(app->Directory(), m_Folder);
    // The relative path is resolved against the app folder, and the repeated bin/run appears once.
    // The list does not follow the order of the description.
    EXPECT_THAT(app->Executables(),
                ElementsAre(std::filesystem::path("/opt/tool/serve"), std::filesystem::absolute(m_Folder) / "bin/run"));
    // The first "grip" wins over the one labelled "second". "ratio" is dropped for its unknown
    // type, yet its function stays. "nr" passes where "Nr" is refused further down, so that check
    // depends on case.
    EXPECT_EQ(Signature(app->FindFunction("grip")),
              "grip[Grip|hand](speed:double,mode:string,nr:bool,Name:int64,at:Vector3,pose:Cartesian,)");
    EXPECT_EQ(Signature(app->FindFunction("open")), "open[|]()");
    EXPECT_EQ(app->FindFunction("bad"), nullptr);
    EXPECT_EQ(app->FindFunction("untyped"), nullptr);

    std::string const folder = m_Folder.string();
    // The bad executable gives two lines and the second "grip" none. ElementsAre compares order
    // and count, so an additional error while loading fails here too.
    EXPECT_THAT(
        TakeLogTexts(Logging::ERROR),
        ElementsAre("Error while loading executable for app \"Tool\" (\"" + folder +
                        "\"): Configuration \"executable\" does not contain parameter \"path\"!",
                    "Skipping this executable",
                    "Error while loading app function from config: unknown type \"float\" of parameter \"ratio\" of "
                    "function \"grip\"",
                    "Error while loading function from app \"Tool\" (\"" + folder +
                        "\"): Parameters can not have name 'Nr'.",
                    "Error while loading function from app \"Tool\" (\"" + folder +
                        "\"): Configuration \"parameter\" does not contain parameter \"type\"!",
                    "Error while loading function from app \"Tool\" (\"" + folder +
                        "\"): Configuration \"function\" does not contain parameter \"name\"!"));
}

TEST_F(AppDescriptionTest, AppWithoutUsableName)
{
    // An empty name is logged and gives null, while a missing name attribute ends in an exception,
    // so a caller has to expect both.
    EXPECT_EQ(Load(R"(<App name=""><function name="f"/></App>)"), nullptr);
    EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre("App name must not be empty"));
    EXPECT_THROW(Load(R"(<App><function name="f"/></App>)"), Configuration::Configuration::ParameterNotFoundException);
}

TEST_F(AppDescriptionTest, DescriptionTextForClients)
{
    std::string const text = "<App name=\"Tool\">\n  <function name=\"f\"/>\n</App>\n";
    auto const app = Load(text);
    EXPECT_EQ(app->GetConfigurationXml(), text);
    // With the file gone the call must fail, which shows that the text is read when asked for and
    // not kept from loading.
    std::filesystem::remove(m_Folder / "cvapp.xml");
    EXPECT_THAT([&] { app->GetConfigurationXml(); },
                testing::ThrowsMessage<std::runtime_error>("Could not read app configuration file \"" +
                                                           (m_Folder / "cvapp.xml").string() + "\""));
}

// Building a call from a program command's attributes.
class AppCallTest : public testing::Test {
protected:
    // The attributes go into the XML as they are, so they must already be valid XML. The document
    // owns the element passed on and has to live until the call is built.
    std::shared_ptr<corvaneapp::AppFunction const> Call(std::string const& attributes)
    {
        std::string const xml = "<App " + attributes + "/>";
        tinyxml2::XMLDocument document;
        document.Parse(xml.c_str());
        return m_App->AppFunctionInstanceFromConfig(
            Configuration::Configuration::InitFromXML(document.FirstChildElement(), 0));
    }

    std::shared_ptr<Apps::App> m_App =
        MakeApp("Tool",
                {Declare("move",
                         {{"speed", Parameter::kDoubleValue},
                          {"mode", Parameter::kStringValue},
                          {"count", Parameter::kInt64Value},
                          {"fast", Parameter::kBoolValue}}),
                 Declare("aim", {{"speed", Parameter::kDoubleValue}, {"at", Parameter::kVector3Value}}),
                 Declare("place", {{"pose", Parameter::kCartesianValue}})});
};

TEST_F(AppCallTest, ValuesInDeclarationOrder)
{
    // The attributes are in another order than the declaration: "mode" comes first here but is
    // parameter 1 of the call. Param_x is not declared and is ignored, which leaves four
    // parameters.
    auto const call =
        Call(R"(Name="move" Param_mode="fast" Param_speed="12.5" Param_count="-7" Param_fast="TRUE" Param_x="1")");
    ASSERT_EQ(call->parameters_size(), 4);
    EXPECT_EQ(call->name(), "move");
    EXPECT_EQ(call->call_id(), 0);
    EXPECT_EQ(call->parameters(0).double_value(), 12.5);
    EXPECT_EQ(call->parameters(1).string_value(), "fast");
    EXPECT_EQ(call->parameters(2).int64_value(), -7);
    EXPECT_TRUE(call->parameters(3).bool_value());
    // The declaration itself is untouched.
    EXPECT_EQ(m_App->FindFunction("move")->parameters(0).double_value(), 0.0);
}

TEST_F(AppCallTest, RefusedCommands)
{
    struct Case {
        char const* attributes;
        char const* error;
    };
    // The two bad counts fail differently: "abc" makes std::stol itself throw, with just its name
    // as the message, while "12abc" would convert to 12 and is refused for the text left over.
    for (Case const& c : {
             Case{R"(Name="move" Param_speed="1" Param_count="1" Param_fast="0")",
                  "Parameter 'mode' is missing (expected type : 'string')."},
             Case{R"(Name="aim" Param_speed="1" Param_at="1 2 3")",
                  "Parameter 'at' has wrong type (expected type : 'Vector3')."},
             Case{R"(Name="place" Param_pose="1")", "Parameter 'pose' has wrong type (expected type : 'Cartesian')."},
             Case{R"(Name="g")", "'Tool' has no function 'g' defined."},
             Case{R"(Name="move" Param_speed="1" Param_mode="m" Param_count="abc" Param_fast="0")", "stol"},
             Case{R"(Name="move" Param_speed="1" Param_mode="m" Param_count="12abc" Param_fast="0")",
                  "Parameter 'count' has wrong type (expected type : 'int64')."},
             Case{R"(Name="move" Param_speed="1" Param_mode="m" Param_count="1" Param_fast="yes")",
                  "\"yes\" is not convertable to boolean"},
         }) {
        SCOPED_TRACE(c.attributes);
        EXPECT_THAT([&] { Call(c.attributes); }, testing::ThrowsMessage<std::invalid_argument>(c.error));
    }
    // The number is above the int64 maximum of 9223372036854775807. out_of_range is not an
    // invalid_argument, so a handler for that type alone would miss it.
    EXPECT_THROW(
        Call(R"(Name="move" Param_speed="1" Param_mode="m" Param_count="99999999999999999999" Param_fast="0")"),
        std::out_of_range);
    EXPECT_THROW(Call(R"(Param_speed="1")"), Configuration::Configuration::ParameterNotFoundException);
}

// The life of calls: lowest free id, one report per call, calls whose
// caller is gone forgotten, aborts purge what waits for delivery.
class AppCallLifeTest : public testing::Test {
protected:
    // Returns the id of the started call. The callback adds the tag and the outcome to m_Results,
    // which thus shows who was reported, how and in which order.
    long Start(std::shared_ptr<corvaneapp::AppFunction const> const& call, std::string const& tag)
    {
        return m_App->StartAppFunction(
            call, [this, tag](bool finished) { m_Results.push_back(tag + (finished ? " done" : " aborted")); });
    }
    std::vector<long> Queued() const
    {
        std::vector<long> ids;
        for (auto const& event : m_App->QueuedEvents()) {
            ids.push_back(event.function().call_id());
        }
        return ids;
    }

    std::shared_ptr<Apps::App> m_App = MakeApp("Tool", {Declare("f")});
    // Held by the fixture because the app forgets a call once its owner lets go of it. The const
    // object is started several times, so the id of each start is in the queued event and not
    // here.
    std::shared_ptr<corvaneapp::AppFunction const> m_Call =
        std::make_shared<corvaneapp::AppFunction const>(Declare("f"));
    std::vector<std::string> m_Results;
};

TEST_F(AppCallLifeTest, LowestFreeIdAndOneReportPerCall)
{
    EXPECT_EQ(Start(m_Call, "a"), 0);
    EXPECT_EQ(Start(m_Call, "b"), 1);
    EXPECT_EQ(Start(m_Call, "c"), 2);
    // Only the first report of id 1 counts: the second finds no running call, and 7 was never
    // given out.
    m_App->FunctionIsDone(1);
    m_App->FunctionIsDone(1);
    m_App->FunctionIsDone(7);
    EXPECT_EQ(Start(m_Call, "d"), 1);
    m_App->FunctionIsDone(0);
    EXPECT_EQ(m_App->CreateUniqueCallId(), 0);
    EXPECT_THAT(m_Results, ElementsAre("b done", "a done"));
    EXPECT_THAT(Queued(), ElementsAre(0, 1, 2, 1)); // delivered events stay with the connections' queue
}

TEST_F(AppCallLifeTest, CallOfACallerThatIsGoneIsForgotten)
{
    auto dropped = std::make_shared<corvaneapp::AppFunction const>(Declare("f"));
    EXPECT_EQ(Start(dropped, "gone"), 0);
    dropped.reset();
    EXPECT_FALSE(m_App->IsAppFunctionRunning(0));
    EXPECT_EQ(Start(m_Call, "kept"), 0);
    auto another = std::make_shared<corvaneapp::AppFunction const>(Declare("f"));
    EXPECT_EQ(Start(another, "gone too"), 1);
    another.reset();
    // The owner of this call is gone, so the report must not run its callback.
    m_App->FunctionIsDone(1);
    EXPECT_THAT(m_Results, IsEmpty());
}

TEST_F(AppCallLifeTest, AbortEndsEveryCallAndDropsItsEvents)
{
    Start(m_Call, "a");
    Start(m_Call, "b");
    // Both callbacks run with false, in order of start. Unlike after FunctionIsDone, the events
    // leave the queue as well, so calls that have ended are not delivered.
    m_App->AbortRunningFunctions();
    EXPECT_THAT(m_Results, ElementsAre("a aborted", "b aborted"));
    EXPECT_THAT(Queued(), IsEmpty());
    // The reused id is not completed by a late report of an aborted call
    // that never reached the app.
    EXPECT_EQ(Start(m_Call, "c"), 0);
    EXPECT_THAT(Queued(), ElementsAre(0));
    m_App->AbortRunningFunctions();
    m_App->FunctionIsDone(0);
    EXPECT_THAT(m_Results, ElementsAre("a aborted", "b aborted", "c aborted"));
}

} // namespace

} // namespace
