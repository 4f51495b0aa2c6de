/*
 * Checks what a save does to the project file: which parts it keeps, changes, creates or drops,
 * when it is due, and what happens when it fails. A typical test reads a project text into the
 * recording target, changes the target or the manager, saves, and then looks at the file on disk
 * or reads it again. The manager takes part of the saved values from its own setters and part from
 * the target passed to UpdateConfiguration, so tests change either side. Time moves only through
 * Advance, which makes the due times exact to the millisecond.
 */
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "shell/ProjectFixture.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace std::chrono_literals;
using SaveResult = ProjectManager::SaveResult;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A project in the form the controller writes it, with an element and an
// attribute the controller does not know, and a disabled app.
constexpr char const* FULL_PROJECT = R"(<?xml version="1.0" encoding="UTF-8"?>
<ProjectFile>
    <Info Name="Cell 1" Author="Ada"/>
    <Robot Name="R1" Type="Arms/SixAxis" Tool="Gripper1" Homepos="0 10 20 0 0 0 0 0 0" Serial="X-7"/>
    <Program File="main.xml" FileLogic="logic.xml" Repeat="True" Override="55.5" DefaultState="1"/>
    <VirtualBox active="True" xMin="-500" xMax="500" yMin="-400" yMax="400" zMin="0" zMax="800"/>
    <ExternalAxis Type="Linear/Track" Kinematic="Dependent" Number="0" ID="40" MotionMode="Position" GearScale="2.5" Min="-1000" Max="3000" VelMax="500" Acc="1000" AccInc="5000" DirectionAngleToY="90" lz0="150" Dir="-1" Offset="0.25"/>
    <ExternalAxis Type="Rotary" Kinematic="Independent" Number="1" ID="41" MotionMode="Velocity" GearScale="1" Min="-180" Max="180" VelMax="90" Acc="180" AccInc="900" DirectionAngleToY="0" lz0="0" Dir="1" Offset="0"/>
    <DIOModule ID="32"/>
    <DIOModule ID="33"/>
    <DOut Number="3" Name="Clamp" ResetState="True" ErrorState="NoChange"/>
    <DOut Number="7" Name="" ResetState="False" ErrorState="False"/>
    <DIn Number="0" Name="Part present"/>
    <PLCInterface Active="true" AutoConnect="false"/>
    <PLCInterfaceIn EnableNumber="1" PlayNumber="2" PauseNumber="3" AltStartNumber="-1" AltStopNumber="-1" RequestReferenceNumber="4" ShutdownNumber="5" AddJointNumber="-1" AddLinearNumber="-1" StartMissionNumber="-1"/>
    <PLCInterfaceOut NoFaultNumber="10" FaultNumber="11" ProgramRunningNumber="12" ProgramNotRunningNumber="13" RobotIsReferenced="14" MissionRunningNumber="-1"/>
    <PLCTrigger Active="True" DIn="3" Type="Program" Name="pick.xml"/>
    <PLCTrigger Active="False" GSig="12" Type="Mission" Name="tour.xml"/>
    <PLCInterfaceRefSequence JointToRef0="0" JointToRef1="1" RefDelay0="5" RefDelay1="5"/>
    <Referencing ResetBeforeRefAll="false" Program="ref.xml" ProgramAfterRefAll="true"/>
    <OperationModes Active="1" ManualMaxVelMMPerSec="250" DInOpModeAuto="20" DInEnableMotionInManualMode="21"/>
    <Cameras>
        <HwCamera Name="cam1" Type="Sim"/>
    </Cameras>
    <Future Feature="kept">
        <Nested a="1"/>
    </Future>
    <Environment>
        <InteractionElements GripperButton="True"/>
        <GlobalSignals Number="0" Name="Ready"/>
        <GlobalSignals Number="99" Name="Last"/>
        <GroundPlate xMin="-100" xMax="100" yMin="-50" yMax="50"/>
        <ModbusServer Active="True" Port="1502" MaxConnections="3"/>
        <Cloud Active="False" Credentials="abc==" ClientID="c1" RobotName="R1" RobotOwner="Ada" CameraEnvironmentName="" CameraWorkareaName="cam1"/>
    </Environment>
    <Apps>
        <App Name="Old" Enabled="false" Splitscreen="false"/>
        <App Name="Palletizer" Enabled="true" Splitscreen="true"/>
    </Apps>
</ProjectFile>
)";

// The document's text in one canonical form.
std::string Canonical(tinyxml2::XMLDocument const& document)
{
    // The compact printer adds no indentation or line breaks, so two documents that differ only in
    // layout give the same text.
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return printer.CStr();
}

std::string CanonicalText(std::string const& text)
{
    tinyxml2::XMLDocument document;
    // EXPECT and not ASSERT, because gtest's ASSERT macros can be used only in functions that
    // return void.
    EXPECT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    return Canonical(document);
}

// The names of the root's child elements, in order.
std::vector<std::string> ChildNames(tinyxml2::XMLElement const* parent)
{
    std::vector<std::string> names;
    // Goes from element to element, so texts and comments between them do not show up in the list.
    // It works for any parent, and the tests also use it on Environment.
    for (auto const* e = parent->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        names.emplace_back(e->Name());
    }
    return names;
}

// Adds the steps the save tests share. StartLikeTheController belongs between reading and saving
// when a test expects the program settings and apps of the file to survive.
class ProjectSave : public Test::ProjectFixture {
protected:
    // What start-up does after reading: the interpreters get the project's
    // programs and the apps the project enables start.
    void StartLikeTheController()
    {
        // A save takes the program state and the enabled apps from the target, while reading
        // leaves them in the manager's values. Without this copy the target's initial program
        // values would be saved in place of those from the file.
        Shell::ProjectValues const values = m_Manager->GetValues();
        m_Target.programs.mainFile = values.robotProgramFile;
        m_Target.programs.logicFile = values.logicProgramFile;
        m_Target.programs.replayMode = values.repeat ? 1 : 0;
        m_Target.programs.override = values.overridePercent;
        // Apps that are not enabled are not handed to the target, which is why the disabled one is
        // gone from the file after a save.
        for (auto const& [name, entry] : values.apps) {
            if (entry.enabled) {
                m_Target.enabledApps.push_back({name, true, entry.splitScreen});
            }
        }
    }

    SaveResult ForceSave()
    {
        // The request has to come first: a forced call skips the waiting time, but with nothing
        // pending it still returns NothingPending.
        m_Manager->QueueUpdateProjectFile();
        return m_Manager->UpdateConfiguration(m_Target, true);
    }

    std::vector<std::string> ProjectDirectory() const
    {
        // Used to show that a save, done or failed, leaves no other file beside the project. The
        // iterator gives no fixed order, which does not matter while a single name is expected.
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(m_Dir / "Data/Projects")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

namespace {

TEST_F(ProjectSave, RoundTripKeepsTheFileAndDropsDisabledApps)
{
    ASSERT_EQ(ReadProject(FULL_PROJECT), 0);
    StartLikeTheController();
    ASSERT_EQ(ForceSave(), SaveResult::Saved);

    tinyxml2::XMLDocument expected;
    ASSERT_EQ(expected.Parse(FULL_PROJECT), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement* apps = expected.FirstChildElement("ProjectFile")->FirstChildElement("Apps");
    // The first App is the disabled "Old". Removing it from the parsed input gives the one
    // difference the save is allowed to make.
    apps->DeleteChild(apps->FirstChildElement("App"));
    EXPECT_EQ(CanonicalText(ProjectText()), Canonical(expected));
    EXPECT_THAT(ProjectDirectory(), ElementsAre("Cell.prj"));
    EXPECT_TRUE(m_Manager->IsProjectFileUpdateNotificationScheduled());
    // Asking for the notification also takes it, so the second question after a single save is
    // answered with false.
    EXPECT_FALSE(m_Manager->IsProjectFileUpdateNotificationScheduled());

    // What was saved reads back to the same settings.
    Corvane::Test::RecordingProjectTarget first = std::move(m_Target);
    // A fresh target makes the second read record its calls from an empty list, so they can be
    // compared one by one with those of the first read. The old target is moved, not copied, since
    // it owns its Cameras document through a unique_ptr.
    m_Target = {};
    ASSERT_EQ(m_Manager->ReadProjectFile(m_Target), 0);
    EXPECT_EQ(m_Target.calls, first.calls);
}

TEST_F(ProjectSave, ChangedSettingsAreWritten)
{
    ASSERT_EQ(ReadProject(FULL_PROJECT), 0);
    StartLikeTheController();
    // Replaces the whole program state. The replay mode 0 comes out as Repeat "False", the false
    // as DefaultState "0", and 30.0 as "30" without trailing zeros.
    m_Target.programs = {"other.xml", "", 0, false, 30.0F};
    // An empty slot means there is no such axis, so one of the two ExternalAxis elements has to
    // go.
    m_Target.axes[1].reset();
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    // The trigger is complete except for its empty program name. It is added last, so if it were
    // written it would be the last PLCTrigger element, which is what the check below looks at.
    m_Target.triggers.emplace_back(true, Trigger::DIn, 5, Trigger::Program, "");
    m_Target.enabledApps.clear();
    m_Target.settings.robotGripper = "Gripper2";
    m_Target.settings.plc.FaultNumber = 40;
    // The file has one DIn element, so saving three names has to add two. The empty list on the
    // next line does the opposite and removes both GlobalSignals elements.
    m_Manager->SetInputNames({"A", "B", "C"});
    m_Manager->SetGSigNames({});
    m_Manager->SetConfigAuthor("Bea");
    ASSERT_EQ(ForceSave(), SaveResult::Saved);

    tinyxml2::XMLDocument saved;
    ASSERT_EQ(saved.LoadFile(ProjectPath().c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement* root = saved.FirstChildElement("ProjectFile");
    EXPECT_STREQ(root->FirstChildElement("Info")->Attribute("Author"), "Bea");
    EXPECT_STREQ(root->FirstChildElement("Robot")->Attribute("Tool"), "Gripper2");
    tinyxml2::XMLElement const* program = root->FirstChildElement("Program");
    EXPECT_STREQ(program->Attribute("File"), "other.xml");
    EXPECT_STREQ(program->Attribute("FileLogic"), "");
    EXPECT_STREQ(program->Attribute("Repeat"), "False");
    EXPECT_STREQ(program->Attribute("Override"), "30");
    EXPECT_STREQ(program->Attribute("DefaultState"), "0");
    EXPECT_STREQ(root->FirstChildElement("PLCInterfaceOut")->Attribute("FaultNumber"), "40");
    // A trigger without a program is not written.
    EXPECT_STREQ(root->LastChildElement("PLCTrigger")->Attribute("Name"), "tour.xml");
    std::vector<std::string> const names = ChildNames(root);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ExternalAxis"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "DIn"), 3);
    EXPECT_EQ(root->FirstChildElement("Environment")->FirstChildElement("GlobalSignals"), nullptr);
    EXPECT_EQ(root->FirstChildElement("Apps")->FirstChildElement(), nullptr);
}

TEST_F(ProjectSave, MissingElementsAreCreatedInTheirPlaces)
{
    // The PLC outputs have no element here, while the elements that belong before and after their
    // place exist. This shows that a created element is put between its neighbours and not simply
    // at the end.
    ASSERT_EQ(ReadProject("<ProjectFile><Robot Name=\"R1\" Type=\"T\"/><PLCInterface Active=\"1\"/>"
                          "<PLCInterfaceIn EnableNumber=\"1\"/><Referencing Program=\"r.xml\"/></ProjectFile>"),
              0);
    m_Target.settings.plc.NoFaultNumber = 8;
    m_Manager->SetGSigNames({"G0"});
    ASSERT_EQ(ForceSave(), SaveResult::Saved);

    tinyxml2::XMLDocument saved;
    ASSERT_EQ(saved.LoadFile(ProjectPath().c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* root = saved.FirstChildElement("ProjectFile");
    // Six of these ten elements are new. The four from the input keep their order around them.
    EXPECT_THAT(ChildNames(root),
                ElementsAre("Info", "Robot", "Program", "VirtualBox", "PLCInterface", "PLCInterfaceIn",
                            "PLCInterfaceOut", "Referencing", "Environment", "Apps"));
    EXPECT_THAT(ChildNames(root->FirstChildElement("Environment")),
                ElementsAre("GlobalSignals", "GroundPlate", "ModbusServer", "Cloud"));

    // The next start reads the PLC outputs from the created element.
    m_Target.settings.plc = {};
    // The settings were reset just before, so the 8 checked next can come only from the file.
    ASSERT_EQ(m_Manager->ReadProjectFile(m_Target), 0);
    EXPECT_EQ(m_Target.settings.plc.NoFaultNumber, 8);
    EXPECT_EQ(m_Manager->GetValues().globalSignalNames[0], "G0");
}

// Saving what was read and saving again gives the same file: nothing moves
// or grows from save to save.
TEST_F(ProjectSave, SavingAgainGivesTheSameFile)
{
    struct Case {
        char const* name;
        char const* project;
    };
    // Each case holds something that could shift, pile up or be lost when a file is read and
    // written repeatedly: an element placed by a missing neighbour, stray text around the root,
    // carriage returns, and white space given as character references.
    for (Case const& c : {
             Case{"global signals without InteractionElements",
                  "<ProjectFile><Robot Name=\"R1\" Type=\"T\"/><Environment><GlobalSignals Number=\"2\" Name=\"G\"/>"
                  "<Cloud/></Environment></ProjectFile>"},
             Case{"text outside the root", "junk before\n<ProjectFile><Robot Name=\"R1\" Type=\"T\"/></ProjectFile>\n"
                                          "junk between\n<!-- c -->\njunk at the end</Stray>"},
             Case{"carriage returns", "<ProjectFile><Robot Name=\"R1\" Type=\"T\"/>\n&#13;<DOut Number=\"1\" "
                                      "Name=\"a&#13;b\"/><Future>x&#13;y</Future></ProjectFile>"},
             Case{"white space from references", "<ProjectFile><Robot Name=\"R1\" Type=\"T\"/><Environment>\n&#9;"
                                                "<GroundPlate/></Environment></ProjectFile>"},
             Case{"white space from references beside the root",
                  "<ProjectFile><Robot Name=\"R1\" Type=\"T\"/></ProjectFile><Extra>&#10;\n<A/></Extra>"},
         }) {
        SCOPED_TRACE(c.name);
        m_Target = {};
        ASSERT_EQ(ReadProject(c.project), 0);
        StartLikeTheController();
        ASSERT_EQ(ForceSave(), SaveResult::Saved);
        // The first save may tidy the input, so it is not compared with the project text. From
        // here on the file has to stay as it is, byte for byte.
        std::string const first = ProjectText();
        EXPECT_THAT(first, Not(HasSubstr("junk")));

        // The second round starts from a fresh target, so nothing but the saved file and the
        // manager can carry values over.
        m_Target = {};
        ASSERT_EQ(m_Manager->ReadProjectFile(m_Target), 0);
        StartLikeTheController();
        ASSERT_EQ(ForceSave(), SaveResult::Saved);
        EXPECT_EQ(ProjectText(), first);
    }
}

// Carriage returns are saved as references; texts of white space only are
// layout and go.
TEST_F(ProjectSave, CarriageReturnsAreKeptAndBlankTextsGo)
{
    ASSERT_EQ(ReadProject("<ProjectFile><Robot Name=\"R1\" Type=\"T\"/><DOut Number=\"1\" Name=\"a&#13;b\"/>"
                          "<Future Note=\"c&#13;d\">e&#13;f</Future><Blank><Blank>&#32;&#9;</Blank>#32;<Blank>&#32;&#9;</Blank>#9;<Blank>&#32;&#9;</Blank>#12;</Blank></ProjectFile>"),
              0);
    ASSERT_EQ(ForceSave(), SaveResult::Saved);
    std::string const saved = ProjectText();
    // The reference has to be written out again as a reference: an XML parser turns a bare
    // carriage return into a line feed, so the name would read back as "a\nb".
    EXPECT_THAT(saved, HasSubstr("<DOut Number=\"1\" Name=\"a&#13;b\""));
    EXPECT_THAT(saved, HasSubstr("<Future Note=\"c&#13;d\">e&#13;f</Future>"));
    EXPECT_THAT(saved, HasSubstr("<Blank/>"));

    ASSERT_EQ(m_Manager->ReadProjectFile(m_Target), 0);
    // Parsing resolves the reference, so in memory the name holds a real carriage return. The
    // index is the Number attribute of the DOut element.
    EXPECT_EQ(m_Manager->GetValues().outputNames[1], "a\rb");
}

TEST_F(ProjectSave, GlobalSignalsKeepTheirPlace)
{
    ASSERT_EQ(ReadProject("<ProjectFile><Robot Name=\"R1\" Type=\"T\"/><Environment><A/>"
                          "<GlobalSignals Number=\"2\" Name=\"G\"/><B/></Environment></ProjectFile>"),
              0);
    ASSERT_EQ(ForceSave(), SaveResult::Saved);

    tinyxml2::XMLDocument saved;
    ASSERT_EQ(saved.LoadFile(ProjectPath().c_str()), tinyxml2::XML_SUCCESS);
    // A, GlobalSignals and B stay where they were, although GlobalSignals is written anew from the
    // names. The three elements that were missing are added behind them.
    EXPECT_THAT(ChildNames(saved.FirstChildElement("ProjectFile")->FirstChildElement("Environment")),
                ElementsAre("A", "GlobalSignals", "B", "GroundPlate", "ModbusServer", "Cloud"));
}

// Floats are saved with as many digits as they need to read back the same.
TEST_F(ProjectSave, FloatsReadBackExactly)
{
    // These values strain the conversion in different ways: a large number, a fraction without an
    // exact binary form, 2^24 + 1, which a float cannot hold, the lowest finite float, and a value
    // at the small end of the range. Printing just six digits would turn 16777216 into
    // 1.67772e+07, which is a different float.
    for (char const* value : {"1111111111111111111500", "0.1", "16777217", "-3.4028235e38", "1e-45"}) {
        SCOPED_TRACE(value);
        m_Target = {};
        ASSERT_EQ(ReadProject(std::string("<ProjectFile><Robot Name=\"R1\" Type=\"T\"/><VirtualBox zMax=\"") + value +
                              "\"/></ProjectFile>"),
                  0);
        // The float as first read is the reference, not the text, since several of the texts have
        // no exact float. What counts is that saving and reading once more does not change it.
        float const read = m_Target.box.zMax;
        ASSERT_EQ(ForceSave(), SaveResult::Saved);
        m_Target = {};
        ASSERT_EQ(m_Manager->ReadProjectFile(m_Target), 0);
        EXPECT_EQ(m_Target.box.zMax, read);
    }
}

TEST_F(ProjectSave, IoModuleElementsFollowTheModules)
{
    struct Case {
        char const* name;
        int elements;
        std::vector<int> modules;
        std::vector<std::string> ids;
    };
    // Traced for "module without id": the elements 1, 2 and 3 meet the modules 32, 0 and 34. The
    // first gets ID 32, the second is removed because its module has id 0, and the third gets 34,
    // which leaves "32" and "34".
    for (Case const& c :
         {Case{"fewer modules", 3, {32, 33}, {"32", "33"}}, Case{"module without id", 3, {32, 0, 34}, {"32", "34"}},
          Case{"more modules", 1, {32, 33}, {"32", "33"}}, Case{"none", 2, {}, {}}}) {
        SCOPED_TRACE(c.name);
        std::string body;
        for (int i = 0; i < c.elements; ++i) {
            // Notes number the elements from n0, so a test can tell whether an element was reused
            // or made anew after its ID has been overwritten.
            body += "<DIOModule ID=\"" + std::to_string(i + 1) + "\" Note=\"n" + std::to_string(i) + "\"/>";
        }
        m_Target = {};
        ASSERT_EQ(ReadProject("<ProjectFile><Robot Name=\"R1\" Type=\"T\"/>" + body + "</ProjectFile>"), 0);
        // Has to follow the read, which fills the same list through InitDIOModule with the ids
        // from the file. The assignment replaces those.
        m_Target.dioModuleIds = c.modules;
        ASSERT_EQ(ForceSave(), SaveResult::Saved);

        tinyxml2::XMLDocument saved;
        ASSERT_EQ(saved.LoadFile(ProjectPath().c_str()), tinyxml2::XML_SUCCESS);
        std::vector<std::string> ids;
        tinyxml2::XMLElement const* root = saved.FirstChildElement("ProjectFile");
        for (auto const* e = root->FirstChildElement("DIOModule"); e; e = e->NextSiblingElement("DIOModule")) {
            ids.emplace_back(e->Attribute("ID"));
        }
        EXPECT_EQ(ids, c.ids);
        // The left side is a plain character pointer, so one side is made a std::string to compare
        // the texts and not the addresses.
        if (c.name == std::string("module without id")) {
            // The first and the third element were reused.
            EXPECT_STREQ(root->LastChildElement("DIOModule")->Attribute("Note"), "n2");
        }
    }
}

TEST_F(ProjectSave, SavesOnceRequestsSettle)
{
    ASSERT_EQ(ReadProject(FULL_PROJECT), 0);
    // Nothing pending: even a forced call writes nothing.
    std::filesystem::remove(ProjectPath());
    // The file was removed first, so any write at all would show up as a file that exists again.
    EXPECT_EQ(m_Manager->UpdateConfiguration(m_Target, true), SaveResult::NothingPending);
    EXPECT_FALSE(std::filesystem::exists(ProjectPath()));
    EXPECT_FALSE(m_Manager->IsProjectFileUpdateNotificationScheduled());
    WriteProject(FULL_PROJECT);

    // Two requests 2 s apart: saved at the first check more than 3 s after
    // the second.
    m_Manager->QueueUpdateProjectFile();
    // The second request restarts the settling time. Measured from the first one, the check 3 s
    // later would already be at 5 s and due.
    Advance(2s);
    m_Manager->QueueUpdateProjectFile();
    Advance(3s);
    // Exactly 3 s after the last request is still too early. The limit has to be passed, which the
    // next millisecond does.
    EXPECT_EQ(m_Manager->UpdateConfiguration(m_Target, false), SaveResult::NotDue);
    Advance(1ms);
    EXPECT_EQ(m_Manager->UpdateConfiguration(m_Target, false), SaveResult::Saved);
    EXPECT_FALSE(m_Manager->IsSavePending());

    // A request every second, checked every half second: saved more than
    // 15 s after the first unsaved request, each time.
    std::vector<int> savedAtHalfSeconds;
    // Requests fall on even half seconds, so the last one is never more than 0.5 s old and only
    // the 15 s limit can trigger a save. The first request is at 0: half second 30 is exactly 15 s
    // and not enough, 31 is 15.5 s and saves. The next request at 32 leads to 63, and the one at
    // 64 to 95. The one at 96 would be due at 127, after the loop ends.
    for (int half = 0; half < 120; ++half) {
        if (half % 2 == 0) {
            m_Manager->QueueUpdateProjectFile();
        }
        if (m_Manager->UpdateConfiguration(m_Target, false) == SaveResult::Saved) {
            savedAtHalfSeconds.push_back(half);
        }
        Advance(500ms);
    }
    EXPECT_THAT(savedAtHalfSeconds, ElementsAre(31, 63, 95));

    // Forced: at once.
    m_Manager->QueueUpdateProjectFile();
    EXPECT_EQ(m_Manager->UpdateConfiguration(m_Target, false), SaveResult::NotDue);
    EXPECT_EQ(m_Manager->UpdateConfiguration(m_Target, true), SaveResult::Saved);
}

TEST_F(ProjectSave, FailedSaveIsReportedAndStaysPending)
{
    ASSERT_EQ(ReadProject(FULL_PROJECT), 0);
    std::string const before = ProjectText();
    // WriteCameras will throw in the middle of the save, after the program change below has been
    // made. The file must then show none of it.
    m_Target.failWriteCameras = true;
    m_Target.programs.mainFile = "changed.xml";
    Corvane::Test::LogCapture errors(Logging::ERROR);
    EXPECT_EQ(ForceSave(), SaveResult::Failed);
    EXPECT_THAT(errors.Lines(),
                Contains("ProjectManager: Error while updating project file: camera list not "
                         "available"));
    // A failed save raises no notification but keeps the request, so nothing has to be queued
    // again for the retry below.
    EXPECT_FALSE(m_Manager->IsProjectFileUpdateNotificationScheduled());
    EXPECT_TRUE(m_Manager->IsSavePending());
    // The old file is still complete, and the directory check after it shows that the failed
    // attempt left no partial file behind.
    EXPECT_EQ(ProjectText(), before);
    EXPECT_THAT(ProjectDirectory(), ElementsAre("Cell.prj"));

    // The retry at the next due check writes the change.
    m_Target.failWriteCameras = false;
    // 16 s is past both the 3 s settling time and the 15 s limit, so the unforced check is due.
    Advance(16s);
    EXPECT_EQ(m_Manager->UpdateConfiguration(m_Target, false), SaveResult::Saved);
    EXPECT_THAT(ProjectText(), HasSubstr("File=\"changed.xml\""));
}

// Every descriptor the process may open is taken while it lives: the soft
// limit is lowered to just above the highest one in use and the free
// numbers below it are filled.
class DescriptorsTaken {
public:
    DescriptorsTaken()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_Saved);
        int highest = 2;
        // The listing includes the descriptor the iterator itself has open. That one is closed
        // after the loop, and its number is then filled by the dup calls below.
        for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        rlimit lowered = m_Saved;
        // The limit is one above the highest number allowed. With 7 as the highest in use it
        // becomes 8, so that 0 to 7 remain possible and no descriptor in use lies beyond it.
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
        m_Lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        // dup returns the lowest free number, so repeating it closes every gap until it fails with
        // -1.
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
            m_Taken.push_back(fd);
        }
    }
    ~DescriptorsTaken()
    {
        // Gives back just the descriptors this object opened. Those in use before stay open
        // throughout.
        for (int const fd : m_Taken) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &m_Saved);
    }
    // A copy would close the same descriptor numbers a second time, when they may already belong
    // to something else.
    DescriptorsTaken(DescriptorsTaken const&) = delete;
    DescriptorsTaken& operator=(DescriptorsTaken const&) = delete;

    // True when no further descriptor can be opened.
    bool Exhausted() const
    {
        int const fd = ::dup(0);
        // If the probe does succeed its descriptor is closed at once, so that asking does not
        // change the state being asked about.
        if (fd >= 0) {
            ::close(fd);
        }
        // errno is looked at only when dup has failed, so no close call has come in between.
        // EMFILE tells a full descriptor table from other failures, such as descriptor 0 being
        // closed.
        return m_Lowered && fd < 0 && errno == EMFILE;
    }

private:
    rlimit m_Saved{};
    bool m_Lowered = false;
    std::vector<int> m_Taken;
};

TEST_F(ProjectSave, AReadErrorIsRetriedAndNeverTakenForACorruptFile)
{
    ASSERT_EQ(ReadProject(FULL_PROJECT), 0);
    std::string const before = ProjectText();
    m_Target.programs.mainFile = "changed.xml";
    m_Manager->QueueUpdateProjectFile();
    // More than the 3 s settling time, so the unforced check is due and really tries to save.
    Advance(4s);
    Corvane::Test::LogCapture errors(Logging::ERROR);
    SaveResult result = SaveResult::Saved;
    bool exhausted = false;
    {
        // Lives only for this block. Both results are carried out of it, so the assertions run
        // after the descriptors have been given back.
        DescriptorsTaken const taken;
        exhausted = taken.Exhausted();
        result = m_Manager->UpdateConfiguration(m_Target, false);
    }
    ASSERT_TRUE(exhausted);
    EXPECT_EQ(result, SaveResult::Failed);
    // No fail reason and mode 0 set this apart from a file that cannot be parsed, which gives a
    // reason and mode 1 as FileBrokenSinceStartUpIsLeftAlone shows.
    EXPECT_EQ(m_Process.SeriousFailReason(), "");
    EXPECT_EQ(static_cast<int>(m_Process.Mode()), 0);
    EXPECT_EQ(m_Manager->LastSaveError(), "Could not read project file: Too many open files");
    EXPECT_THAT(errors.Lines(), Contains("ProjectManager: Could not read project file: Too many open files (" +
                                         ProjectPath().string() + "), the save is retried"));
    EXPECT_EQ(ProjectText(), before);
    EXPECT_TRUE(m_Manager->IsSavePending());

    // Retried once the retry delay has passed, not on every check before.
    Advance(ProjectManager::RETRY_DELAY - 1ms);
    EXPECT_EQ(m_Manager->UpdateConfiguration(m_Target, false), SaveResult::NotDue);
    Corvane::Test::LogCapture infos(Logging::INFO);
    // Now exactly RETRY_DELAY has passed, and that is enough, unlike the settling time, where the
    // exact limit is still too early.
    Advance(1ms);
    EXPECT_EQ(m_Manager->UpdateConfiguration(m_Target, false), SaveResult::Saved);
    EXPECT_THAT(ProjectText(), HasSubstr("File=\"changed.xml\""));
    // A successful save clears the error text, so the text describes a failure only while the save
    // is still outstanding.
    EXPECT_EQ(m_Manager->LastSaveError(), "");
    EXPECT_THAT(infos.Lines(), Contains("ProjectManager: Project file saved after 1 failed attempts"));
    EXPECT_TRUE(m_Manager->IsProjectFileUpdateNotificationScheduled());
}

TEST_F(ProjectSave, IncompleteReadNeverSaves)
{
    // The Robot element has no Type, so reading stops with the error 6 and the manager holds only
    // part of the project. Saving that would overwrite the file with incomplete values.
    std::string const broken = "<ProjectFile><Robot Name=\"R1\"/><Program File=\"a.xml\"/></ProjectFile>";
    ASSERT_EQ(ReadProject(broken), 6);
    EXPECT_EQ(ForceSave(), SaveResult::NotRead);
    // Well past every waiting time, to show that the refusal does not wear off and that being due
    // does not change it.
    Advance(20s);
    EXPECT_EQ(m_Manager->UpdateConfiguration(m_Target, false), SaveResult::NotRead);
    EXPECT_EQ(ProjectText(), broken);
}

TEST_F(ProjectSave, FileBrokenSinceStartUpIsLeftAlone)
{
    ASSERT_EQ(ReadProject(FULL_PROJECT), 0);
    // The first text cannot be parsed at all; the second is well-formed XML with the wrong root
    // element. They lead to different reason codes, 10 and 11.
    for (auto const& [text, reason] :
         {std::pair{"<ProjectFile><Robot", "10 .prj file corrupt"}, std::pair{"<Other/>", "11 .prj file corrupt"}}) {
        WriteProject(text);
        Corvane::Test::LogCapture fatal(Logging::FATAL);
        // In the second round this is tried straight away although the round before has just
        // failed, so a forced save does not wait for the retry delay.
        EXPECT_EQ(ForceSave(), SaveResult::Failed);
        EXPECT_EQ(ProjectText(), text);
        EXPECT_EQ(m_Process.SeriousFailReason(), reason);
        EXPECT_EQ(static_cast<int>(m_Process.Mode()), 1);
        // Only the unparsable text gives a parser message. The wrong root parses without error, so
        // this log line is not expected for it.
        if (reason == std::string("10 .prj file corrupt")) {
            EXPECT_THAT(fatal.Lines(),
                        Contains("Updating project: Could not parse project file '" + ProjectPath().string() +
                                 "' correctly: error parsing element"));
        }
    }
}

TEST_F(ProjectSave, Setters)
{
    ASSERT_EQ(ReadProject("<ProjectFile><Info Name=\"Cell\"/><Robot Name=\"R1\" Type=\"T\"/></ProjectFile>"), 0);
    // Six names more than the 64 channels. Index 63 is the last one kept, and the rest are dropped
    // without an error.
    std::vector<std::string> seventy(70, "x");
    seventy[63] = "last";
    m_Manager->SetOutputNames(seventy);
    EXPECT_EQ(m_Manager->GetValues().outputNames[63], "last");
    // A shorter list clears the channels behind it, so "last" must be gone from index 63 and not
    // be left over from the call before.
    m_Manager->SetOutputNames({"a", "b", "c"});
    Shell::ProjectValues values = m_Manager->GetValues();
    EXPECT_EQ(values.outputNames[2], "c");
    EXPECT_EQ(values.outputNames[3], "");
    EXPECT_EQ(values.outputNames[63], "");

    // In each pair the larger value is passed first and comes out as the maximum: 100 and -100
    // give xMin -100 and xMax 100.
    m_Manager->SetGroundPlate(100, -100, 50, -50);
    values = m_Manager->GetValues();
    EXPECT_EQ(values.groundPlateXMin, -100.0);
    EXPECT_EQ(values.groundPlateXMax, 100.0);
    EXPECT_EQ(values.groundPlateYMin, -50.0);
    EXPECT_EQ(values.groundPlateYMax, 50.0);

    // An unchanged value asks for no save.
    ASSERT_EQ(m_Manager->UpdateConfiguration(m_Target, true), SaveResult::Saved);
    // The forced save above has used up the request left by the earlier setters, so whatever is
    // pending from here on comes from the calls below.
    Corvane::Test::LogCapture infos(Logging::INFO);
    m_Manager->SetRobotName("Cell");
    // The project text does not mention the gripper buttons, so false is the value already held
    // and this call changes nothing.
    m_Manager->SetShowGripperButtons(false);
    EXPECT_FALSE(m_Manager->IsSavePending());
    EXPECT_TRUE(infos.Lines().empty());
    m_Manager->SetRobotName("Cell 2");
    EXPECT_TRUE(m_Manager->IsSavePending());
    EXPECT_THAT(infos.Lines(), Contains("Changing robot name to \"Cell 2\""));
}

} // namespace

} // namespace
