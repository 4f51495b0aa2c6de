#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PathSampling.h"
#include "PlannerLimits.h"
#include "foundation/RobotState.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/PathGenerator_02Linear.h"
#include "motion/PlanningPool.h"
#include "programs/Command.h"

using namespace Corvane;
using DataTypes::RobotState;
using Programs::Command;
using Programs::PathGenerator_02Linear;
using Test::PlannerLimits;

namespace {

// A joint command whose target is handed out only once the test opens the
// gate, so a computation can be held in progress.
class GatedCommand final : public Command {
public:
    explicit GatedCommand(float a1) : Command(JOINT), m_A1(a1) { m_Name = "CommandJoint"; }
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    std::string ToString() const override { return "GatedCommand"; }
    void GetTargetPosition(RobotState*, RobotState* target, float& velocity, float& velPercent, float& acceleration,
                           float& smooth) override
    {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Entered = true;
            m_Changed.notify_all();
            m_Changed.wait(lock, [this] { return m_Open; });
        }
        target->jointSetPoints[0] = m_A1;
        target->jointSetPoints[4] = 90.0f;
        velocity = 0.0f;
        velPercent = 100.0f;
        acceleration = 100.0f;
        smooth = 0.0f;
    }
    void WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_Entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }

private:
    float m_A1;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Entered = false;
    bool m_Open = false;
};

} // namespace

// While a window computes, the interpolator's thread cannot redefine it; the
// path the computation publishes is then sampled on that thread.
TEST(PathGenerator_02LinearConcurrency, PathComputedOnItsThreadIsSampledOnTheCaller)
{
    PathGenerator_02Linear gen(100.0f, 10.0f, 3);
    gen.m_Kinematic = PlannerLimits::Arm().clone();
    PlannerLimits().ApplyTo(gen);

    RobotState start;
    start.jointSetPoints[4] = 90.0f;
    auto const command = std::make_shared<GatedCommand>(10.0f);
    gen.SetFirstCmd(command, &start, 0, 1);
    gen.ComputePathStartThread();
    command->WaitUntilEntered();

    EXPECT_TRUE(gen.m_Computing);
    EXPECT_FALSE(gen.m_PathAvailable);
    EXPECT_THROW(gen.SetFirstCmd(std::make_shared<GatedCommand>(20.0f), &start, 5, 6), std::logic_error);
    EXPECT_THROW(gen.SetNextCmd(std::make_shared<GatedCommand>(20.0f), 5, 6), std::logic_error);

    command->Open();
    while (gen.m_Computing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(gen.m_PathAvailable);
    float joints[9] = {};
    int commandIndex = -1;
    std::int64_t consumed = 0;
    int result = -1;
    for (std::int64_t t = 4000; result == -1 && t < 60'000'000; t += 4000) {
        result = gen.GetJointPosition(t - 4000, t, 4, start, -1.0, joints, commandIndex, consumed);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(commandIndex, 0);
    EXPECT_NEAR(joints[0], 10.0f, 1e-3f);
}

namespace {

using DataTypes::Vector3;
namespace Sampling = Test::PathSampling;

// A seeded chain of blended Cartesian moves near home, each turning off
// the one before by less than half a right angle (so that its corners are
// blended), lines and arcs: a window's walk is cut into several stretches.
std::vector<std::shared_ptr<Command>> BlendedChain(std::mt19937& random, int count)
{
    auto uniform = [&random](double from, double to) {
        return std::uniform_real_distribution<double>(from, to)(random);
    };
    std::vector<std::shared_ptr<Command>> commands;
    RobotState current = Sampling::Home();
    Vector3 const home = current.tcp.GetTranslation();
    double heading = uniform(0.0, 6.283);
    for (int i = 0; i < count; ++i) {
        float const smooth = i + 1 == count ? 0.0f : static_cast<float>(uniform(60.0, 100.0));
        float const velocity = static_cast<float>(uniform(30.0, PlannerLimits::CART_VEL));
        Vector3 const from = current.tcp.GetTranslation();
        // Back towards home once away from it.
        Vector3 const away = from - home;
        heading =
            away.Length() > 120.0f ? std::atan2(-away.y, -away.x) + uniform(-0.6, 0.6) : heading + uniform(-0.8, 0.8);
        Vector3 const u{static_cast<float>(std::cos(heading)), static_cast<float>(std::sin(heading)), 0.0f};
        double const length = uniform(40.0, 110.0);
        if (random() % 3 == 0) {
            // A half circle or less, leaving along the heading.
            Vector3 const side = Vector3::Cross(Vector3{0.0f, 0.0f, random() % 2 == 0 ? 1.0f : -1.0f}, u);
            double const radius = length / 2.0;
            double const sweep = uniform(0.4, 1.2);
            auto point = [&](double angle) {
                return from + u * static_cast<float>(radius * std::sin(angle)) +
                    side * static_cast<float>(radius * (1.0 - std::cos(angle)));
            };
            commands.push_back(
                Corvane::Test::PathSampling::ArcKeeping(current, point(sweep / 2.0), point(sweep), velocity, smooth));
            current.tcp.SetTranslation(point(sweep));
            heading += (side.y * u.x - side.x * u.y > 0.0f ? -1.0 : 1.0) * sweep;
        } else {
            RobotState to = current;
            to.tcp.SetTranslation(from + u * static_cast<float>(length) +
                                  Vector3{0.0f, 0.0f, static_cast<float>(uniform(-15.0, 15.0))});
            to.UpdateABC();
            commands.push_back(std::make_shared<Test::TargetCommand>(Command::CARTESIAN, to, velocity, 0.0f, smooth));
            current = to;
        }
    }
    return commands;
}

// Lines round the base, 50 degrees of the first joint each: within one
// stretch of the walk the first joint turns by more than half a turn.
std::vector<std::shared_ptr<Command>> RoundTheBase()
{
    std::vector<std::shared_ptr<Command>> commands;
    Vector3 const home = Sampling::Home().tcp.GetTranslation();
    double const radius = std::hypot(home.x, home.y);
    double const start = std::atan2(home.y, home.x);
    for (int i = 1; i <= 14; ++i) {
        double const angle = start + i * 50.0 * 3.141592653589793 / 180.0;
        RobotState to = Sampling::Home();
        to.tcp.SetTranslation(Vector3{static_cast<float>(radius * std::cos(angle)),
                                      static_cast<float>(radius * std::sin(angle)), home.z});
        to.UpdateABC();
        commands.push_back(
            std::make_shared<Test::TargetCommand>(Command::CARTESIAN, to, 300.0f, 0.0f, i == 14 ? 0.0f : 100.0f));
    }
    return commands;
}

} // namespace

// Blends and the joint walk shared out over a pool's threads plan exactly
// the windows the computation's thread plans alone: every set-point the
// same, refusals the same.
TEST(PathGenerator_02LinearConcurrency, APoolPlansTheSameWindowsAsOneThread)
{
    Motion::PlanningPool pool(3);
    Sampling::Robot alone = Sampling::TestRobot();
    alone.lookAhead = 16;
    Sampling::Robot shared = alone;
    shared.pool = &pool;
    std::mt19937 random(20261214u);
    std::vector<std::vector<std::shared_ptr<Command>>> programs{RoundTheBase()};
    for (int p = 0; p < 8; ++p) {
        programs.push_back(BlendedChain(random, 10 + static_cast<int>(random() % 7)));
    }
    // Joint paths (their blends are made on the lanes too) and mixed ones.
    for (int p = 0; p < 6; ++p) {
        programs.push_back(Sampling::MakeRandomProgram(random).commands);
    }
    int ran = 0;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        Sampling::Trace const one = Sampling::Execute(programs[p], Sampling::EqualLimits(), alone);
        Sampling::Trace const many = Sampling::Execute(programs[p], Sampling::EqualLimits(), shared);
        EXPECT_EQ(one.error, many.error) << "program " << p;
        ASSERT_EQ(one.samples.size(), many.samples.size()) << "program " << p;
        for (std::size_t k = 0; k < one.samples.size(); ++k) {
            ASSERT_EQ(one.samples[k].joints, many.samples[k].joints) << "program " << p << ", cycle " << k;
        }
        ran += one.error.empty() && one.samples.size() > 1 ? 1 : 0;
    }
    // Most programs run to their end: the walks were compared, not only
    // the refusals.
    EXPECT_GE(ran, 10);
    // Speeds that cannot be planned (the tool without a jerk limit), while
    // the workers walk beside the plan: the window is refused as alone.
    Sampling::Limits noJerk = Sampling::EqualLimits();
    noJerk.cartJerk = 0.0f;
    Sampling::Trace const one = Sampling::Execute(programs[1], noJerk, alone);
    Sampling::Trace const many = Sampling::Execute(programs[1], noJerk, shared);
    EXPECT_NE(one.error.find("no velocity, acceleration or jerk limit"), std::string::npos) << one.error;
    EXPECT_EQ(one.error, many.error);
}

namespace {

// Plans one window on the calling thread, again and again; what it planned
// is the window's end times and the joints its walk ends each element at.
class WindowPlanner final : public PathGenerator_02Linear {
public:
    WindowPlanner(int lookAhead, Motion::PlanningPool* pool) : PathGenerator_02Linear(100.0f, 10.0f, lookAhead)
    {
        SetPlanningPool(pool);
        m_Kinematic = PlannerLimits::Arm().clone();
        Init(true, 50, true);
        PlannerLimits().ApplyTo(*this);
    }
    ~WindowPlanner() override { WaitForComputationEnd(); }

    struct Plan {
        bool planned = false;
        std::vector<double> endTimes;
        std::vector<Kinematic::JointArray> mainEnds;
        bool operator==(Plan const&) const = default;
    };
    Plan Compute(std::vector<std::shared_ptr<Command>> const& commands)
    {
        RobotState start = Sampling::Home();
        SetFirstCmd(commands[0], &start, 0, 1);
        for (std::size_t i = 1; i < commands.size(); ++i) {
            SetNextCmd(commands[i], static_cast<int>(i), static_cast<int>(i) + 1);
        }
        Plan plan;
        plan.planned = ComputePath();
        plan.endTimes = GetEndTimes();
        plan.mainEnds = m_MainEnds;
        return plan;
    }
};

} // namespace

// Two planners share one pool and plan at once, over and over: each plans
// what it plans alone, whichever of them the workers serve.
TEST(PathGenerator_02LinearConcurrency, TwoPlannersSharingAPoolEachPlanWhatTheyPlanAlone)
{
    // Windows whose walk has several stretches: round the base (re-walked)
    // and random chains of that many elements. The commands note what the
    // planner asks of them: each planner gets programs of its own.
    constexpr int LOOK_AHEAD = 16;
    using Program = std::vector<std::shared_ptr<Command>>;
    auto const choose = [](std::vector<WindowPlanner::Plan>& plans) {
        WindowPlanner planner(LOOK_AHEAD, nullptr);
        std::mt19937 random(20261215u);
        std::vector<Program> programs;
        for (int tries = 0; tries < 100 && programs.size() < 4; ++tries) {
            Program program = tries == 0 ? RoundTheBase() : BlendedChain(random, LOOK_AHEAD);
            WindowPlanner::Plan plan = planner.Compute(program);
            // 2m - 1 elements: more than one stretch from 5 main elements.
            if (plan.planned && plan.mainEnds.size() >= 5) {
                programs.push_back(std::move(program));
                plans.push_back(std::move(plan));
            }
        }
        return programs;
    };
    std::vector<WindowPlanner::Plan> alone;
    std::array<std::vector<Program>, 2> programs{choose(alone), {}};
    ASSERT_EQ(alone.size(), 4u);
    ASSERT_EQ(alone.front().mainEnds.size(), RoundTheBase().size());
    std::vector<WindowPlanner::Plan> again;
    programs[1] = choose(again);
    ASSERT_EQ(again, alone);

    Motion::PlanningPool pool(3);
    constexpr int ROUNDS = 30;
    std::atomic<int> ready{0};
    std::array<int, 2> differing{};
    auto const plan = [&](int who) {
        auto const w = static_cast<std::size_t>(who);
        WindowPlanner planner(LOOK_AHEAD, &pool);
        ready.fetch_add(1);
        while (ready.load() < 2) {
            std::this_thread::yield();
        }
        for (int round = 0; round < ROUNDS; ++round) {
            // The two threads take the programs in different orders.
            std::size_t const p = static_cast<std::size_t>(who == 0 ? round : 3 * round + 1) % alone.size();
            differing[w] += planner.Compute(programs[w][p]) == alone[p] ? 0 : 1;
        }
    };
    std::thread other(plan, 1);
    plan(0);
    other.join();
    EXPECT_EQ(differing[0], 0);
    EXPECT_EQ(differing[1], 0);
}
