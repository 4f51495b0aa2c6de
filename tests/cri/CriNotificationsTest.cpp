/*
 * Hands change notifications straight to a manager that serves two connected clients, then
 * compares what arrives at each of them. The client that connects first holds the active role, so
 * the order of connecting matters, and the second client's role message is read before anything is
 * notified.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cri/CriServerFixture.h"
#include "programs/MemoryPosition.h"

// The manager's fan-out of changed variables (to every client) and changed
// user frames (to the active client only).

namespace Corvane::Test {
namespace {

using Programs::MemoryPosition;

std::string NotificationAnswer(CriTestClient& client)
{
    // Log lines and published messages may arrive between the expected answers, so they are
    // skipped.
    auto const frame = client.NextWhere(
        [](auto const& f) { return f.text.rfind("LOGMSG ", 0) != 0 && !CriTestClient::IsPublished(f.text); });
    return frame ? frame->text : "<nothing>";
}

class CriNotificationsTest : public CriServerTest {};

namespace {

TEST_F(CriNotificationsTest, ChangedVariablesReachEveryClientExceptTheCyclicPosition)
{
    Listen();
    auto active = Client();
    auto passive = Client();
    EXPECT_EQ(NotificationAnswer(*passive), "CMD Active false");

    DataTypes::RobotState state;
    state.jointSetPoints[0] = 12.5F;
    // Nothing is expected for this one: a line for it would arrive ahead of count and fail the
    // first comparison below.
    m_Manager->OnVariableChanged(std::make_shared<MemoryPosition const>("#position", state, true));
    m_Manager->OnVariableChanged(std::make_shared<MemoryPosition const>("count", 2.5, false));
    m_Manager->OnVariableChanged(std::make_shared<MemoryPosition const>("p1", state, false));
    for (auto* client : {active.get(), passive.get()}) {
        EXPECT_EQ(NotificationAnswer(*client), "VARINFO ValueNrVariable count 2.5");
        EXPECT_EQ(NotificationAnswer(*client), "VARINFO ValuePosVariable p1 0 0 0 0 0 0 12.5 0 0 0 0 0 0 0 0");
    }
}

TEST_F(CriNotificationsTest, ChangedUserFramesGoToTheActiveClientOnly)
{
    Listen();
    auto active = Client();
    auto passive = Client();
    EXPECT_EQ(NotificationAnswer(*passive), "CMD Active false");

    m_Manager->OnUserFramesChanged();
    EXPECT_EQ(NotificationAnswer(*active).rfind("USERFRAMES ", 0), 0U);
    // The version query marks the end: a USERFRAMES line sent here would be read first.
    passive->Request(1, "CMD GetVersion");
    EXPECT_EQ(NotificationAnswer(*passive), "INFO Version Corvane 17");
}

} // namespace
} // namespace Corvane::Test

} // namespace
