// The program loader and the interpreter: the input is a main program and up
// to three sub-programs, separated by lines "=====" (the main program is
// "main.xml", the others "sub1.xml" .. "sub3.xml" in the program directory).
// A program that loads is started and stepped for a bounded number of 4 ms
// cycles with the linear planner and a six-axis arm, its set-points fed back
// through the arm as the control cycle does. The interpreter's clock is a
// fake one that advances with the cycles, so waits cost no real time.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/RobotState.h"
#include "foundation/UserFrame.h"
#include "foundation/Vector3.h"
#include "apps/AppElements.h"
#include "apps/AppManager.h"
#include "camera/CameraElements.h"
#include "camera/CameraManager.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/IPO.h"
#include "motion/StandardElements.h"
#include "motion/PathGenType.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/StateServices.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "robotmaster/SystemCounters.h"
#include "robotmaster/UserFrameStore.h"

using namespace Corvane;
using Arm = Kinematic::RobotKinematicArticulatedArm6Axis;

namespace {

constexpr int CYCLE_MS = 4;
// 2 s of robot time: enough for a few moves, loops and sub-program calls.
// A program that loops in logic commands runs the most logic commands a
// cycle allows in every cycle; with the sanitizers and the coverage
// instrumentation of the fuzz build 750 such cycles took 0.3 s on an idle
// machine and over a second on a loaded one.
constexpr int MAX_CYCLES = 500;
constexpr std::size_t MAX_FILES = 4;
constexpr char const* SEPARATOR = "\n=====\n";

Arm MakeArm()
{
    Arm arm;
    arm.skipLimitChecks = true;
    return arm;
}

std::filesystem::path ProgramDirectory() { return Fuzz::WorkDirectory::Path() / "Data" / "Programs"; }

std::string FileName(std::size_t index) { return index == 0 ? "main.xml" : "sub" + std::to_string(index) + ".xml"; }

// Once per process: the root of the data directories and a user frame
// programs may name ("rotated"); the interpreter gets its services from the
// process state as the robot master hands them in.
// The controller's program elements, the apps' and the cameras' among them,
// on registries of their own (no app is installed, no camera configured).
std::shared_ptr<Programs::ElementRegistry const> ProgramElements()
{
    static Apps::AppManager apps(std::filesystem::current_path() / "Data" / "Apps");
    static Camera::CameraManager cameras;
    static std::shared_ptr<Programs::ElementRegistry const> const elements = [] {
        std::shared_ptr<Programs::ElementRegistry> registry = Motion::StandardElements();
        Apps::RegisterAppElements(*registry, apps);
        Camera::RegisterCameraElements(*registry, cameras);
        return registry;
    }();
    return elements;
}

// The user frames of the process, as main builds them.
UserFrameStore& UserFrames()
{
    static UserFrameStore frames;
    return frames;
}

void SetUpProcess()
{
    std::filesystem::create_directories(ProgramDirectory());
    UserFrames().Open(Fuzz::WorkDirectory::Path() / "Data");
    DataTypes::Vector3 const origin{400, -50, 400};
    UserFrames().DefineUserFrame(
        "rotated", DataTypes::UserFrame(origin, origin + DataTypes::Vector3{0, 1, 0},
                                        origin + DataTypes::Vector3{-1, 0, 0}));
}

void WritePrograms(std::string_view input)
{
    std::vector<std::string_view> const parts = Fuzz::Split(input, SEPARATOR, MAX_FILES);
    for (std::size_t i = 0; i < MAX_FILES; ++i) {
        std::filesystem::path const path = ProgramDirectory() / FileName(i);
        if (i < parts.size()) {
            Fuzz::WriteFile(path, parts[i]);
        } else {
            std::filesystem::remove(path);
        }
    }
}

// The set-points' pose, as the control cycle computes it.
void Forward(Arm& model, DataTypes::RobotState& state)
{
    Kinematic::JointArray joints{};
    std::copy_n(state.jointSetPoints, joints.size(), joints.begin());
    try {
        model.SetJoints(joints, false);
    } catch (std::exception const&) {
        return;
    }
    state.tcp = model.position;
    state.UpdateABC();
}

void WaitForPlanner(Programs::IPO& ipo)
{
    while (ipo.GetPathGenerator()->m_Computing) {
        std::this_thread::yield();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static bool const ready = (SetUpProcess(), true);
    (void)ready;
    WritePrograms(std::string_view(reinterpret_cast<char const*>(data), size));

    std::int64_t nowNs = 1'000'000'000;
    Programs::IPO ipo(Programs::IPO::IPO_MAIN, [&nowNs] {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nowNs));
    });
    Arm memoryArm = MakeArm();
    Arm model = MakeArm();
    DataTypes::RobotState state;
    Programs::ProgramMemory memory;
    memory.Initialize(&memoryArm, &state);

    // The process's owners as main builds them, rooted in the work directory.
    static OperatorMessageRoute messages;
    static ProcessState process(messages);
    static SystemCounters counters(Fuzz::WorkDirectory::Path());
    StateServices const owners(Fuzz::WorkDirectory::Path(), process, messages, counters, UserFrames());
    memory.SetPartsCounters(owners.PartsCounters());
    ipo.SetServices(owners.Ipo(ProgramElements(), {}));
    ipo.SetMemory(&memory);
    ipo.SetReplayMode(Programs::IPO::SINGLE);
    ipo.InitPathGen(Programs::PATHGEN_02LINEAR, 100.0F, 10.0F, 3);
    ipo.GetPathGenerator()->m_Kinematic = MakeArm().clone();
    std::array<float, 9> jointVel;
    std::array<float, 9> jointAcc;
    std::array<float, 9> jointAccInc;
    jointVel.fill(90.0F);
    jointAcc.fill(360.0F);
    jointAccInc.fill(2000.0F);
    ipo.InitJointMaxValues(jointVel.data(), jointAcc.data(), jointAccInc.data(), 500.0F, 2000.0F, 10000.0F, 180.0,
                           720.0, 3600.0);

    Kinematic::JointArray const home{0, 0, 0, 0, 90, 0, 0, 0, 0};
    std::copy(home.begin(), home.end(), state.jointSetPoints);
    Forward(model, state);

    if (ipo.LoadProgramSynchronous(FileName(0), true) != Motion::IpoResult::Ok || !ipo.IsProgramLoaded()) {
        return 0;
    }
    ipo.Start();
    for (int cycle = 0; cycle < MAX_CYCLES && ipo.IsRunning(); ++cycle) {
        state.gripperValues[0] = -1.0F;
        ipo.GetNextPosition(CYCLE_MS, 100.0F, &state);
        Forward(model, state);
        WaitForPlanner(ipo);
        nowNs += std::chrono::nanoseconds(std::chrono::milliseconds(CYCLE_MS)).count();
    }
    if (ipo.IsRunning()) {
        ipo.Stop(Programs::IPO::USER, "");
    }
    return 0;
}
