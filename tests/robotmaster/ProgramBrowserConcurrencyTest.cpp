#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "robotmaster/ProgramBrowser.h"
#include "support/RobotOperationsDouble.h"
#include "support/TempDir.h"

// The pendant's keys, a PLC and a CRI client move and read the one program
// browser from their own threads at once: each read sees a whole cursor (a
// directory there is, a name of its listing), never one torn by a move.

namespace Corvane::Test {
namespace {

TEST(ProgramBrowserConcurrencyTest, MovesAndReadsFromSeveralThreadsSeeWholeCursors)
{
    TempDir dir;
    for (char const* file : {"a.xml", "b.xml", "sub/c.xml", "sub/d.xml", "sub/deep/e.xml"}) {
        std::filesystem::create_directories((dir.path() / file).parent_path());
        std::ofstream(dir.path() / file) << "x";
    }
    std::atomic<int> shown{0};
    ProgramBrowser browser({dir.path(), [&shown](std::string const&) { shown.fetch_add(1); }});
    std::set<std::string> const paths{"", "sub/", "sub/deep/"};
    std::set<std::string> const names{"sub/",      "a.xml",     "b.xml",          "../", "sub/deep/",
                                      "sub/c.xml", "sub/d.xml", "sub/deep/e.xml", "n/a"};

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    // The keys: moves and opens of directories.
    threads.emplace_back([&] {
        RobotOperationsDouble robot;
        for (int i = 0; i < 2000; ++i) {
            switch (i % 6) {
            case 0:
                browser.Next();
                break;
            case 1:
                browser.Open(robot, "sub/", false);
                break;
            case 2:
                browser.Enter("sub/deep/");
                break;
            case 3:
                browser.Previous();
                break;
            case 4:
                browser.Enter("../");
                break;
            default:
                browser.GotoBaseDirectory();
                break;
            }
        }
        stop.store(true);
    });
    // The PLC: selections by number.
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            browser.Select(i % 4);
        }
    });
    // Readers: every name and directory read is one there is.
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                std::string const path = browser.Path();
                std::string const name = browser.SelectedName();
                int const count = browser.EntryCount();
                browser.SelectedIsFile();
                if (paths.count(path) == 0 || names.count(name) == 0 || count < 2 || count > 4) {
                    torn.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(shown.load(), 0);
}

} // namespace
} // namespace Corvane::Test
