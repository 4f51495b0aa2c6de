/*
 * Checks the two program commands that deal with cameras, one that copies a camera's result into
 * variables and one that triggers a recognition. The fixture holds a camera manager with one fake
 * camera and a program memory with a pose and a number. A test parses a command from XML with
 * Read, runs it with Step and then looks at the returned successor, the memory, the trigger count
 * or the log. The last test takes the same commands through the program loader instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "camera/CameraElements.h"
#include "camera/CameraManager.h"
#include "camera/CommandCamera.h"
#include "camera/CommandCameraTrigger.h"
#include "motion/IpoTestHarness.h"
#include "motion/ProgramLoader.h"
#include "motion/StandardElements.h"
#include "programs/CommandTestSupport.h"
#include "programs/ProgramMemory.h"

using namespace Corvane;
using namespace Corvane::Test;
using Programs::CommandCamera;
using Programs::CommandCameraTrigger;

namespace {

// A camera with a settable result; without one it leaves the values alone.
class FakeCamera : public Camera::CameraInterface {
public:
    // "Top" is the name the commands look up. The tests also write it as "TOP" and "top", so the
    // lookup must ignore case.
    FakeCamera() : CameraInterface("Fake", "Top") {}

    void Start() override {}
    void Stop() override {}
    int Read(tinyxml2::XMLElement const&) override { return 0; }
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument&) const override { return nullptr; }
    int GetStatus() const override { return STATUS_CONNECTED; }
    struct Result {
        DataTypes::Vector3 position;
        DataTypes::Vector3 abc;
        int modelClass = 0;
    };

    // Returns false without touching the arguments while no result is set, so a test can tell
    // whether the command falls back on values of its own.
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& abc, int& modelClass) const override
    {
        if (!m_Result) {
            return false;
        }
        position = m_Result->position;
        abc = m_Result->abc;
        modelClass = m_Result->modelClass;
        return true;
    }
    void TriggerImageRecognition() override { ++m_Triggers; }

    // Empty until a test assigns it. It is read at each GetTargetPos call, so it may also be set
    // after a command has been parsed or loaded.
    std::optional<Result> m_Result;
    // Counts the calls, which lets a test tell one trigger from none or several.
    int m_Triggers = 0;
};

class CameraCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_Cameras.Add(m_Camera);
        // Add alone is not relied on: the manager processes its pending actions here, before any
        // command looks up the camera.
        m_Cameras.ProcessActions();
        // The start pose (1, 2, 3) with A = 10 and the class 5 differ from what the tests store,
        // so an unchanged variable can be told from an overwritten one.
        DataTypes::RobotState start;
        start.tcp.SetTranslation({1.0f, 2.0f, 3.0f});
        start.A = 10.0f;
        // Brings the matrix in line with the angle just set; the translation set before it stays,
        // as the test without a result relies on y = 2.
        start.UpdateMatrixFromABC();
        m_Memory.SetVariablePos("mypos", start, true, Programs::STORE_ALL);
        m_Memory.SetVariableSingle("class", 5.0, true);
        // Drops what the setup has logged, since several tests compare the complete list of lines.
        TakeLogLines();
    }

    // Builds a command ready to run: parsed from the XML, tied to the fixture's memory and given 4
    // as its first successor. That 4 is an arbitrary mark; a Step that returns it shows that the
    // command has finished and passes control on.
    template <typename C> C Read(std::string const& xml)
    {
        C command(m_Cameras);
        ReadInto(command, xml, true);
        command.m_Memory = &m_Memory;
        command.m_Successor[0] = 4;
        return command;
    }
    // One call is enough, because both commands finish in their first cycle.
    template <typename C> int Step(C& command) { return command.Interpolate(10, 100.0f, &m_State); }

    Camera::CameraManager m_Cameras;
    std::shared_ptr<FakeCamera> m_Camera = std::make_shared<FakeCamera>();
    Programs::ProgramMemory m_Memory;
    DataTypes::RobotState m_State;
};

namespace {

// Variable names are stored in lower case, while the camera name keeps its spelling: "MyPos"
// becomes "mypos" but "TOP" stays "TOP". The 4 in the texts is the successor set by Read, and an
// element without Nr is logged as number 0.
TEST_F(CameraCommandTest, ReadsNamesAndLogsEvenWhenQuiet)
{
    auto camera = Read<CommandCamera>(R"(<Camera Nr="2" CameraName="TOP" VarTargetPos="MyPos" VarModelClass="Class"/>)");
    EXPECT_TRUE(camera.m_Valid);
    EXPECT_EQ(camera.m_CameraName, "TOP");
    EXPECT_EQ(camera.m_PosVariable, "mypos");
    EXPECT_EQ(camera.m_ClassVariable, "class");
    EXPECT_EQ(camera.ToString(), "Command Camera TOP PosVariable: mypos ClassVariable: class - Pre: -42 - Succ: 4 -2 -2");
    auto trigger = Read<CommandCameraTrigger>(R"(<CameraTrigger CameraName="Top"/>)");
    EXPECT_TRUE(trigger.m_Valid);
    EXPECT_EQ(trigger.ToString(), "Command CameraTrigger Top - Pre: -42 - Succ: 4 -2 -2");
    EXPECT_THAT(TextsOf(TakeLogLines(), Logging::INFO),
                testing::ElementsAre("   Nr. 2: Camera: TOP PosVariable: mypos ClassVariable: class",
                                     "   Nr. 0: CameraTrigger: Top"));
}

// Leaves out one required attribute at a time. Three camera elements and one trigger give four
// invalid commands and four error lines, one for each.
TEST_F(CameraCommandTest, IncompleteElementsAreInvalid)
{
    for (char const* xml : {R"(<Camera VarTargetPos="p" VarModelClass="c"/>)", R"(<Camera CameraName="Top" VarModelClass="c"/>)",
                            R"(<Camera CameraName="Top" VarTargetPos="p"/>)"}) {
        SCOPED_TRACE(xml);
        EXPECT_FALSE(Read<CommandCamera>(xml).m_Valid);
    }
    EXPECT_FALSE(Read<CommandCameraTrigger>(R"(<CameraTrigger Nr="1"/>)").m_Valid);
    auto const errors = TextsOf(TakeLogLines(), Logging::ERROR);
    EXPECT_EQ(errors.size(), 4U);
    EXPECT_THAT(errors, testing::Each(std::string("Could not read CommandCamera, incomplete arguments")));
}

// The pose and the class go to two separate variables. The angles are kept twice, as numbers and
// in the rotation of the matrix, so the test checks both; a command that set the numbers alone
// would leave the old 10 degrees in the matrix.
TEST_F(CameraCommandTest, StoresTheRecognisedPoseAndClass)
{
    m_Camera->m_Result = FakeCamera::Result{{100.0f, -50.0f, 20.0f}, {90.0f, 0.0f, 45.0f}, 3};
    auto camera = Read<CommandCamera>(R"(<Camera CameraName="top" VarTargetPos="MyPos" VarModelClass="Class"/>)");
    EXPECT_EQ(Step(camera), 4);

    Programs::MemoryPosition const position = m_Memory.GetVariable("mypos");
    DataTypes::Vector3 const translation = position.state.tcp.GetTranslation();
    EXPECT_FLOAT_EQ(translation.x, 100.0f);
    EXPECT_FLOAT_EQ(translation.y, -50.0f);
    EXPECT_FLOAT_EQ(translation.z, 20.0f);
    EXPECT_FLOAT_EQ(position.state.A, 90.0f);
    EXPECT_FLOAT_EQ(position.state.C, 45.0f);
    // The rotation follows the new angles.
    float a = 0, b = 0, c = 0;
    position.state.tcp.GetABCDeg(&a, &b, &c);
    EXPECT_NEAR(a, 90.0f, 1e-3);
    EXPECT_NEAR(b, 0.0f, 1e-3);
    EXPECT_NEAR(c, 45.0f, 1e-3);
    // The class is an integer at the camera but is stored as a floating-point number variable.
    EXPECT_DOUBLE_EQ(m_Memory.GetVariable("class").value, 3.0);
}

// A camera without a result is no error: the program goes on to its successor. It can tell from
// the class, which changes from 5 to -1, that the pose variable still holds its old value.
TEST_F(CameraCommandTest, CameraWithoutResultLeavesThePoseAndSetsClassMinusOne)
{
    auto camera = Read<CommandCamera>(R"(<Camera CameraName="Top" VarTargetPos="mypos" VarModelClass="class"/>)");
    EXPECT_EQ(Step(camera), 4);
    Programs::MemoryPosition const position = m_Memory.GetVariable("mypos");
    EXPECT_FLOAT_EQ(position.state.tcp.GetTranslation().y, 2.0f);
    EXPECT_FLOAT_EQ(position.state.A, 10.0f);
    EXPECT_DOUBLE_EQ(m_Memory.GetVariable("class").value, -1.0);
}

// The trigger does not wait for a result. The fake has none here, and the command still returns
// its successor in the first step.
TEST_F(CameraCommandTest, TriggerAsksForARecognitionAndGoesOnAtOnce)
{
    auto trigger = Read<CommandCameraTrigger>(R"(<CameraTrigger CameraName="TOP"/>)");
    EXPECT_EQ(Step(trigger), 4);
    EXPECT_EQ(m_Camera->m_Triggers, 1);
}

// A missing camera or variable shows up when the command runs, not when it is read, so the
// exception comes from Step. For a missing camera the same text is also logged as an error.
TEST_F(CameraCommandTest, UnknownCameraOrVariableFails)
{
    std::string const longName(200, 'x');
    // The message is cut to 127 characters. The prefix takes 22 of them, so 105 of the 200 x
    // remain and the words "does not exist" are lost.
    std::string const longText = ("CommandCamera: Camera " + longName).substr(0, 127);
    auto camera = Read<CommandCamera>(R"(<Camera CameraName="Side" VarTargetPos="mypos" VarModelClass="class"/>)");
    EXPECT_THAT([&] { Step(camera); },
                testing::ThrowsMessage<std::invalid_argument>("CommandCamera: Camera Side does not exist"));
    auto longCamera =
        Read<CommandCamera>(R"(<Camera CameraName=")" + longName + R"(" VarTargetPos="mypos" VarModelClass="class"/>)");
    EXPECT_THAT([&] { Step(longCamera); }, testing::ThrowsMessage<std::invalid_argument>(longText));
    auto trigger = Read<CommandCameraTrigger>(R"(<CameraTrigger CameraName="Side"/>)");
    EXPECT_THAT([&] { Step(trigger); },
                testing::ThrowsMessage<std::invalid_argument>("CommandCameraTrigger: Camera Side does not exist"));
    EXPECT_THAT(TextsOf(TakeLogLines(), Logging::ERROR),
                testing::ElementsAre("CommandCamera: Camera Side does not exist", longText,
                                     "CommandCameraTrigger: Camera Side does not exist"));

    // The camera and the pose variable exist here, but the class variable does not. The pose must
    // then stay as it was, with x at 1 and not 50, so that a program never sees half a result.
    m_Camera->m_Result = FakeCamera::Result{{50.0f, 1.0f, 1.0f}, {}, 2};
    auto missing = Read<CommandCamera>(R"(<Camera CameraName="Top" VarTargetPos="mypos" VarModelClass="nothing"/>)");
    EXPECT_THROW(Step(missing), std::invalid_argument);
    EXPECT_DOUBLE_EQ(m_Memory.GetVariable("mypos").state.tcp.GetTranslation().x, 1.0); // nothing stored
}

// Runs the elements through the registry and the loader as a real program file would, which also
// covers the link between commands: the first one returns 1, the index of the second.
TEST_F(CameraCommandTest, ProgramFileWithCameraElementsLoadsThroughTheRegistry)
{
    ProgramFiles files;
    files.Write("see.xml", R"(<CameraTrigger Nr="1" CameraName="Top"/>
<Camera Nr="2" CameraName="Top" VarTargetPos="MyPos" VarModelClass="Class"/>)");
    files.Write("bad.xml", R"(<Camera Nr="1" CameraName="Top"/>)");
    auto registry = Motion::StandardElements();
    // Adds the camera elements to the standard ones. The commands built later use this manager, so
    // it has to outlive them; here it is a member of the fixture.
    Camera::RegisterCameraElements(*registry, m_Cameras);
    Motion::LoaderSettings settings;
    settings.services.directories.root = files.Root();
    settings.services.elements = registry;
    // The loaded commands write to this memory, which is why the class can be read back from the
    // fixture below.
    settings.memory = &m_Memory;

    Motion::LoadOutcome const loaded = Motion::ProgramLoader(settings).Load("see.xml", true);
    ASSERT_TRUE(loaded.Succeeded()) << loaded.failure;
    auto const& commands = loaded.programs.at(0).m_Commands;
    ASSERT_EQ(commands.size(), 2U);
    EXPECT_EQ(commands[0]->m_Name, "CommandCameraTrigger");
    EXPECT_EQ(commands[1]->m_Name, "CommandCamera");
    // Set after loading, which shows that the command asks the camera when it runs and not when it
    // is parsed.
    m_Camera->m_Result = FakeCamera::Result{{7.0f, 0.0f, 0.0f}, {}, 9};
    EXPECT_EQ(commands[0]->Interpolate(10, 100.0f, &m_State), 1);
    EXPECT_EQ(commands[1]->Interpolate(10, 100.0f, &m_State), commands[1]->m_Successor[0]);
    EXPECT_EQ(m_Camera->m_Triggers, 1);
    EXPECT_DOUBLE_EQ(m_Memory.GetVariable("class").value, 9.0);

    // One incomplete element is enough to refuse the whole program, and the failure names both the
    // file and the element.
    Motion::LoadOutcome const refused = Motion::ProgramLoader(settings).Load("bad.xml", true);
    EXPECT_FALSE(refused.Succeeded());
    EXPECT_EQ(refused.failure, "Could not parse program bad.xml: Unknown or invalid command 'Camera' in program");
}

} // namespace

} // namespace
