#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/AppDeclarations.h"
#include "apps/AppManager.h"
#include "apps/AppVariableInbox.h"
#include "programs/ProgramMemory.h"
#include "support/AllocationCounter.h"
#include "support/Concat.h"
#include "support/SyncCallCounter.h"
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

// Writers of two apps on many threads and a cycle taking small batches from
// a small inbox, so writers meet full queues and slots are handed back and
// reused all the time. Each writer's once-written names are applied exactly
// once (none lost, none twice); its rewritten name is seen with rising
// values only (a later write replaces one not yet taken) and ends with the
// last. The cycle's side takes no lock, signals nobody and allocates nothing.
TEST(AppApiConcurrencyTest, TheVariableInboxHandsEveryWriteOverOnceWhileTheCycleTakesBatches)
{
    using Inbox = Apps::AppVariableInbox;
    constexpr int WRITERS = 6;
    constexpr int ROUNDS = 400;
    constexpr std::size_t BATCH = 8;
    Inbox inbox(48, 64, BATCH);
    auto const push = [&inbox](std::string const& app, std::string const& name, double value) {
        Inbox::Value v;
        v.kind = Inbox::Value::Kind::Number;
        v.values[0] = value;
        for (;;) {
            Inbox::PushResult const result = inbox.Push(app, name, v);
            if (result == Inbox::PushResult::Queued) {
                return;
            }
            // Full for now: the cycle makes room.
            ASSERT_TRUE(result == Inbox::PushResult::AppQueueFull || result == Inbox::PushResult::InboxFull);
            std::this_thread::yield();
        }
    };
    std::atomic<int> writing{WRITERS};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&push, &writing, w] {
            std::string const app = w % 2 == 0 ? "Welder" : "Painter";
            for (int r = 1; r <= ROUNDS; ++r) {
                push(app, Concat("w", w, ".", r), r);
                push(app, Concat("h", w), r);
            }
            --writing;
        });
    }
    // Filled by the cycle alone, sized before it starts.
    std::vector<int> once(WRITERS * (ROUNDS + 1), 0);
    std::vector<double> hot(WRITERS, 0.0);
    long backwards = 0;
    long foreign = 0;
    std::size_t largest = 0;
    long allocations = 0;
    long locks = 0;
    long wakes = 0;
    std::thread cycle([&] {
        auto const number = [](std::string_view text, int& value) {
            return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
        };
        for (bool done = false; !done;) {
            // Read first: whatever the writers queued before they finished is
            // then seen by this round's take, or it is not drained yet.
            bool const finished = writing.load() == 0;
            long const a = Allocations();
            long const l = LockCalls();
            long const f = FutexCalls() + SignalCalls();
            std::size_t const taken = inbox.Take();
            largest = std::max(largest, taken);
            for (std::size_t i = 0; i < taken; ++i) {
                std::string_view const name = inbox.Name(i);
                double const value = inbox.ValueOf(i).values[0];
                std::size_t const dot = name.find('.');
                int w = -1;
                int r = -1;
                if (name[0] == 'h' && number(name.substr(1), w) && w >= 0 && w < WRITERS) {
                    backwards += value <= hot[static_cast<std::size_t>(w)] ? 1 : 0;
                    hot[static_cast<std::size_t>(w)] = value;
                } else if (name[0] == 'w' && dot != std::string_view::npos && number(name.substr(1, dot - 1), w) &&
                           number(name.substr(dot + 1), r) && w >= 0 && w < WRITERS && r >= 1 && r <= ROUNDS &&
                           value == r) {
                    ++once[static_cast<std::size_t>(w * (ROUNDS + 1) + r)];
                } else {
                    ++foreign;
                }
            }
            inbox.Release();
            done = finished && inbox.Drained();
            allocations += Allocations() - a;
            locks += LockCalls() - l;
            wakes += FutexCalls() + SignalCalls() - f;
        }
    });
    for (std::thread& writer : writers) {
        writer.join();
    }
    cycle.join();
    EXPECT_LE(largest, BATCH);
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(backwards, 0) << "a value taken after a later one";
    for (int w = 0; w < WRITERS; ++w) {
        EXPECT_EQ(hot[static_cast<std::size_t>(w)], ROUNDS) << "writer " << w;
        for (int r = 1; r <= ROUNDS; ++r) {
            ASSERT_EQ(once[static_cast<std::size_t>(w * (ROUNDS + 1) + r)], 1) << "writer " << w << " round " << r;
        }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(wakes, 0);
}

// The control cycle's step through the app manager: with nothing waiting it
// takes no lock; applying a variable that exists allocates nothing (the
// record goes back to the writers, which reuse it).
TEST(AppApiConcurrencyTest, TheCyclesTakeLocksNothingAndAllocatesNothing)
{
    TempDir dir;
    Apps::AppManager apps(dir / "Data/Apps");
    Programs::ProgramMemory memory;
    memory.Initialize(nullptr, nullptr);
    memory.SetVariableSingle("speed", 0.0, true);
    long const locks = LockCalls();
    long const wakes = FutexCalls() + SignalCalls();
    EXPECT_TRUE(apps.UpdateProgramMemory(memory));
    EXPECT_EQ(LockCalls() - locks, 0);
    EXPECT_EQ(FutexCalls() + SignalCalls() - wakes, 0);
    for (int round = 1; round <= 3; ++round) {
        std::thread writer([&apps, round] {
            corvaneapp::ProgramVariable variable;
            variable.set_name("speed");
            variable.set_number(round);
            EXPECT_EQ(apps.SetVariable(variable, "Welder"), Apps::AppManager::VariableQueued::Queued);
        });
        writer.join();
        long const allocations = Allocations();
        EXPECT_TRUE(apps.UpdateProgramMemory(memory));
        EXPECT_EQ(Allocations() - allocations, 0) << "round " << round;
        EXPECT_EQ(memory.GetVariable("speed").value, round);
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
