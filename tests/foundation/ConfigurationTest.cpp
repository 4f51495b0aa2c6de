/*
 * Loads XML into a tree of Config nodes and checks lookups, conversions, printing and the exact
 * error texts. A document becomes an unnamed root node; below it, elements become named nodes,
 * attributes become their parameters, and text and comments leave no node. Parameters are read as
 * text and converted by FromString when a typed value is asked for. The fixture loads one document
 * for the lookup tests, while the other tests write bad files or parse short strings in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <tinyxml2.h>

#include "foundation/Configuration.h"
#include "support/TempDir.h"

namespace Cfg = Corvane::Configuration;
using Config = Corvane::Configuration::Configuration;
using Corvane::Configuration::FromString;
using Corvane::Test::TempDir;

// Checked at compile time: a caller that catches std::runtime_error also gets both of these
// exceptions.
static_assert(std::is_base_of_v<std::runtime_error, Config::ConfigurationException>);
static_assert(std::is_base_of_v<std::runtime_error, Config::ParameterNotFoundException>);

namespace {

// Returns void because ASSERT_TRUE leaves its function with a plain return. A failure here
// therefore ends the helper, not the test that called it.
void ConfigurationWriteFile(std::filesystem::path const& path, std::string const& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good());
}

// Keeps the order of the given nodes, so comparing the result also checks their order. A node
// without a "name" makes GetParameter throw.
std::vector<std::string> Names(std::vector<std::shared_ptr<Config>> const& nodes)
{
    std::vector<std::string> names;
    for (auto const& node : nodes) {
        names.push_back(node->GetParameter<std::string>("name"));
    }
    return names;
}

// The message of the exception that f throws as E, or a failure.
template <typename E, typename F>
std::string MessageOf(F f)
{
    // Only E and types derived from it are caught; another exception leaves the helper and fails
    // the test.
    try {
        f();
    } catch (E const& e) {
        return e.what();
    }
    // Records the failure without leaving the function, so a value must still be returned.
    ADD_FAILURE() << "expected exception not thrown";
    return {};
}

} // namespace

// Writes and loads the document anew for each test, and keeps the root and its "App" node as the
// starting points for lookups.
class ConfigurationFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigurationWriteFile(m_Dir / "cvapp.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- app description -->
<App name="Gripper App" version="1.2" enabled="TRUE" port="5001" offset="-70000"
     scale="0.5" ratio="2.25" note=" a &amp; b ">
  some text
  <function name="open"/>
  <executable name="main" path="run.sh"/>
  <function name="close">
    <parameter name="force" type="float"/>
    <parameter name="speed" type="int"/>
  </function>
  <!-- between -->
  <function name="home"/>
</App>
)");
        m_Root = Config::LoadFromXMLFile(m_Dir / "cvapp.xml");
        auto apps = m_Root->GetSubConfig("App");
        // A fatal failure in SetUp keeps the test body from running, so no test uses an unset
        // m_App. It also guards front(), which is undefined on an empty vector.
        ASSERT_EQ(apps.size(), 1u);
        m_App = apps.front();
    }

    TempDir m_Dir;
    std::shared_ptr<Config> m_Root;
    std::shared_ptr<Config> m_App;
};

namespace {

TEST_F(ConfigurationFile, RootIsUnnamedAndHoldsTheTopLevelElement)
{
    EXPECT_EQ(MessageOf<Config::ParameterNotFoundException>(
                  [&] { m_Root->GetParameter<std::string>("name"); }),
              "Configuration \"\" does not contain parameter \"name\"!");
    // The search covers direct children only: the functions lie below App, not below the root. A
    // name that matches nothing gives an empty list, not an exception.
    EXPECT_TRUE(m_Root->GetSubConfig("function").empty());
    EXPECT_TRUE(m_App->GetSubConfig("nothing").empty());
}

TEST_F(ConfigurationFile, SameNamedChildrenKeepDocumentOrder)
{
    auto functions = m_App->GetSubConfig("function");
    // The executable and the comment between the functions neither split the group nor change its
    // order.
    EXPECT_EQ(Names(functions), (std::vector<std::string>{"open", "close", "home"}));
    // Index 1 is "close", the only function with parameters.
    EXPECT_EQ(Names(functions[1]->GetSubConfig("parameter")), (std::vector<std::string>{"force", "speed"}));
    EXPECT_EQ(Names(m_App->GetSubConfig("executable")), (std::vector<std::string>{"main"}));
}

TEST_F(ConfigurationFile, TypedLookups)
{
    EXPECT_EQ(m_App->GetParameter<std::string>("name"), "Gripper App");
    // The entity is decoded to "&", and the spaces at both ends are kept.
    EXPECT_EQ(m_App->GetParameter<std::string>("note"), " a & b ");
    EXPECT_EQ(m_App->GetParameter<int>("port"), 5001);
    EXPECT_EQ(m_App->GetParameter<long>("offset"), -70000L);
    // 0.5 and 2.25 have exact binary forms, so comparing for equality is sound here.
    EXPECT_EQ(m_App->GetParameter<float>("scale"), 0.5f);
    EXPECT_EQ(m_App->GetParameter<double>("ratio"), 2.25);
    EXPECT_TRUE(m_App->GetParameter<bool>("enabled"));
    // The parameter exists but is no number, so the conversion's own exception comes through
    // instead of ParameterNotFoundException.
    EXPECT_THROW(m_App->GetParameter<int>("name"), std::invalid_argument);
}

TEST_F(ConfigurationFile, MissingParameterNamesNodeAndParameter)
{
    // Written out instead of using MessageOf, because the exception's m_Parameter is checked
    // besides its text.
    try {
        m_App->GetParameter<int>("missing");
        FAIL() << "no exception";
    } catch (Config::ParameterNotFoundException const& e) {
        EXPECT_STREQ(e.what(), "Configuration \"App\" does not contain parameter \"missing\"!");
        EXPECT_EQ(e.m_Parameter, "missing");
    }
}

TEST(ConfigurationLoad, UnreadableOrMalformedFilesThrowWithTheErrorText)
{
    TempDir dir;
    struct Case {
        std::string content;
        std::string error;
    };
    std::vector<Case> const cases = {
        {"", "error empty document"},
        {"<App><function></App>", "error mismatched element"},
        {"<App", "xml parsing error"},
        {"<App name=\"x></App>", "error parsing attribute"},
        {"<App><!-- open", "error parsing comment"},
    };
    for (auto const& c : cases) {
        // The cases share one path; opening the stream truncates the file, so nothing of the
        // previous content remains.
        auto const path = dir / "bad.xml";
        ConfigurationWriteFile(path, c.content);
        std::string const message = MessageOf<Config::ConfigurationException>(
            [&] { Config::LoadFromXMLFile(path); });
        // Plain quotes around the path match the message only while the temporary path has no
        // quote or backslash of its own, as those would be escaped.
        EXPECT_EQ(message, "Could not read config file from path \"" + path.string() + "\". Error: " + c.error)
            << c.content;
    }
}

TEST(ConfigurationLoad, MissingFileIsReportedWithItsAbsolutePath)
{
    // Tests run in a fresh working directory, so a relative path resolves there.
    EXPECT_EQ(MessageOf<Config::ConfigurationException>(
                  [] { Config::LoadFromXMLFile("missing.xml"); }),
              "Could not read config file from path \"" + (std::filesystem::current_path() / "missing.xml").string() +
                  "\". Error: file not found");
    // The path is written as a quoted path: embedded quotes are escaped.
    std::string const message = MessageOf<Config::ConfigurationException>(
        [] { Config::LoadFromXMLFile("/nonexistent/a\"b.xml"); });
    // In the message itself the name reads a\"b.xml, with one backslash before the quote.
    EXPECT_EQ(message, "Could not read config file from path \"/nonexistent/a\\\"b.xml\". Error: file not found");
}

TEST(ConfigurationInitFromXML, ElementBecomesNamedNodeAtTheGivenDepth)
{
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<Program><App Name=\"grip\" Param_force=\"2.5\" Param_on=\"0\">text<x/></App></Program>"),
              tinyxml2::XML_SUCCESS);
    // Starts from an element, not the document, so the node itself is named "App". The 2 is its
    // depth, which shows only in the printed indentation.
    auto node = Config::InitFromXML(doc.FirstChildElement("Program")->FirstChildElement("App"), 2);
    EXPECT_EQ(node->GetParameter<std::string>("Name"), "grip");
    EXPECT_EQ(FromString<double>(node->GetParameter<std::string>("Param_force")), 2.5);
    EXPECT_FALSE(node->GetParameter<bool>("Param_on"));
    EXPECT_EQ(node->GetSubConfig("x").size(), 1u);

    std::ostringstream printed;
    printed << *node;
    // A named node at depth d is indented by 4d - 2 spaces and its parameters by 4d: 6 and 8 for
    // App at depth 2, and 10 for its child x at depth 3. The element's text is not printed.
    EXPECT_EQ(printed.str(), "      - App\n"
                             "        - Name=grip\n"
                             "        - Param_force=2.5\n"
                             "        - Param_on=0\n"
                             "        sub configs:\n"
                             "          - x\n");

    EXPECT_THROW(Config::InitFromXML(nullptr, 0), std::invalid_argument);
}

TEST(ConfigurationPrint, TreeIsIndentedByDepthWithParametersInNameOrder)
{
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<A x=\"1\" b=\"2\"><B y=\"3\"/><C/><B/></A>"), tinyxml2::XML_SUCCESS);
    std::ostringstream printed;
    // The document itself is passed here. Its node has no name, so the output opens with an empty
    // line, and A is printed at depth 1.
    printed << *Config::InitFromXML(&doc, 0);
    // Sub configs are grouped by name in name order, so both B nodes precede C although the
    // document has B, C, B. Within the group they keep document order: the B with y=3 comes first.
    EXPECT_EQ(printed.str(), "\n"
                             "sub configs:\n"
                             "  - A\n"
                             "    - b=2\n"
                             "    - x=1\n"
                             "    sub configs:\n"
                             "      - B\n"
                             "        - y=3\n"
                             "      - B\n"
                             "      - C\n");
}

TEST(ConfigurationFromString, NumbersConvertLikeTheStandardFunctions)
{
    // Like std::stoi, the conversion skips leading blanks and stops at the first character that is
    // no digit, so trailing text is not an error.
    EXPECT_EQ(FromString<int>("12abc"), 12);
    EXPECT_EQ(FromString<int>(" -7"), -7);
    EXPECT_EQ(FromString<long>("123456"), 123456L);
    EXPECT_FLOAT_EQ(FromString<float>("1.5e2"), 150.0f);
    EXPECT_DOUBLE_EQ(FromString<double>("-0.125"), -0.125);
    EXPECT_EQ(FromString<std::string>(" as is "), " as is ");

    // The text is the name of the standard function that threw, as libstdc++ reports it, so these
    // checks depend on that library.
    EXPECT_EQ(MessageOf<std::invalid_argument>([] { FromString<int>("abc"); }), "stoi");
    // 99999999999 is a well-formed number but larger than 2147483647, the greatest 32-bit int,
    // hence a different exception type.
    EXPECT_EQ(MessageOf<std::out_of_range>([] { FromString<int>("99999999999"); }), "stoi");
    EXPECT_EQ(MessageOf<std::invalid_argument>([] { FromString<long>(""); }), "stol");
    EXPECT_EQ(MessageOf<std::invalid_argument>([] { FromString<float>("x"); }), "stof");
    EXPECT_EQ(MessageOf<std::invalid_argument>([] { FromString<double>("x"); }), "stod");
}

TEST(ConfigurationFromString, BooleanTexts)
{
    for (std::string text : {"true", "TRUE", "True", "1"}) {
        EXPECT_TRUE(FromString<bool>(text)) << text;
    }
    for (std::string text : {"false", "FALSE", "False", "0"}) {
        EXPECT_FALSE(FromString<bool>(text)) << text;
    }
    // The whole text must match: unlike numbers, a boolean with a trailing blank is refused, and
    // so is a number other than 0 and 1.
    for (std::string text : {"yes", "Yes", "", "2", "true "}) {
        EXPECT_EQ(MessageOf<std::invalid_argument>([&] { FromString<bool>(text); }),
                  "\"" + text + "\" is not convertable to boolean");
    }
}

TEST(ConfigurationXMLErrorToString, TextPerErrorCode)
{
    struct Case {
        tinyxml2::XMLError error;
        std::string text;
    };
    // The last two rows check the fallback: XML_ELEMENT_DEPTH_EXCEEDED is a real code that has no
    // text of its own here, and 20 is cast from a plain number.
    std::vector<Case> const cases = {
        {tinyxml2::XML_SUCCESS, "no error"},
        {tinyxml2::XML_NO_ATTRIBUTE, "no attribute found"},
        {tinyxml2::XML_WRONG_ATTRIBUTE_TYPE, "wrong attribute type"},
        {tinyxml2::XML_ERROR_FILE_NOT_FOUND, "file not found"},
        {tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED, "file could not be opened"},
        {tinyxml2::XML_ERROR_FILE_READ_ERROR, "file read error"},
        {tinyxml2::XML_ERROR_PARSING_ELEMENT, "xml parsing error"},
        {tinyxml2::XML_ERROR_PARSING_ATTRIBUTE, "error parsing attribute"},
        {tinyxml2::XML_ERROR_PARSING_TEXT, "error parsing text"},
        {tinyxml2::XML_ERROR_PARSING_CDATA, "error parsing cdata"},
        {tinyxml2::XML_ERROR_PARSING_COMMENT, "error parsing comment"},
        {tinyxml2::XML_ERROR_PARSING_DECLARATION, "error parsing declaration"},
        {tinyxml2::XML_ERROR_PARSING_UNKNOWN, "error parsing"},
        {tinyxml2::XML_ERROR_EMPTY_DOCUMENT, "error empty document"},
        {tinyxml2::XML_ERROR_MISMATCHED_ELEMENT, "error mismatched element"},
        {tinyxml2::XML_ERROR_PARSING, "error parsing xml"},
        {tinyxml2::XML_CAN_NOT_CONVERT_TEXT, "can't convert to text"},
        {tinyxml2::XML_NO_TEXT_NODE, "node is not text"},
        {tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED, "unknown xml error"},
        {static_cast<tinyxml2::XMLError>(20), "unknown xml error"},
    };
    for (auto const& c : cases) {
        // Prints the numeric code on failure, since several rows share the same text.
        EXPECT_EQ(Cfg::XMLErrorToString(c.error), c.text) << static_cast<int>(c.error);
    }
}

} // namespace
