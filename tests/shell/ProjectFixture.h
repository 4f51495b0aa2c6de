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
#include "robotmaster/StateSingleton.h"
#include "support/TempDir.h"

namespace Corvane::Test {

// A working directory with "Data/Projects", StateSingleton rooted at it and
// reset, a recording target, and a manager for "Data/Projects/Cell.prj"
// whose clock the test moves and whose save delay does not sleep.
class ProjectFixture : public ::testing::Test {
protected:
    static constexpr char const* PROJECT = "Data/Projects/Cell.prj";

    void SetUp() override
    {
        ResetState();
        StateSingleton::m_Instance.m_RootPath = m_Dir.path();
        std::filesystem::create_directories(m_Dir / "Data/Projects");
    }
    void TearDown() override { ResetState(); }

    static void ResetState()
    {
        StateSingleton& state = StateSingleton::m_Instance;
        state.m_OperationMode = 0;
        StateSingleton::SetSeriousFailReason("");
        state.m_RootPath.clear();
        state.m_RobotName.clear();
        state.m_RobotType.clear();
        state.m_RobotGripper.clear();
        state.m_PLCInterface = {};
        state.m_JointToRef.fill(0);
        state.m_RefDelay.fill(0);
        state.m_OperationModes = {};
    }

    std::unique_ptr<ProjectManager> MakeManager(std::string const& path = PROJECT)
    {
        return std::make_unique<ProjectManager>(
            path, [this] { return m_Now; }, [](std::chrono::milliseconds) {});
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
    RecordingProjectTarget m_Target;
    std::unique_ptr<ProjectManager> m_Manager;
    std::chrono::steady_clock::time_point m_Now{std::chrono::hours(1)};
};

} // namespace Corvane::Test
