#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "shell/ProjectManager.h"
#include "shell/RecordingProjectTarget.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "support/TempDir.h"

namespace Corvane::Test {

// A working directory with "Data/Projects", a process state of its own, a
// recording target, and a manager for "Data/Projects/Cell.prj" rooted at it
// whose clock the test moves and whose save delay does not sleep.
class ProjectFixture : public ::testing::Test {
protected:
    static constexpr char const* PROJECT = "Data/Projects/Cell.prj";

    void SetUp() override { std::filesystem::create_directories(m_Dir / "Data/Projects"); }

    std::unique_ptr<ProjectManager> MakeManager(std::string const& path = PROJECT)
    {
        return std::make_unique<ProjectManager>(
            m_Process, m_Dir.path(), path, [this] { return m_Now; }, [](std::chrono::milliseconds) {});
    }

    std::filesystem::path ProjectPath() const { return m_Dir / PROJECT; }

    void WriteProject(std::string const& text) const
    {
        std::ofstream out(ProjectPath(), std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::string ProjectText() const
    {
        std::ifstream in(ProjectPath(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Writes text as the project file and reads it with a new manager.
    int ReadProject(std::string const& text)
    {
        WriteProject(text);
        m_Manager = MakeManager();
        return m_Manager->ReadProjectFile(m_Target);
    }

    void Advance(std::chrono::milliseconds step) { m_Now += step; }

    TempDir m_Dir;
    OperatorMessageRoute m_Messages;
    ProcessState m_Process{m_Messages};
    RecordingProjectTarget m_Target;
    std::unique_ptr<ProjectManager> m_Manager;
    std::chrono::steady_clock::time_point m_Now{std::chrono::hours(1)};
};

} // namespace Corvane::Test
