#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/ActionStreamWake.h"
#include "apps/AppApiFixture.h"
#include "support/SyncCallCounter.h"
#include "support/TempDir.h"
#include "support/ThreadActivity.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Stream = grpc::ClientReaderWriter<corvaneapp::AppAction, corvaneapp::Event>;

constexpr char const* UI = R"(<ui>
  <textbox name="note" value="hello"/>
  <numberbox name="speed" value="2"/>
  <checkbox name="ready"/>
</ui>)";

// One connection of an app: its stream and what it reads.
struct Connection {
    std::unique_ptr<grpc::ClientContext> context;
    std::unique_ptr<Stream> stream;

    bool Send(corvaneapp::AppAction const& action) { return stream->Write(action); }
    corvaneapp::Event Next()
    {
        corvaneapp::Event event;
        EXPECT_TRUE(stream->Read(&event));
        return event;
    }
};

corvaneapp::AppUIElement Text(std::string const& name, std::string const& text)
{
    corvaneapp::AppUIElement change;
    change.set_element_name(name);
    change.mutable_state()->mutable_textfield_state()->set_current_text(text);
    return change;
}

class AppActionStreamTest : public AppApiFixture {
protected:
    // A connection whose first action names the app; it is counted once the
    // manager has seen that action.
    Connection Open(std::string const& app = "Welder", bool waitForCount = true)
    {
        int const before = m_Welder->Connections();
        Connection connection{Context(), nullptr};
        connection.stream = m_Stub->RecieveActions(connection.context.get());
        corvaneapp::AppAction first;
        first.set_app_name(app);
        EXPECT_TRUE(connection.Send(first));
        if (waitForCount) {
            EXPECT_TRUE(WaitUntil([&] { return m_Welder->Connections() == before + 1; }));
        }
        return connection;
    }

    // Starts a call of Weld, with a string parameter when one is given.
    long Call(std::string const& parameter = "")
    {
        auto call = std::make_shared<corvaneapp::AppFunction>(Declare("Weld"));
        if (!parameter.empty()) {
            auto* value = call->add_parameters();
            value->set_name("blob");
            value->set_string_value(parameter);
        }
        m_Calls.push_back(call);
        return m_Welder->StartAppFunction(call, [](bool) {});
    }

    std::vector<std::shared_ptr<corvaneapp::AppFunction const>> m_Calls;
};

namespace {

// The first action decides the connection: none read ends OK, an unknown or
// stopped app ends CANCELLED, with the texts of the log.
TEST_F(AppActionStreamTest, FirstActionMustNameAStartedApp)
{
    {
        auto context = Context();
        auto stream = m_Stub->RecieveActions(context.get());
        stream->WritesDone();
        EXPECT_TRUE(stream->Finish().ok());
        EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre("AppManager: Read failed (connection closed?)"));
    }
    struct Case {
        std::string name;
        std::string error;
    };
    for (Case const& c : {Case{"", "AppManager: App '' is not known! Closing connection."},
                          Case{"WELDER", "AppManager: App 'WELDER' is not known! Closing connection."},
                          Case{"Painter", "AppManager: App 'Painter' is disabled! Closing connection."}}) {
        Connection connection = Open(c.name, false);
        corvaneapp::Event event;
        EXPECT_FALSE(connection.stream->Read(&event));
        EXPECT_EQ(connection.stream->Finish().error_code(), grpc::StatusCode::CANCELLED) << c.name;
        EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre(c.error));
    }
    EXPECT_EQ(m_Welder->Connections(), 0);
}

// A call started while one connection is open reaches it once and leaves
// the queue; the app's report finishes it, after the variables of the same
// action were queued.
TEST_F(AppActionStreamTest, CallReachesTheConnectionOnceAndIsFinishedByItsReport)
{
    Connection connection = Open();
    // Set last by the callback, which runs on the stream's thread.
    std::atomic<int> done{-1};
    std::atomic<bool> variableSeen{false};
    auto call = std::make_shared<corvaneapp::AppFunction>(Declare("Weld"));
    long const id = m_Welder->StartAppFunction(call, [&](bool finished) {
        m_Apps->UpdateProgramMemory(m_Memory);
        variableSeen = m_Memory.HasVariable("result");
        done = finished ? 1 : 0;
    });
    corvaneapp::Event const event = connection.Next();
    EXPECT_EQ(event.function().name(), "Weld");
    EXPECT_EQ(event.function().call_id(), id);
    EXPECT_TRUE(WaitUntil([&] { return m_Welder->QueuedEvents().empty(); }));

    corvaneapp::AppAction report;
    report.add_done_functions(id);
    report.add_set_variables()->set_name("result");
    report.mutable_set_variables(0)->set_number(1.0);
    ASSERT_TRUE(connection.Send(report));
    ASSERT_TRUE(WaitUntil([&] { return done != -1; }));
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(m_Welder->IsAppFunctionRunning(id));
    EXPECT_TRUE(variableSeen);

    // Nothing more comes for it: the next event is the next call.
    long const next = Call();
    EXPECT_EQ(connection.Next().function().call_id(), next);
    connection.context->TryCancel();
}

// Two connections each get a call once; one that goes away without taking
// it leaves no event waiting for it. Stopping the app asks every open
// connection to disconnect; they then end CANCELLED.
TEST_F(AppActionStreamTest, SeveralConnectionsShareCallsAndAreAskedToDisconnect)
{
    Connection first = Open();
    Connection second = Open();
    long const id = Call();
    EXPECT_EQ(first.Next().function().call_id(), id);
    EXPECT_EQ(second.Next().function().call_id(), id);
    EXPECT_TRUE(WaitUntil([&] { return m_Welder->QueuedEvents().empty(); }));

    Connection third = Open();
    third.context->TryCancel();
    EXPECT_TRUE(WaitUntil([&] { return m_Welder->Connections() == 2; }));
    long const another = Call();
    EXPECT_EQ(first.Next().function().call_id(), another);
    EXPECT_EQ(second.Next().function().call_id(), another);
    EXPECT_TRUE(WaitUntil([&] { return m_Welder->QueuedEvents().empty(); })) << "the gone connection is not waited for";

    TakeLogLines();
    m_Welder->Stop();
    for (Connection* connection : {&first, &second}) {
        corvaneapp::Event const event = connection->Next();
        ASSERT_TRUE(event.has_disconnect_request());
        EXPECT_EQ(event.disconnect_request().reason(), "app disabled");
        connection->stream->WritesDone();
        EXPECT_EQ(connection->stream->Finish().error_code(), grpc::StatusCode::CANCELLED);
    }
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains("AppManager: App 'Welder' disconnected from actions api"));
    EXPECT_EQ(m_Welder->Connections(), 0);
}

// A UI change reaches the app's other connection and the saved elements the
// CRI clients are sent, but is not echoed to its sender; asked-for states
// come in one event.
TEST_F(AppActionStreamTest, UIChangeReachesOthersButNotItsSender)
{
    TempDir folder;
    std::ofstream(folder / "ui.xml") << UI;
    m_Welder->LoadUIDocument(folder / "ui.xml");
    Connection sender = Open();
    Connection other = Open();

    corvaneapp::AppAction change;
    *change.add_ui_changes() = Text("note", "world");
    *change.add_ui_changes() = Text("", "ignored");
    ASSERT_TRUE(sender.Send(change));
    corvaneapp::Event const update = other.Next();
    ASSERT_EQ(update.ui_updates_size(), 1);
    EXPECT_EQ(update.ui_updates(0).element_name(), "note");
    EXPECT_EQ(update.ui_updates(0).state().textfield_state().current_text(), "world");
    std::vector<std::string> saved;
    m_Welder->ForEachSavedUIElement([&](std::string const& name, Apps::UIElement const& element) {
        saved.push_back(name + "=" + element.lastUpdate.state().textfield_state().current_text());
    });
    EXPECT_THAT(saved, ElementsAre("note=world"));

    corvaneapp::AppAction request;
    *request.add_ui_changes() = Text("speed", "3");
    request.add_request_ui_state("note");
    request.add_request_ui_state("speed");
    request.add_request_ui_state("ready"); // never changed: not reported
    ASSERT_TRUE(sender.Send(request));
    corvaneapp::Event const answer = sender.Next();
    ASSERT_EQ(answer.ui_updates_size(), 2) << "the first event the sender gets is its answer, no echo";
    EXPECT_EQ(answer.ui_updates(0).state().textfield_state().current_text(), "world");
    EXPECT_EQ(answer.ui_updates(1).element_name(), "speed");
    EXPECT_TRUE(answer.ui_updates(1).state().has_numberfield_state());
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre("Invalid update for app UI element of type \"numberfield\" in app \"Welder\""));
    sender.context->TryCancel();
    other.context->TryCancel();
}

// An app that stops reading fills its stream; the control cycle still starts
// calls at once and the app's other connection is still served.
TEST_F(AppActionStreamTest, StalledConnectionDoesNotStallCallsOrOtherConnections)
{
    Connection stalled = Open();
    Connection reading = Open();
    std::string const blob(256 * 1024, 'x');
    for (int i = 0; i < 40; ++i) { // far beyond what the transport buffers
        Call(blob);
        corvaneapp::Event event;
        ASSERT_TRUE(reading.stream->Read(&event));
    }
    EXPECT_FALSE(m_Welder->QueuedEvents().empty()) << "the stalled connection has stopped taking its events";
    auto started = std::async(std::launch::async, [this] { return Call(); });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    corvaneapp::Event event;
    ASSERT_TRUE(reading.stream->Read(&event));
    EXPECT_EQ(event.function().call_id(), started.get());
    stalled.context->TryCancel();
    reading.context->TryCancel();
}

// The thread that wakes the streams sleeps while no connection is open, and
// while one is, looks for news once per check period, no more: the control
// cycle only marks news and never wakes it. A call started then still
// reaches the connection, as does a UI change of another client.
TEST_F(AppActionStreamTest, IdleConnectionCostsOneLookPerCheckPeriod)
{
    TempDir folder;
    std::ofstream(folder / "ui.xml") << UI;
    m_Welder->LoadUIDocument(folder / "ui.xml");
    constexpr auto PAUSE = std::chrono::milliseconds(200);
    // The thread names itself once it runs, which a loaded machine may
    // delay past the server's start.
    ASSERT_TRUE(WaitUntil([] { return ThreadSwitches("app-actions").has_value(); }))
        << "no thread wakes the action streams";
    std::optional<long> const unconnected = ThreadSwitches("app-actions");
    std::this_thread::sleep_for(PAUSE);
    EXPECT_LE(*ThreadSwitches("app-actions") - *unconnected, 2) << "asleep without connections";
    Connection connection = Open();
    for (int round = 0; round < 2; ++round) {
        // The looks of the time that passed: a loaded machine may let this
        // thread sleep well past the pause.
        auto const start = std::chrono::steady_clock::now();
        std::optional<long> const before = ThreadSwitches("app-actions");
        std::this_thread::sleep_for(PAUSE);
        std::optional<long> const after = ThreadSwitches("app-actions");
        long const looks = (std::chrono::steady_clock::now() - start) / Apps::ActionStreamWake::CHECK_PERIOD;
        EXPECT_LE(*after - *before, looks + 5) << "round " << round;
        long const id = Call();
        EXPECT_EQ(connection.Next().function().call_id(), id);
    }
    m_Welder->SaveUIChange(Text("note", "from a client"));
    corvaneapp::Event const event = connection.Next();
    ASSERT_EQ(event.ui_updates_size(), 1);
    EXPECT_EQ(event.ui_updates(0).element_name(), "note");
    connection.context->TryCancel();
}

// Starting an app function, as the control cycle does, only marks news: no
// futex call and no condition signal on the starting thread, with the wake's
// thread asleep between its looks; the connection still gets every call.
TEST_F(AppActionStreamTest, StartingACallWakesNoThreadAndStillReachesTheConnection)
{
    Connection connection = Open();
    for (int round = 0; round < 20; ++round) {
        // Taken and written: the wake's thread sleeps again.
        ASSERT_TRUE(WaitUntil([&] { return m_Welder->QueuedEvents().empty(); }));
        long const futex = FutexCalls();
        long const signals = SignalCalls();
        long const id = Call();
        EXPECT_EQ(FutexCalls() - futex, 0) << "round " << round;
        EXPECT_EQ(SignalCalls() - signals, 0) << "round " << round;
        EXPECT_EQ(connection.Next().function().call_id(), id);
    }
    connection.context->TryCancel();
}

// Streams that end every way while calls and UI news keep coming (the
// client cancels, closes its side, or the app stops with connections open):
// each ends once, its connection is counted off, and the wake never calls a
// stream gRPC is done with (the sanitizer builds catch a call on a deleted
// one).
TEST_F(AppActionStreamTest, StreamsEndingWhileNewsArrivesEndOnce)
{
    TempDir folder;
    std::ofstream(folder / "ui.xml") << UI;
    m_Welder->LoadUIDocument(folder / "ui.xml");
    std::atomic<bool> producing{true};
    std::thread cycle([&] {
        for (int n = 0; producing.load(); ++n) {
            auto call = std::make_shared<corvaneapp::AppFunction>(Declare("Weld"));
            m_Welder->StartAppFunction(call, [](bool) {});
            m_Welder->SaveUIChange(Text("note", std::to_string(n)));
            // Paced like a busy program, not as fast as the loop goes.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 3; ++round) {
        std::vector<Connection> connections;
        for (int c = 0; c < 6; ++c) {
            connections.push_back(Open("Welder", false));
        }
        for (std::size_t c = 0; c < connections.size(); ++c) {
            Connection& connection = connections[c];
            corvaneapp::Event event;
            connection.stream->Read(&event);
            switch (c % 3) {
            case 0:
                connection.context->TryCancel();
                break;
            case 1: {
                corvaneapp::AppAction ask;
                ask.add_request_ui_state("note");
                connection.Send(ask);
                connection.stream->WritesDone();
                break;
            }
            default:
                break; // ended below, by the app's stop
            }
        }
        if (round == 2) {
            m_Welder->Stop();
        } else {
            for (std::size_t c = 2; c < connections.size(); c += 3) {
                connections[c].context->TryCancel();
            }
        }
        for (Connection& connection : connections) {
            corvaneapp::Event event;
            while (connection.stream->Read(&event)) {
            }
            connection.stream->Finish();
        }
        EXPECT_TRUE(WaitUntil([&] { return m_Welder->Connections() == 0; })) << "round " << round;
    }
    producing = false;
    cycle.join();
}

// The wake itself: news from many threads at once is never lost (the last
// one is always followed by a round of calls), and Remove returns only once a
// round under way has left the listener, which is not called afterwards.
TEST(ActionStreamWakeTest, NewsIsNeverLostAndRemovedListenersAreNotCalled)
{
    struct Counting final : Apps::ActionStreamWake::Listener {
        std::atomic<int> const* published = nullptr;
        std::atomic<int> seen{0};
        std::atomic<bool> hold{false}; // the call waits while set
        std::atomic<bool> inside{false};
        std::atomic<int> calls{0};
        void OnAppEvents() override
        {
            ++calls;
            inside = true;
            seen = published->load();
            while (hold.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            inside = false;
        }
    };
    Apps::ActionStreamWake wake;
    std::atomic<int> published{0};
    Counting listener;
    listener.published = &published;
    wake.Add(&listener);
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            for (int n = 0; n < 500; ++n) {
                published.fetch_add(1);
                wake.Notify();
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    EXPECT_TRUE(WaitUntil([&] { return listener.seen.load() == 2000; })) << listener.seen.load();

    listener.hold = true;
    wake.Notify();
    ASSERT_TRUE(WaitUntil([&] { return listener.inside.load(); }));
    std::atomic<bool> returned{false};
    std::thread remover([&] {
        wake.Remove(&listener);
        returned = true;
    });
    // Remove waits while the listener is being called.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    listener.hold = false;
    remover.join();
    EXPECT_FALSE(listener.inside.load());
    int const calls = listener.calls.load();
    wake.Notify();
    wake.Stop();
    EXPECT_EQ(listener.calls.load(), calls) << "called after Remove";
}

} // namespace

} // namespace
