#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cri/CmdFileTransfer.h"
#include "cri/CmdGroup.h"
#include "cri/CmdMotion.h"
#include "cri/CmdProgramControl.h"
#include "cri/CmdRobotControl.h"
#include "cri/CmdUserFrames.h"
#include "cri/ConnectionControl.h"
#include "cri/CriSession.h"
#include "cri/FileUpload.h"
#include "cri/MessageInterpreter.h"
#include "cri/Request.h"
#include "cri/RequestContext.h"
#include "support/RobotOperationsDouble.h"

// Every "CMD" sub-command of the tables, carried out by the interpreter on a
// test double of the robot that refuses every command: each request gets
// exactly the replies of its row (one CMDACK or CMDERROR at most, after the
// lines it sends and after the events it flushes), and a passive client
// gets nothing from a gated sub-command and changes nothing.

namespace Corvane::Test::CmdGroupRows {

// What the cycle's event feed sends, where a handler flushes it.
constexpr char const* EVENTS = "(events)";

// The connection of the requests: an upload that is never open, and a
// download that is refused, or accepted with a line of its own.
class Connection : public Cri::ConnectionControl {
public:
    std::vector<std::string>* replies = nullptr;
    std::optional<CommandResult> downloadRefusal = CommandResult::Refused("not here");

    void Quit() override {}
    void RequestActivate(bool) override {}
    void SetModernClientSeen() override {}
    void ShowErrorDialog(std::string const&, bool) override {}
    Cri::FileUpload& Upload() override { return m_Upload; }
    std::uint64_t MaxUploadBytes() const override { return 1024; }
    CommandResult HandleDownload(int, std::string const&, std::function<void()> const& accepted) override
    {
        if (downloadRefusal) {
            return *downloadRefusal;
        }
        accepted();
        replies->push_back("(download)");
        return CommandResult::Done();
    }
    Kinematic::RobotKinematic* Kinematic() const override { return nullptr; }
    int ServerPort() const override { return 0; }
    std::function<bool(std::string)> LaterSender() override { return {}; }

private:
    Cri::FileUpload m_Upload;
};

class Replies : public Cri::ReplySink {
public:
    void Reply(int, std::string text) override { texts.push_back(std::move(text)); }
    std::vector<std::string> texts;
};

struct Outcome {
    std::vector<std::string> replies;
    std::vector<std::string> calls;
};

Outcome Carry(std::string const& request, bool active,
              std::function<void(RobotOperationsDouble&, Connection&)> const& setUp)
{
    RobotOperationsDouble robot;
    robot.submitResult = CommandResult::Refused("refused");
    Replies replies;
    Connection connection;
    connection.replies = &replies.texts;
    if (setUp) {
        setUp(robot, connection);
    }
    Cri::CriSession session(std::chrono::seconds(3), {});
    session.SetActive(active);
    Cri::RequestContext context(session, robot, {}, replies, &connection);
    context.flushEvents = [&replies] { replies.texts.push_back(EVENTS); };
    std::string const message = "CRISTART 5 CMD " + request + " CRIEND";
    Cri::Request split;
    split.Split(message);
    Cri::MessageInterpreter::Interpret(context, split);
    return {replies.texts, robot.calls};
}

struct Row {
    std::string request;
    std::vector<std::string> replies;
    // What a passive client gets from an open sub-command, when it differs.
    std::optional<std::vector<std::string>> passive = std::nullopt;
    std::function<void(RobotOperationsDouble&, Connection&)> setUp = {};
};

std::vector<std::string> Error(std::string const& reason) { return {"CMDERROR 5 " + reason}; }

TEST(CmdGroupTest, EverySubCommandAnswersOnceAsListedAndAPassiveClientOnlyWhereOpen)
{
    auto const accept = [](RobotOperationsDouble& r, Connection&) {
        r.submitResult = CommandResult::Accepted();
    };
    // One longer than any file or frame name may be.
    std::string const longName(Cri::CmdProgramControl::MAX_FILE_NAME + 1, 'n');
    Row const rows[] = {
        // Robot control.
        {"SaveConfig", Error("project manager not available")},
        {"ListFiles", Error("path does not exist")},
        {"Connect", Error("not available")},
        {"Disconnect", Error("not available")},
        {"GetVersion", {"INFO Version Corvane 17"}},
        {"DOUT x true", Error("could not parse command")},
        {"DOUT 64 true", Error("invalid DOut number")},
        {"DOUT 3 true", Error("refused")},
        {"DIN x true", Error("could not parse command")},
        {"DIN 3 true", Error("only allowed in simulation mode")},
        {"GSIG 100 true", Error("invalid GSig number")},
        {"GSIG 3 true", Error("refused")},
        {"ProgramReplayMode 3", Error("invalid replay mode")},
        {"Reset", Error("refused")},
        {"Enable", Error("refused")},
        {"Disable", Error("refused")},
        {"SetJointsToZero", Error("refused")},
        {"ReferenceAllJoints", Error("refused")},
        // A request without its value or name is answered as malformed.
        {"ReferenceSingleJoint A", Error("could not parse command")},
        {"ReferenceSingleJoint X0", Error("invalid axis type")},
        {"ReferenceSingleJoint A0", Error("refused")},
        // A started referencing program is not answered; a refused one is.
        {"ReferenceWithProg", Error("refused")},
        {"ReferenceWithProg", {}, std::nullopt, accept},
        // Without hardware there is nothing to report.
        {"GetReferencingInfo", Error("not available")},
        {"Override", Error("could not parse command")},
        {"Override 50", Error("refused")},
        {"MotionTypeJoint", Error("refused")},
        {"MotionTypeCartBase", Error("refused")},
        {"MotionTypeCartTool", Error("refused")},
        {"MotionTypePlatform", Error("refused")},
        {"MotionTypePlatform", {"CMDACK 5"}, std::nullopt, accept},
        {"ZeroTorque true", {"CMD ZeroTorque False False"}},
        {"Gripper", Error("could not parse command")},
        {"Gripper 20", Error("refused")},
        {"GetActive", {"CMD Active true"}, std::vector<std::string>{"CMD Active false"}},
        {"SetActive maybe", {"CMD Active true"}, std::vector<std::string>{"CMD Active false"}},
        // Program control: the events of a start, a pause and a stop go out
        // before their answer.
        {"StartProgram", {EVENTS, "CMDERROR 5 refused"}},
        {"StartProgram", {EVENTS, "CMDACK 5"}, std::nullopt, accept},
        {"StartProgramWithOffset x", {EVENTS, "CMDERROR 5 refused"}},
        {"PauseProgram", {EVENTS, "CMDERROR 5 refused"}},
        {"StopProgram", {EVENTS, "CMDERROR 5 refused"}},
        {"DeleteProgram", Error("refused")},
        {"DeleteLogicProgram", Error("refused")},
        {"DeleteProgramFromFileSystem", Error("Could not delete program")},
        {"DeleteProgramFromFileSystem " + longName, Error("Could not delete program")},
        {"DeleteProgramFromFileSystem Old.xml", Error("Could not delete program")},
        {"GetProgramInfo", {"INFO ProgramInfo none none 0 0"}},
        {"GetLogicProgramInfo", {"INFO LogicProgramInfo none none 0 0"}},
        {"LoadProgram", Error("invalid program name")},
        {"LoadProgram " + longName, Error("invalid program name")},
        {"LoadLogicProgram", Error("could not load logic program")},
        {"LoadLogicProgram " + longName, Error("could not load logic program")},
        {"LoadLogicProgram Logic.xml", Error("refused")},
        {"StartAt Sub.xml", Error("invalid command")},
        {"StartAt Sub.xml 3", Error("refused")},
        // Motion: a started move's event goes out before its answer.
        {"Move Sideways 1 2 3", Error("invalid move command")},
        {"Move Joint 1 2 3", Error("incomplete move command")},
        {"Move Joint 1 2 3 4 5 6 7 8 9 10", Error("refused")},
        {"Move Joint 1 2 3 4 5 6 7 8 9 10", {EVENTS, "CMDACK 5"}, std::nullopt, accept},
        {"Move Stop", {EVENTS, "CMDERROR 5 refused"}},
        {"TriggerCamera", Error("invalid TriggerCamera command")},
        {"TriggerCamera Front", Error("could not find camera")},
        // User frames.
        {"DefineUserFrame", Error("invalid frame name")},
        {"DefineUserFrame " + longName, Error("invalid frame name")},
        {"DefineUserFrame Table", Error("frame points unset or on one line")},
        {"RequestUserFrames", {"USERFRAMES #base"}},
        {"DeleteUserFrame", Error("invalid frame name")},
        {"DeleteUserFrame Table", Error("user frame not found")},
        {"SelectUserFrame " + longName, Error("invalid frame name")},
        {"SelectUserFrame Table", Error("user frame not found")},
        // File transfer: upload lines and chunks are never answered, a
        // failed upload shows to the operator.
        {"UploadFileInit", Error("incomplete message")},
        {"UploadFileInit a\x01.txt 3", Error("Invalid file name")},
        {"UploadFileLine hello", {}},
        {"UploadFileChunk 0 aGVsbG8=", {}},
        {"UploadFileFinish", {}},
        {"DownloadFile x", Error("Could not parse request")},
        {"DownloadFile 0", Error("Invalid file name")},
        {"DownloadFile 0 Programs/Main.xml", Error("not here")},
        // An accepted download is acknowledged before its first line.
        {"DownloadFile 0 Programs/Main.xml",
         {"CMDACK 5", "(download)"},
         std::nullopt,
         [](RobotOperationsDouble&, Connection& c) { c.downloadRefusal.reset(); }},
        {"Bogus", Error("could not parse command")},
    };

    std::set<std::string, std::less<>> covered;
    for (Row const& row : rows) {
        std::string const name = row.request.substr(0, row.request.find(' '));
        SCOPED_TRACE("CMD " + row.request);
        Cri::CmdGroup::SubCommand const* const entry = Cri::CmdGroup::Find(name);
        covered.insert(name);
        Outcome const active = Carry(row.request, true, row.setUp);
        EXPECT_EQ(active.replies, row.replies);
        Outcome const passive = Carry(row.request, false, row.setUp);
        if (entry == nullptr || entry->access == Cri::CmdGroup::Access::Gated) {
            EXPECT_EQ(passive.replies, std::vector<std::string>{}) << "passive";
            EXPECT_EQ(passive.calls, std::vector<std::string>{}) << "passive";
        } else {
            EXPECT_EQ(passive.replies, row.passive.value_or(row.replies)) << "passive";
        }
    }
    for (auto const& table : {Cri::CmdRobotControl::Table(), Cri::CmdProgramControl::Table(),
                              Cri::CmdMotion::Table(), Cri::CmdUserFrames::Table(), Cri::CmdFileTransfer::Table()}) {
        for (Cri::CmdGroup::SubCommand const& entry : table) {
            EXPECT_TRUE(covered.contains(entry.name)) << entry.name << " has no row";
        }
    }
}

} // namespace Corvane::Test::CmdGroupRows
