// The reference pages in docs/ against the code that serves the requests:
// every CRI request group and sub-command, every STATUS section with its
// number of fields, and every Modbus address the server reads or writes has
// its row, so a request or register added to the code without its
// documentation fails here.
//
// Where the code keeps a dispatch table (the CRI groups, the CMD, VAR and
// CONFIG sub-commands) it is read through its accessor; the groups that
// compare words one by one, and the Modbus handlers' address switches, are
// read from their sources.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "apps/AppManager.h"
#include "camera/CameraManager.h"
#include "cri/CmdFileTransfer.h"
#include "cri/CmdGroup.h"
#include "cri/CmdMotion.h"
#include "cri/CmdProgramControl.h"
#include "cri/CmdRobotControl.h"
#include "cri/CmdUserFrames.h"
#include "cri/ConfigGroup.h"
#include "cri/MessageInterpreter.h"
#include "cri/StatusBuilder.h"
#include "cri/VarGroup.h"
#include "foundation/RobotState.h"
#include "hardware/canopen/CanOpenBusBudget.h"
#include "programs/ElementRegistry.h"
#include "shell/ProgramElementsStartup.h"
#include "support/TempDir.h"

#include <google/protobuf/descriptor.h>

#include "corvaneapp.pb.h"

using namespace Corvane;

namespace {

std::filesystem::path const REFERENCE_ROOT = CORVANE_SOURCE_DIR;

std::string ReferenceReadText(std::filesystem::path const& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string Trim(std::string text)
{
    std::size_t const first = text.find_first_not_of(' ');
    std::size_t const last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The cells of every table row of a Markdown text (header and rule rows too).
std::vector<std::vector<std::string>> TableRows(std::string const& text)
{
    std::vector<std::vector<std::string>> rows;
    for (std::string const& line : Lines(text)) {
        if (!line.starts_with("|")) {
            continue;
        }
        std::vector<std::string> cells;
        std::size_t at = 1;
        for (std::size_t bar = line.find('|', at); bar != std::string::npos; bar = line.find('|', at)) {
            cells.push_back(Trim(line.substr(at, bar - at)));
            at = bar + 1;
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

// The part of a Markdown text from the heading `title` to the next heading
// of the same or a higher level.
std::string Section(std::string const& text, std::string const& title)
{
    std::size_t const start = text.find("\n" + title + "\n");
    if (start == std::string::npos) {
        return {};
    }
    std::string const level = title.substr(0, title.find(' ') + 1);
    std::size_t end = start + title.size() + 1;
    for (;;) {
        end = text.find("\n#", end + 1);
        if (end == std::string::npos) {
            return text.substr(start);
        }
        std::size_t const hashes = text.find_first_not_of('#', end + 1) - (end + 1);
        if (hashes + 1 <= level.size()) {
            return text.substr(start, end - start);
        }
    }
}

// True when a table row holds the request `words` in a code span: "`CMD
// Reset`" or "`CMD Move Joint <a1> ...`".
bool HasRequestRow(std::string const& text, std::string const& words)
{
    for (std::string const& line : Lines(text)) {
        if (!line.starts_with("|")) {
            continue;
        }
        for (char const* end : {"`", " ", ","}) {
            if (line.find("`" + words + end) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// True when `word` stands as a whole word inside a code span of a table row.
bool InTableCode(std::string const& text, std::string const& word)
{
    std::regex const span("`([^`]*)`");
    std::regex const whole("(^|[^A-Za-z0-9_])" + word + "([^A-Za-z0-9_]|$)");
    for (std::string const& line : Lines(text)) {
        if (!line.starts_with("|")) {
            continue;
        }
        for (std::sregex_iterator it(line.begin(), line.end(), span), end; it != end; ++it) {
            std::string const code = (*it)[1];
            if (std::regex_search(code, whole)) {
                return true;
            }
        }
    }
    return false;
}

class DocsReferenceTest : public ::testing::Test {
protected:
    std::string const m_Cri = ReferenceReadText(REFERENCE_ROOT / "docs/cri.md");
    std::string const m_Modbus = ReferenceReadText(REFERENCE_ROOT / "docs/modbus.md");
};

namespace {

TEST_F(DocsReferenceTest, EveryCriRequestGroupHasItsRow)
{
    ASSERT_FALSE(m_Cri.empty());
    std::set<std::string> documented;
    for (auto const& row : TableRows(Section(m_Cri, "## Request groups"))) {
        if (!row.empty()) {
            documented.insert(row[0]);
        }
    }
    ASSERT_FALSE(Cri::MessageInterpreter::Groups().empty());
    for (Cri::MessageInterpreter::Group const& group : Cri::MessageInterpreter::Groups()) {
        std::string const cell = "`" + std::string(group.keyword) + "`";
        EXPECT_TRUE(documented.contains(cell)) << cell << " has no row in docs/cri.md, section Request groups";
    }
}

TEST_F(DocsReferenceTest, EveryTabledSubCommandHasItsRow)
{
    struct Table {
        char const* group;
        std::vector<std::string> names;
    };
    auto const names = [](auto const& table) {
        std::vector<std::string> result;
        for (auto const& entry : table) {
            result.emplace_back(entry.name);
        }
        return result;
    };
    std::vector<Table> const tables{
        {"CMD", names(Cri::CmdRobotControl::Table())},   {"CMD", names(Cri::CmdProgramControl::Table())},
        {"CMD", names(Cri::CmdMotion::Table())},         {"CMD", names(Cri::CmdUserFrames::Table())},
        {"CMD", names(Cri::CmdFileTransfer::Table())},   {"VAR", names(Cri::VarGroup::Table())},
        {"CONFIG", names(Cri::ConfigGroup::Table())},
    };
    std::size_t count = 0;
    for (Table const& table : tables) {
        for (std::string const& name : table.names) {
            ++count;
            std::string const request = std::string(table.group) + " " + name;
            EXPECT_TRUE(HasRequestRow(m_Cri, request)) << "`" << request << "` has no row in docs/cri.md";
            // Every name the dispatch finds is one of the tables.
            if (std::string(table.group) == "CMD") {
                EXPECT_NE(Cri::CmdGroup::Find(name), nullptr) << name;
            }
        }
    }
    EXPECT_GT(count, 90U) << "the tables were not read";
}

// The groups that compare their words one by one, and the move kinds: every
// word the source compares with has its place in a table of the page.
TEST_F(DocsReferenceTest, EveryComparedWordOfTheOtherGroupsIsDocumented)
{
    // A word compared one by one, or a row of a table the group may keep.
    std::regex const compared("(?:== |\\{)\"([A-Za-z]+)\"");
    std::regex const kind("\\{\"([A-Za-z]+)\", MoveKind::");
    struct Source {
        char const* file;
        std::regex const& pattern;
    };
    std::vector<Source> const sources{
        {"src/cri/SystemGroup.cpp", compared},   {"src/cri/InfoGroup.cpp", compared},
        {"src/cri/KinematicGroup.cpp", compared}, {"src/cri/CanBridgeGroup.cpp", compared},
        {"src/cri/ProgGroup.cpp", compared},     {"src/cri/AppGroup.cpp", compared},
        {"src/cri/CmdMotion.cpp", kind},
    };
    std::size_t count = 0;
    for (Source const& source : sources) {
        std::string const code = ReferenceReadText(REFERENCE_ROOT / source.file);
        ASSERT_FALSE(code.empty()) << source.file;
        for (std::sregex_iterator it(code.begin(), code.end(), source.pattern), end; it != end; ++it) {
            std::string const word = (*it)[1];
            ++count;
            EXPECT_TRUE(InTableCode(m_Cri, word)) << source.file << ": \"" << word << "\" is in no table of docs/cri.md";
        }
    }
    EXPECT_GT(count, 30U) << "the sources were not read";
}

// The STATUS table gives each section with its number of fields; a line
// built by the code has exactly those sections and counts.
TEST_F(DocsReferenceTest, StatusTableMatchesTheBuiltLine)
{
    std::map<std::string, int> documented;
    for (auto const& row : TableRows(Section(m_Cri, "### STATUS"))) {
        if (row.size() >= 2 && row[0].size() > 2 && row[0].front() == '`' &&
            std::regex_match(row[1], std::regex("[0-9]+"))) {
            documented[row[0].substr(1, row[0].size() - 2)] = std::stoi(row[1]);
        }
    }
    DataTypes::RobotState state;
    state.errorText = "NoError";
    Cri::StatusBuilder builder;
    Cri::StatusBuilder::Context context;
    builder.Build(state, context);
    std::map<std::string, int> built;
    std::string current;
    std::istringstream words{std::string(builder.Line())};
    for (std::string word; words >> word;) {
        if (std::regex_match(word, std::regex("[A-Z]{3,}"))) {
            current = word;
            built[current] = 0;
        } else {
            ASSERT_FALSE(current.empty()) << word;
            ++built[current];
        }
    }
    EXPECT_GT(built.size(), 15U) << builder.Line();
    EXPECT_EQ(documented, built) << builder.Line();
}

// The messages the server sends on its own (periodic lines, events) each
// have a row.
TEST_F(DocsReferenceTest, EveryPeriodicLineAndEventHasItsRow)
{
    std::regex const head("\"([A-Z]{5,}) ");
    std::size_t count = 0;
    for (char const* file : {"src/cri/PeriodicMessages.cpp", "src/cri/CriClient.cpp"}) {
        std::string const code = ReferenceReadText(REFERENCE_ROOT / file);
        for (std::sregex_iterator it(code.begin(), code.end(), head), end; it != end; ++it) {
            std::string const word = (*it)[1];
            if (word == "CRISTART" || word == "CRIEND") {
                continue;
            }
            ++count;
            EXPECT_TRUE(HasRequestRow(m_Cri, word)) << file << ": " << word << " has no row in docs/cri.md";
        }
    }
    EXPECT_GT(count, 8U);
}

// The app API reference of docs/apps.md against the schema the server is
// built from: every call, every message its requests and replies reach, and
// every field of those stand in a code span of a table of the section, so a
// call or field added to the schema must be documented.
TEST_F(DocsReferenceTest, EveryAppApiCallMessageAndFieldHasItsPlace)
{
    std::string const section =
        Section(ReferenceReadText(REFERENCE_ROOT / "docs/apps.md"), "## The app API");
    ASSERT_FALSE(section.empty());
    google::protobuf::ServiceDescriptor const* service =
        corvaneapp::RobotState::descriptor()->file()->FindServiceByName("CorvaneApp");
    ASSERT_NE(service, nullptr);
    std::vector<google::protobuf::Descriptor const*> pending;
    for (int m = 0; m < service->method_count(); ++m) {
        EXPECT_TRUE(InTableCode(section, service->method(m)->name())) << service->method(m)->name();
        pending.push_back(service->method(m)->input_type());
        pending.push_back(service->method(m)->output_type());
    }
    std::set<std::string> seen;
    int fields = 0;
    while (!pending.empty()) {
        google::protobuf::Descriptor const* message = pending.back();
        pending.pop_back();
        if (!seen.insert(message->full_name()).second) {
            continue;
        }
        // A nested message of one field or less (the oneof wrappers) needs
        // no name of its own on the page; the others do.
        if (message->containing_type() == nullptr || message->field_count() > 1) {
            EXPECT_TRUE(InTableCode(section, message->name())) << message->full_name();
        }
        for (int f = 0; f < message->field_count(); ++f) {
            google::protobuf::FieldDescriptor const* field = message->field(f);
            ++fields;
            EXPECT_TRUE(InTableCode(section, field->name())) << message->full_name() << "." << field->name();
            if (field->message_type() != nullptr) {
                pending.push_back(field->message_type());
            }
        }
    }
    EXPECT_GT(fields, 40) << "the schema's fields were found";
}

// --- Robot programs ------------------------------------------------------------------------------

// The element table of docs/programs.md against the loader: every element
// the controller's loader knows (its block elements and the elements of the
// registry the controller composes) has a row and every row names a known
// element; every attribute the element's command reads stands in a code
// span of its row ("`a1` ... `a6`" standing for a1 to a6).
TEST(DocsProgramsReferenceTest, EveryProgramElementAndAttributeHasItsRow)
{
    std::string const page = ReferenceReadText(REFERENCE_ROOT / "docs/programs.md");
    std::string const table = Section(page, "## Elements");
    ASSERT_FALSE(table.empty());
    EXPECT_NE(page.find("`Nr`"), std::string::npos) << "the number every element takes";

    std::set<std::string> elements;
    std::string const loader = ReferenceReadText(REFERENCE_ROOT / "src/motion/ProgramLoader.cpp");
    std::regex const block("name == \"([A-Za-z]+)\"");
    for (std::sregex_iterator it(loader.begin(), loader.end(), block), end; it != end; ++it) {
        elements.insert((*it)[1]);
    }
    EXPECT_GE(elements.size(), 9U) << "the loader's block elements were read";
    Corvane::Test::TempDir apps;
    Apps::AppManager appManager(apps.path() / "Apps");
    Camera::CameraManager cameras;
    for (std::string const& name : Shell::ComposeProgramElements(appManager, cameras)->Names()) {
        elements.insert(name);
    }

    // Element -> the code spans of its row.
    std::map<std::string, std::set<std::string>> rows;
    std::regex const span("`([^`]*)`");
    std::regex const range("`([A-Za-z]+)([0-9])` \\.\\.\\. `\\1([0-9])`");
    for (auto const& cells : TableRows(table)) {
        if (cells.size() < 3) {
            continue;
        }
        std::set<std::string> spans;
        std::string const& attributes = cells[1];
        for (std::sregex_iterator it(attributes.begin(), attributes.end(), span), end; it != end; ++it) {
            spans.insert((*it)[1]);
        }
        for (std::sregex_iterator it(attributes.begin(), attributes.end(), range), end; it != end; ++it) {
            for (int n = std::stoi((*it)[2]); n <= std::stoi((*it)[3]); ++n) {
                spans.insert((*it)[1].str() + std::to_string(n));
            }
        }
        for (std::sregex_iterator it(cells[0].begin(), cells[0].end(), span), end; it != end; ++it) {
            rows[(*it)[1]] = spans;
        }
    }
    for (std::string const& element : elements) {
        EXPECT_TRUE(rows.contains(element)) << element << " has no row in docs/programs.md, section Elements";
    }
    for (auto const& [element, spans] : rows) {
        EXPECT_TRUE(elements.contains(element)) << element << " is documented but no loader knows it";
    }

    // The sources of the commands, found by their "Program element" comment.
    std::map<std::string, std::filesystem::path> sources{{"Header", REFERENCE_ROOT / "src/motion/ProgramLoader.cpp"}};
    std::regex const named("// Program element \"([A-Za-z]+)\"");
    for (auto const& entry : std::filesystem::recursive_directory_iterator(REFERENCE_ROOT / "src")) {
        if (entry.path().extension() != ".h") {
            continue;
        }
        std::string const header = ReferenceReadText(entry.path());
        std::smatch match;
        if (std::regex_search(header, match, named)) {
            std::filesystem::path source = entry.path();
            sources[match[1]] = source.replace_extension(".cpp");
        }
    }
    EXPECT_GE(sources.size(), 20U) << "the commands' sources were found";
    std::regex const read("(?:Attribute|Query(?:Int|Float|Bool|String)|Read(?:Int|Float|Bool|String)|"
                          "Query(?:Int|Float)Attribute|AttributePresent|GetParameter<[a-z:]+>|attribute)"
                          "\\((?:element, )?\"([A-Za-z0-9_]+)\"");
    std::size_t checked = 0;
    for (auto const& [element, file] : sources) {
        std::string const code = ReferenceReadText(file);
        ASSERT_FALSE(code.empty()) << file;
        std::set<std::string> attributes;
        for (std::sregex_iterator it(code.begin(), code.end(), read), end; it != end; ++it) {
            attributes.insert((*it)[1]);
        }
        if (code.find("QueryJoints(element") != std::string::npos) {
            for (char const* joint : {"a1", "a2", "a3", "a4", "a5", "a6", "e1", "e2", "e3"}) {
                attributes.insert(joint);
            }
        }
        if (code.find("QueryUserFrame(element)") != std::string::npos) {
            attributes.insert("UserFrame");
        }
        attributes.erase("Nr");
        for (std::string const& attribute : attributes) {
            ++checked;
            EXPECT_TRUE(rows[element].contains(attribute))
                << element << " reads `" << attribute << "` (" << file.filename() << "), not in its row";
        }
    }
    EXPECT_GT(checked, 60U) << "the attributes were read";
}

// The bus-load table of docs/hardware.md: the frames and bus time of six
// drives, with and without an I/O node, and whether they fit a 10 ms and a
// 4 ms cycle, as the check that refuses a robot file reckons them.
TEST(DocsHardwareReferenceTest, BusLoadTableIsWhatTheBudgetReckons)
{
    std::string const section = Section(ReferenceReadText(REFERENCE_ROOT / "docs/hardware.md"),
                                        "## CANopen: I/O, stopping, directions and bus load");
    ASSERT_FALSE(section.empty());
    auto const evaluate = [](int bitRate, int ioModules, int cycleMs) {
        Hardware::CanOpenBusBudget::SetUp setUp;
        setUp.cycleTimeMs = cycleMs;
        setUp.bitRateKbit = bitRate;
        setUp.axes = 6;
        setUp.ioModules = ioModules;
        return Hardware::CanOpenBusBudget::Evaluate(setUp);
    };
    auto const micros = [](double us) { return std::to_string(static_cast<long>(us + 0.5)) + " us"; };
    int rows = 0;
    for (auto const& cells : TableRows(section)) {
        if (cells.size() < 7 || !std::regex_match(cells[0], std::regex("[0-9]+"))) {
            continue;
        }
        ++rows;
        int const bitRate = std::stoi(cells[0]);
        auto const drives = evaluate(bitRate, 0, 10);
        auto const withIo = evaluate(bitRate, 1, 10);
        EXPECT_EQ(cells[1], std::to_string(drives.frames)) << bitRate;
        EXPECT_EQ(cells[2], micros(drives.neededUs)) << bitRate;
        EXPECT_EQ(cells[3], std::to_string(withIo.frames)) << bitRate;
        EXPECT_EQ(cells[4], micros(withIo.neededUs)) << bitRate;
        EXPECT_EQ(cells[5].starts_with("fits"), withIo.fits) << bitRate << ": " << cells[5];
        EXPECT_EQ(cells[6].starts_with("fits"), evaluate(bitRate, 1, 4).fits) << bitRate << ": " << cells[6];
    }
    EXPECT_GE(rows, 3);
}

// The console's help lines for its number keys, each quoted by
// docs/console.md, so the page and the help name a key the same way.
TEST(DocsConsoleReferenceTest, EveryNumberKeyHelpLineIsQuoted)
{
    std::string const page = ReferenceReadText(REFERENCE_ROOT / "docs/console.md");
    std::string const code = ReferenceReadText(REFERENCE_ROOT / "src/shell/KeyboardInput.cpp");
    std::regex const help("\"([0-9]+: [^\"]+)\",");
    int lines = 0;
    for (std::sregex_iterator it(code.begin(), code.end(), help), end; it != end; ++it) {
        ++lines;
        std::string const quoted = "\"" + (*it)[1].str() + "\"";
        EXPECT_NE(page.find(quoted), std::string::npos) << quoted << " is not quoted in docs/console.md";
    }
    EXPECT_GE(lines, 6) << "the help lines were read";
}

// Every relative link of the README and the pages leads to a file or folder
// of the tree.
TEST(DocsLinksTest, EveryRelativeLinkLeadsToAFile)
{
    std::vector<std::filesystem::path> pages{REFERENCE_ROOT / "README.md"};
    for (auto const& entry : std::filesystem::directory_iterator(REFERENCE_ROOT / "docs")) {
        pages.push_back(entry.path());
    }
    std::regex const link("\\]\\(([^)#:]+)(#[^)]*)?\\)");
    std::size_t count = 0;
    for (std::filesystem::path const& page : pages) {
        std::string const text = ReferenceReadText(page);
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
            ++count;
            std::filesystem::path const target = page.parent_path() / std::string((*it)[1]);
            EXPECT_TRUE(std::filesystem::exists(target)) << page.filename() << ": " << (*it)[1];
        }
    }
    EXPECT_GT(count, 20U);
}

// --- Modbus ---------------------------------------------------------------------------------------

// One documented row: its addresses, tables and access.
struct ModbusRow {
    int first;
    int last;
    std::string tables;
    std::string access;
};

std::vector<ModbusRow> DocumentedRows(std::string const& text)
{
    std::vector<ModbusRow> rows;
    std::regex const range("([0-9]+)(-([0-9]+))?");
    for (auto const& cells : TableRows(text)) {
        std::smatch match;
        if (cells.size() < 7 || !std::regex_match(cells[0], match, range)) {
            continue;
        }
        int const first = std::stoi(match[1]);
        int const last = match[3].matched ? std::stoi(match[3]) : first;
        rows.push_back({first, last, cells[1], cells[6]});
    }
    return rows;
}

// The addresses a handler of the server's sources serves: its case labels
// and address ranges, with the named bounds of the file resolved.
std::set<int> ServedAddresses(std::string const& code, std::string const& function)
{
    std::map<std::string, int> constants;
    std::regex const constant("constexpr int ([A-Z_]+) = ([0-9]+);");
    for (std::sregex_iterator it(code.begin(), code.end(), constant), end; it != end; ++it) {
        constants[(*it)[1]] = std::stoi((*it)[2]);
    }
    // POSITION_END = POSITION_FIRST + POSITION_REGISTERS * VARIABLE_COUNT
    if (constants.contains("POSITION_FIRST") && constants.contains("POSITION_REGISTERS")) {
        constants["POSITION_END"] = constants["POSITION_FIRST"] + constants["POSITION_REGISTERS"] * 16;
    }
    auto const value = [&constants](std::string const& word) {
        return std::isdigit(static_cast<unsigned char>(word[0])) != 0 ? std::stoi(word) : constants.at(word);
    };
    std::size_t const start = code.find("Table::" + function + "(");
    EXPECT_NE(start, std::string::npos) << function;
    if (start == std::string::npos) {
        return {};
    }
    std::size_t const end = code.find("\n}\n", start);
    std::string const body = code.substr(start, end - start);
    std::set<int> addresses;
    std::regex const label("case ([0-9]+):");
    for (std::sregex_iterator it(body.begin(), body.end(), label), stop; it != stop; ++it) {
        addresses.insert(std::stoi((*it)[1]));
    }
    std::regex const span("address >= (?:[A-Za-z]+::)?([A-Z_0-9]+) && address (<=?) (?:[A-Za-z]+::)?([A-Z_0-9]+)");
    for (std::sregex_iterator it(body.begin(), body.end(), span), stop; it != stop; ++it) {
        int const last = value((*it)[3]) - ((*it)[2] == "<" ? 1 : 0);
        for (int a = value((*it)[1]); a <= last; ++a) {
            addresses.insert(a);
        }
    }
    std::regex const single("address == ([0-9]+)");
    for (std::sregex_iterator it(body.begin(), body.end(), single), stop; it != stop; ++it) {
        addresses.insert(std::stoi((*it)[1]));
    }
    return addresses;
}

TEST_F(DocsReferenceTest, EveryModbusAddressTheServerServesHasItsRow)
{
    std::vector<ModbusRow> const rows = DocumentedRows(m_Modbus);
    ASSERT_GT(rows.size(), 50U);
    std::string const variables = ReferenceReadText(REFERENCE_ROOT / "src/modbus/ExchangeVariables.h");
    std::string const registers = variables +
        ReferenceReadText(REFERENCE_ROOT / "src/modbus/InputRegisterTable.cpp") +
        ReferenceReadText(REFERENCE_ROOT / "src/modbus/HoldingRegisterTable.cpp");
    std::string const bits = ReferenceReadText(REFERENCE_ROOT / "src/modbus/CoilTable.cpp");
    struct Handler {
        std::string const& code;
        char const* function;
        char const* table;
        char access;
    };
    std::vector<Handler> const handlers{
        {registers, "ReadInputRegister", "input register", 'R'},
        {registers, "ReadHoldingRegister", "holding register", 'R'},
        {registers, "WriteHoldingRegister", "holding register", 'W'},
        {bits, "ReadBit", "coil", 'R'},
        {bits, "ReadBit", "discrete input", 'R'},
        {bits, "WriteCoil", "coil", 'W'},
    };
    for (Handler const& handler : handlers) {
        std::set<int> const served = ServedAddresses(handler.code, handler.function);
        EXPECT_GT(served.size(), 10U) << handler.function;
        for (int const address : served) {
            bool const found = std::any_of(rows.begin(), rows.end(), [&](ModbusRow const& row) {
                return address >= row.first && address <= row.last &&
                    row.tables.find(handler.table) != std::string::npos &&
                    row.access.find(handler.access) != std::string::npos;
            });
            EXPECT_TRUE(found) << handler.function << ": " << handler.table << " " << address << " ("
                               << handler.access << ") has no row in docs/modbus.md";
        }
    }
}

} // namespace

} // namespace
