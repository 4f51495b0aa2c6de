#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/AppDeclarations.h"
#include "apps/AppManager.h"
#include "programs/ProgramMemory.h"
#include "support/TempDir.h"

// The app API's shared state without a server: the senders of several
// connections, the control cycle starting calls and applying variables,
// stream threads writing variables and UI changes.

using namespace Corvane;
using namespace Corvane::Test;

namespace {

// Every connection open while calls are started writes each call once, and
// a call leaves the queue once all of them have.
TEST(AppApiConcurrencyTest, ConnectionsTakeEachCallOnce)
{
    constexpr int CONNECTIONS = 3;
    constexpr int CALLS = 200;
    auto const app = MakeApp("Welder", {Declare("Weld")});
    for (int c = 0; c < CONNECTIONS; ++c) {
        app->ConnectionOpened();
    }
    std::vector<std::shared_ptr<corvaneapp::AppFunction const>> calls;
    for (int i = 0; i < CALLS; ++i) {
        calls.push_back(std::make_shared<corvaneapp::AppFunction>(Declare("Weld")));
    }
    std::vector<std::vector<long>> received(CONNECTIONS);
    std::vector<std::thread> senders;
    for (int c = 0; c < CONNECTIONS; ++c) {
        senders.emplace_back([&app, &received, c] {
            auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (received[c].size() < CALLS && std::chrono::steady_clock::now() < end) {
                for (corvaneapp::Event const& event : app->TakeEventsFor(&received[c])) {
                    received[c].push_back(event.function().call_id());
                }
                std::this_thread::yield();
            }
        });
    }
    std::thread cycle([&] {
        for (auto const& call : calls) {
            app->StartAppFunction(call, [](bool) {});
        }
    });
    cycle.join();
    for (std::thread& sender : senders) {
        sender.join();
    }
    for (auto const& ids : received) {
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(CALLS));
        EXPECT_EQ(std::set<long>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(CALLS)) << "each once";
    }
    EXPECT_TRUE(app->QueuedEvents().empty());
    for (int c = 0; c < CONNECTIONS; ++c) {
        app->ConnectionClosed(&received[c]);
    }
    EXPECT_EQ(app->Connections(), 0);
}

// Writers keep setting their variables while the cycle applies the queue:
// what is left after the last application is each writer's last value.
TEST(AppApiConcurrencyTest, VariablesWrittenWhileTheCycleAppliesThem)
{
    constexpr int WRITERS = 3;
    constexpr int ROUNDS = 500;
    TempDir dir;
    Apps::AppManager apps(dir / "Data/Apps");
    Programs::ProgramMemory memory;
    memory.Initialize(nullptr, nullptr);
    std::atomic<int> writing{WRITERS};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&apps, &writing, w] {
            corvaneapp::ProgramVariable variable;
            variable.set_name(std::string("v").append(std::to_string(w)));
            for (int i = 1; i <= ROUNDS; ++i) {
                variable.set_number(i);
                apps.SetVariable(variable);
            }
            --writing;
        });
    }
    std::thread cycle([&] {
        while (writing > 0) {
            apps.UpdateProgramMemory(memory);
        }
    });
    for (std::thread& writer : writers) {
        writer.join();
    }
    cycle.join();
    apps.UpdateProgramMemory(memory);
    for (int w = 0; w < WRITERS; ++w) {
        EXPECT_EQ(memory.GetVariable(std::string("v").append(std::to_string(w))).value, ROUNDS);
    }
}

// UI changes from stream and CRI threads while senders collect updates: each
// sender ends knowing the last change, which is the element's state.
TEST(AppApiConcurrencyTest, UIChangesWhileSendersCollectUpdates)
{
    constexpr int ROUNDS = 300;
    TempDir dir;
    std::ofstream(dir / "ui.xml") << R"(<ui><textbox name="a"/><numberbox name="b"/></ui>)";
    auto const app = MakeApp("Painter", {});
    app->LoadUIDocument(dir / "ui.xml");
    std::atomic<int> changing{2};
    auto const changer = [&](std::string const& name) {
        for (int i = 1; i <= ROUNDS; ++i) {
            corvaneapp::AppUIElement change;
            change.set_element_name(name);
            change.mutable_state()->mutable_numberfield_state()->set_current_number(i);
            change.set_is_visible(i % 2 == 0);
            app->SaveUIChange(change);
        }
        --changing;
    };
    std::vector<Apps::App::SentTimes> maps(2);
    std::vector<std::thread> threads;
    threads.emplace_back(changer, "a");
    threads.emplace_back(changer, "b");
    for (auto& map : maps) {
        threads.emplace_back([&app, &map, &changing] {
            do {
                corvaneapp::Event event;
                app->AddUpdatedUIElements(event, map);
                (void)app->GetXmlUIDefinition();
            } while (changing > 0);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (auto& map : maps) {
        corvaneapp::Event event;
        app->AddUpdatedUIElements(event, map);
        app->ForEachSavedUIElement([&map](std::string const& name, Apps::UIElement const& element) {
            EXPECT_EQ(map[name], element.stateChanged) << name;
        });
    }
    app->ForEachSavedUIElement([&](std::string const& name, Apps::UIElement const& element) {
        EXPECT_EQ(element.lastUpdate.state().numberfield_state().current_number(), ROUNDS) << name;
        EXPECT_TRUE(element.state.is_visible()) << name;
    });
}

} // namespace
