#include "motion/PathGenerator_02Linear.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "foundation/Log.h"
#include "foundation/Vector3.h"
#include "motion/PathElementCircular.h"
#include "motion/PathElementJointSet.h"
#include "motion/PathElementLine.h"
#include "motion/PathElementMainBase.h"
#include "motion/PathElementSpline.h"
#include "motion/PathElementSpline6.h"
#include "motion/PathElementSplineBase.h"
#include "motion/SoftLimitCheck.h"
#include "programs/CircleParameters.h"
#include "programs/CommandCircular.h"

namespace Corvane::Programs {

using DataTypes::RobotState;
using DataTypes::Vector3;

namespace {

char const* const NOT_AVAILABLE = "PGLinear: Tried to get position but path is not available";
char const* const CIRCULAR_CLASS = "CommandCircular";
constexpr std::size_t MAX_MESSAGE = 1023;

// Text of a printf-style format, cut to MAX_MESSAGE characters.
template <typename... Args> std::string Format(char const* format, Args... args)
{
    char buffer[MAX_MESSAGE + 1];
    std::snprintf(buffer, sizeof(buffer), format, args...);
    return buffer;
}

// The text of a number in the stream's default notation.
template <typename T> std::string Number(T value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// The circle the circular command computed for its target.
std::shared_ptr<CircleParameters const> CircleOf(Command const& cmd)
{
    auto const* circular = dynamic_cast<CommandCircular const*>(&cmd);
    if (circular == nullptr) {
        throw std::invalid_argument("PGLinear: circular command without a circle");
    }
    return circular->m_Circle;
}

// A velocity of 0 (a missing attribute) or one that is not a number would
// plan profiles without a duration and sample NaN set-points.
void CheckVelocity(float v, int commandIndex)
{
    if (!std::isfinite(v) || v <= 0.0f) {
        throw std::invalid_argument(
            Format("PGLinear: invalid velocity %g of command %d, a motion needs a velocity greater than 0",
                   static_cast<double>(v), commandIndex + 1));
    }
}

} // namespace

PathGenerator_02Linear::PathGenerator_02Linear(float smoothDistCart, float smoothDistJoint, int lookAhead)
    : PathGenerator(lookAhead), m_SmoothDistCart(smoothDistCart), m_SmoothDistJoint(smoothDistJoint)
{
    auto const capacity = 2 * (static_cast<std::size_t>(m_LookAhead) + 1);
    for (PlannedPath& path : m_Paths) {
        path.elements.reserve(capacity);
        path.endTimes.reserve(capacity);
    }
    m_Retired.reserve(2 * capacity);
    m_Spent.reserve(1);
    m_BlendInputs.reserve(static_cast<std::size_t>(std::max(0, m_LookAhead)));
    // As many as commands can be held (m_Commands).
    auto const window = static_cast<std::size_t>(std::max(0, m_LookAhead)) + 1;
    m_MainInputs.resize(window);
    m_BlendReady = std::make_unique<std::atomic<int>[]>(window);
}

PathGenerator_02Linear::~PathGenerator_02Linear()
{
    WaitForComputationEnd();
}

void PathGenerator_02Linear::Init(bool optimize, int, bool quiet)
{
    m_Optimize = optimize;
    m_Quiet = quiet;
    if (!m_Quiet) {
        Log::instance().addInternal(Logging::INFO, "PGLinear: Optimize: %d LookAhead: %d", optimize ? 1 : 0,
                                    m_LookAhead);
    }
}

void PathGenerator_02Linear::InitVelAcc(float* jointVel, float* jointAcc, float* jointAccInc, double cartVel,
                                        double cartAcc, double cartAccInc, double oriVel, double oriAcc,
                                        double oriAccInc)
{
    MotionLimits limits;
    std::copy_n(jointVel, 9, limits.jointVel);
    std::copy_n(jointAcc, 9, limits.jointAcc);
    std::copy_n(jointAccInc, 9, limits.jointAccInc);
    limits.cartVel = static_cast<float>(cartVel);
    limits.cartAcc = static_cast<float>(cartAcc);
    limits.cartAccInc = static_cast<float>(cartAccInc);
    limits.oriVel = static_cast<float>(oriVel);
    limits.oriAcc = static_cast<float>(oriAcc);
    limits.oriAccInc = static_cast<float>(oriAccInc);
    {
        std::lock_guard<std::mutex> const lock(m_LimitsMutex);
        m_Limits = limits;
        ++m_LimitsVersion;
    }
    if (m_Quiet) {
        return;
    }
    auto const joints = [](char const* title, float const* values) {
        std::string line = title;
        for (int i = 0; i < 9; ++i) {
            line += ' ';
            line += Number(values[i]);
        }
        return line;
    };
    auto const triple = [](char const* title, double vel, double acc, double accInc) {
        return std::string(title) + " Vel: " + Number(vel) + "  Acc: " + Number(acc) + "  AccInc: " + Number(accInc);
    };
    Log::addInfo("");
    Log::addInfo("PGLinear - Motion base parameters:");
    Log::addInfo(joints("JointVel:   ", limits.jointVel));
    Log::addInfo(joints("JointAcc:   ", limits.jointAcc));
    Log::addInfo(joints("JointAccInc:", limits.jointAccInc));
    Log::addInfo(triple("Cart - ", cartVel, cartAcc, cartAccInc));
    Log::addInfo(triple("Ori  - ", oriVel, oriAcc, oriAccInc));
    Log::addInfo("");
}

void PathGenerator_02Linear::CheckSoftLimits(RobotState const& target, int commandIndex) const
{
    // A target from a variable or a position store is known only now.
    if (!m_Kinematic || m_Kinematic->skipLimitChecks) {
        return;
    }
    std::array<float, 9> joints{};
    std::copy_n(target.jointSetPoints, 9, joints.begin());
    Motion::SoftLimits limits{};
    m_Kinematic->GetMinMaxValues(limits);
    std::string const reason =
        Motion::SoftLimitViolation(joints, limits, m_Kinematic->jointCount, m_Kinematic->externalAxisCount);
    if (!reason.empty()) {
        throw std::invalid_argument(Format("PGLinear: command %d: %s", commandIndex + 1, reason.c_str()));
    }
}

void PathGenerator_02Linear::SetFirstCmd(std::shared_ptr<Command> cmd, RobotState* state, int index, int successor)
{
    ClaimWindow();
    if (!m_Kinematic) {
        throw std::logic_error("PGLinear: no kinematic model installed");
    }
    SetPathUnavailable();
    m_WindowAhead = false;
    m_StartAtPathEnd = false;
    m_Building = m_Active;
    DefineWindow(std::move(cmd), index, successor);
    m_ElementIndex = 0;
    m_StartState = *state;

    Kinematic::JointArray joints;
    std::copy_n(state->jointSetPoints, 9, joints.begin());
    m_Kinematic->SetJoints(joints, false);
}

void PathGenerator_02Linear::DefineWindow(std::shared_ptr<Command> cmd, int index, int successor)
{
    m_TypeChanged = false;
    PlannedPath& path = Building();
    path.type = cmd->m_Type;
    m_Commands[0] = std::move(cmd);
    m_CommandIndices[0] = index;
    m_SuccessorIndices[0] = successor;
    m_CommandCount = 1;
    // The old elements go to the computation thread to be released there;
    // the moved-from pointers own nothing.
    for (auto& element : path.elements) {
        m_Retired.push_back(std::move(element));
    }
    path.elements.clear();
    path.endTimes.clear();
    path.endKnown = false;
    if (m_Debug) {
        Log::instance().addInternal(Logging::DEBUG, "PGLinear::FirstCmd set: %d", path.type);
    }
}

int PathGenerator_02Linear::NextWindowCommand() const
{
    PlannedPath const& path = Active();
    if (!m_PathAvailable || !path.endKnown || path.elements.empty()) {
        return -1;
    }
    return path.elements.back()->m_NextIndex;
}

bool PathGenerator_02Linear::SetNextWindowFirstCmd(std::shared_ptr<Command> cmd, int index, int successor)
{
    if (m_Computing || !m_PathAvailable || !Active().endKnown || !m_Kinematic) {
        return false;
    }
    m_WindowAhead = true;
    // The computation takes the start from the sampled path's end.
    m_StartAtPathEnd = true;
    m_Building = 1 - m_Active;
    DefineWindow(std::move(cmd), index, successor);
    return true;
}

bool PathGenerator_02Linear::AdoptNextWindow(float const* joints)
{
    PlannedPath const& next = m_Paths[static_cast<std::size_t>(m_Building)];
    if (m_Building == m_Active || next.elements.empty() || next.limitsVersion != m_LimitsVersion.load()) {
        return false;
    }
    // Planned from where the sampled path ends: the robot must stand there.
    for (std::size_t j = 0; j < next.startJoints.size(); ++j) {
        if (!(std::fabs(next.startJoints[j] - joints[j]) <= NEXT_WINDOW_JOINT_TOLERANCE)) {
            return false;
        }
    }
    m_Active = m_Building;
    m_ElementIndex = 0;
    return true;
}

Kinematic::RobotKinematic* PathGenerator_02Linear::SamplingKinematic() const
{
    Kinematic::RobotKinematic* const own = Active().kinematic.get();
    return own != nullptr ? own : m_Kinematic.get();
}

void PathGenerator_02Linear::SetNextCmd(std::shared_ptr<Command> cmd, int index, int successor)
{
    ClaimWindow();
    if (cmd->m_Type != Building().type) {
        m_TypeChanged = true;
        return;
    }
    if (m_TypeChanged) {
        return;
    }
    if (m_CommandCount >= m_LookAhead) {
        Log::addError("PGLinear::Could not set Position, look-ahead is limited");
        return;
    }
    auto const slot = static_cast<std::size_t>(m_CommandCount);
    m_Commands[slot] = std::move(cmd);
    m_CommandIndices[slot] = index;
    m_SuccessorIndices[slot] = successor;
    ++m_CommandCount;
    if (m_Debug) {
        Log::instance().addInternal(Logging::DEBUG, "PGLinear::NextCmd set: %d", Building().type);
    }
}

void PathGenerator_02Linear::ReserveSetPointResolution(MotionLimits& limits, float const* largest, double cycleMs)
{
    if (!(cycleMs > 0.0)) {
        return;
    }
    double const cycle = cycleMs / 1000.0;
    for (int j = 0; j < 9; ++j) {
        float const m = std::isfinite(largest[j]) ? std::fabs(largest[j]) : std::numeric_limits<float>::max();
        double const spacing = static_cast<double>(std::nextafter(m, std::numeric_limits<float>::infinity()) - m);
        double const acc = limits.jointAcc[j];
        limits.jointAcc[j] = static_cast<float>(std::max(acc / 2.0, acc - 2.0 * spacing / (cycle * cycle)));
        double const jerkSpan = JERK_SPAN_CYCLES * cycle;
        double const jerk = limits.jointAccInc[j];
        limits.jointAccInc[j] =
            static_cast<float>(std::max(jerk / 2.0, jerk - 4.0 * spacing / (jerkSpan * jerkSpan * jerkSpan)));
    }
}

MotionLimits PathGenerator_02Linear::GetLimits() const
{
    std::lock_guard<std::mutex> const lock(m_LimitsMutex);
    return m_Limits;
}

void PathGenerator_02Linear::DeleteElements()
{
    std::unique_lock<std::recursive_mutex> lock(m_Mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        Log::addError("PGLinear: Requested to delete elements but elements are locked by a different thread. This "
                      "should never happen.");
        lock.lock();
    }
    Building().elements.clear();
    Building().endTimes.clear();
}

bool PathGenerator_02Linear::ComputePath()
{
    std::lock_guard<std::recursive_mutex> const lock(m_Mutex);
    PlannedPath& path = Building();
    std::vector<std::shared_ptr<PathElement>>& elements = path.elements;
    std::vector<double>& endTimes = path.endTimes;
    if (m_Debug) {
        Log::instance().addInternal(Logging::DEBUG, "PGLinear::ComputePathCart() - starting with %d setPoints, %d elements",
                                    m_CommandCount, static_cast<int>(elements.size()));
    }
    m_Pool.Keep(m_Retired);
    DeleteElements();
    path.endKnown = false;
    MotionLimits limits;
    {
        std::lock_guard<std::mutex> const guard(m_LimitsMutex);
        limits = m_Limits;
        path.limitsVersion = m_LimitsVersion.load();
    }
    if (m_StartAtPathEnd) {
        // Planned ahead: the window starts where the sampled path ends, at
        // rest, with the joints its sampling reaches there.
        m_StartState = m_Paths[static_cast<std::size_t>(1 - m_Building)].end;
        Kinematic::JointArray joints;
        std::copy_n(m_StartState.jointSetPoints, 9, joints.begin());
        m_Kinematic->SetJoints(joints, false);
    }

    int const slots = static_cast<int>(m_Commands.size());
    if (m_CommandCount > slots) {
        Log::instance().addInternal(Logging::ERROR,
                                    "PathGen Error in ComputePath(): nrOfSetPoints > setPoints.size(): %d > %d",
                                    m_CommandCount, slots);
        return false;
    }

    bool const jointPath = Building().type == Command::JOINT;

    // The targets and motion parameters of the window's commands.
    std::vector<WindowMove> moves;
    moves.reserve(static_cast<std::size_t>(m_CommandCount));
    for (int i = 0; i < m_CommandCount; ++i) {
        if (m_AbortRequest) {
            break;
        }
        auto const slot = static_cast<std::size_t>(i);
        Command& cmd = *m_Commands[slot];
        // Filled in place (a robot state is large); the room is reserved, so
        // the reference stays valid.
        WindowMove& move = moves.emplace_back();
        move.start = slot > 0 ? &moves[slot - 1].target : &m_StartState;
        RobotState start = *move.start;
        float velocity = 0.0f;
        float velPercent = 0.0f;
        float acceleration = 0.0f;
        float smooth = 0.0f;
        RecordTargetSources(i);
        cmd.GetTargetPosition(&start, &move.target, velocity, velPercent, acceleration, smooth);
        CheckVelocity(jointPath ? velPercent : velocity, m_CommandIndices[slot]);
        if (jointPath) {
            CheckSoftLimits(move.target, m_CommandIndices[slot]);
        }
        move.accFactor = acceleration / 100.0f;
        move.v = jointPath ? velPercent / 100.0f : velocity;
        // A negative smoothing (from a source that does not check it) would
        // cut the corner backwards: it is no blend at all.
        move.b = PathElementMainBase::ClampCut((jointPath ? m_SmoothDistJoint : m_SmoothDistCart) * smooth / 100.0f,
                                               std::numeric_limits<float>::infinity());
        if (!jointPath && cmd.m_Name == CIRCULAR_CLASS) {
            move.circle = CircleOf(cmd);
        }
    }

    // The window ends at the first corner that cannot be blended: the robot
    // stops exactly there and the next window starts from it.
    int n = static_cast<int>(moves.size());
    for (int i = 0; i + 1 < n; ++i) {
        if (!Blendable(moves[static_cast<std::size_t>(i)], moves[static_cast<std::size_t>(i) + 1], jointPath)) {
            n = i + 1;
            break;
        }
    }

    if (jointPath) {
        // A joint path runs straight between its targets; a blend leaves
        // them by at most its smoothing distance.
        float largest[9] = {};
        float smoothing = 0.0f;
        for (int j = 0; j < 9; ++j) {
            largest[j] = std::fabs(m_StartState.jointSetPoints[j]);
        }
        for (WindowMove const& move : moves) {
            smoothing = std::max(smoothing, move.b);
            for (int j = 0; j < 9; ++j) {
                largest[j] = std::max(largest[j], std::fabs(move.target.jointSetPoints[j]));
            }
        }
        for (float& m : largest) {
            m += smoothing;
        }
        ReserveSetPointResolution(limits, largest, m_SampleCycleMs.load());
    }

    std::vector<PathElementMainBase*> mains;
    std::vector<PathElementSplineBase*> blends;
    // With a pool the elements are built on its lanes (BuildOnLanes).
    bool const pooled = m_PlanningPool != nullptr && m_PlanningPool->Lanes() > 1;
    auto const build = [&](int n) {
        // Elements of a first try were never published: they are rebuilt.
        m_Pool.Keep(elements);
        mains.clear();
        blends.clear();
        RobotState elementStart = m_StartState;
        RobotState cutEnd = m_StartState;
        RobotState blendStart;
        // The programmed point between the last move and this one (a robot
        // state is large: not copied).
        RobotState const* corner = nullptr;
        float bPrev = 0.0f;
        float vPrev = 0.0f;
        float accPrev = 1.0f;
        std::shared_ptr<PathElementMainBase> previousMain;
        bool previousIsArc = false;
        std::shared_ptr<CircleParameters const> previousCircle;

        for (int i = 0; i < n; ++i) {
            auto const slot = static_cast<std::size_t>(i);
            WindowMove const& move = moves[slot];
            int const commandIndex = m_CommandIndices[slot];
            int const successor = m_SuccessorIndices[slot];
            float const v = move.v;
            float const b = move.cut;

            auto const configure = [&](PathElement& element) { Configure(element, limits, m_Debug); };

            std::shared_ptr<PathElementSplineBase> blend;
            if (i > 0) {
                if (jointPath) {
                    blend = m_Pool.Make<PathElementSpline6>(commandIndex, successor);
                } else {
                    blend = m_Pool.Make<PathElementSpline>(commandIndex, successor);
                }
                configure(*blend);
                elements.push_back(blend);
                blends.push_back(blend.get());
            }

            std::shared_ptr<PathElementMainBase> main;
            bool const isArc = move.circle != nullptr;
            if (jointPath) {
                main = m_Pool.Make<PathElementJointSet>(commandIndex, successor);
            } else if (isArc) {
                main = std::make_shared<PathElementCircular>(commandIndex, successor, move.circle);
            } else {
                main = m_Pool.Make<PathElementLine>(commandIndex, successor);
            }
            configure(*main);

            // Continuing through a corner the element keeps its speed there; the
            // corner is cut by the blend distance of the command before it.
            bool const first = i == 0;
            bool const last = i == n - 1;
            main->Init(move.target, v, first ? 0.0f : v, last ? 0.0f : v, move.accFactor, 0.0f, 0.0f);
            main->PrepareGeometry(elementStart, first ? 0.0f : bPrev, last ? 0.0f : b, cutEnd);
            elements.push_back(main);
            mains.push_back(main.get());

            if (blend) {
                BlendInputs inputs;
                inputs.blend = blend.get();
                inputs.start = &blendStart;
                inputs.corner = corner;
                inputs.end = &elementStart;
                inputs.v = v;
                inputs.vPrev = vPrev;
                inputs.accFactor = std::min(accPrev, move.accFactor);
                inputs.besideArc = !jointPath && (isArc || previousIsArc);
                inputs.before = previousMain.get();
                inputs.after = main.get();
                inputs.circleBefore = previousCircle.get();
                inputs.circleAfter = move.circle.get();
                MakeBlend(inputs);
                if (inputs.failure) {
                    std::rethrow_exception(inputs.failure);
                }
            }

            if (n != 1) {
                blendStart = cutEnd;
                corner = &move.target;
                elementStart = move.target;
                bPrev = b;
                vPrev = v;
                accPrev = move.accFactor;
            }
            previousMain = std::move(main);
            previousIsArc = isArc;
            previousCircle = move.circle;
        }
    };
    auto const buildWindow = [&](int n) {
        ChooseCuts(moves, n, jointPath);
        if (pooled) {
            BuildOnLanes(n, moves, limits, jointPath, elements, mains, blends);
        } else {
            build(n);
        }
    };
    buildWindow(n);

    // Each corner is passed at two junction speeds, where its blend starts
    // and where it ends: at most what the turn of the blend allows (and, on
    // Cartesian paths, what keeps the joints within their limits through
    // it), and what the elements can reach from the junctions beside them
    // within their lengths; the window starts and ends at rest. A corner
    // that cannot be passed at any speed is an exact stop.
    std::vector<double> caps;
    Junctions junctions;
    auto const plan = [&] {
        // The speeds, unless a corner cannot be passed: the window then ends
        // there (n).
        auto speeds = [&] {
            PlanSpeeds(mains, blends, caps, junctions);
            for (std::size_t k = 0; k < blends.size(); ++k) {
                if (!(std::min(junctions.in[k], junctions.out[k]) >= MIN_JUNCTION_SPEED)) {
                    n = static_cast<int>(k) + 1;
                    return false;
                }
            }
            PlanBlends(blends, junctions);
            return true;
        };
        // Each shorter window is planned anew: its new end may lower the
        // speeds of the corners before it.
        for (;;) {
            caps.assign(blends.size(), std::numeric_limits<double>::infinity());
            bool const planned =
                jointPath ? speeds() : KeepJointLimits(mains, blends, limits, caps, junctions, SpeedPlan(speeds));
            if (planned) {
                return;
            }
            buildWindow(n);
        }
    };
    plan();
    // Smoothing must never cost time: where the moves beside a corner would
    // take longer blended than each from rest to rest, the window ends with
    // an exact stop there.
    int const slower = FirstCornerSlowerThanStops(moves, mains, blends, limits, jointPath);
    if (slower >= 0) {
        n = slower + 1;
        buildWindow(n);
        plan();
    }
    double t = 0.0;
    for (auto const& element : elements) {
        t += static_cast<double>(element->GetDuration());
        endTimes.push_back(t);
    }
    FinishPath(path);
    if (m_Debug) {
        std::vector<float> reached;
        for (auto const& element : elements) {
            reached.push_back(element->GetVel());
        }
        LogPath(reached);
    }
    // Empty only when an abort request came before the first command.
    return !elements.empty();
}

void PathGenerator_02Linear::Renew(Renewal const& renewal, MotionLimits const& limits, bool debug) noexcept
{
    PathElement* element = renewal.element;
    int const index = renewal.commandIndex;
    int const successor = renewal.successor;
    switch (renewal.kind) {
    case Renewal::LINE:
        element = PathElementPool::Renew(static_cast<PathElementLine&>(*element), index, successor);
        break;
    case Renewal::JOINT_MOVE:
        element = PathElementPool::Renew(static_cast<PathElementJointSet&>(*element), index, successor);
        break;
    case Renewal::BLEND:
        element = PathElementPool::Renew(static_cast<PathElementSpline&>(*element), index, successor);
        break;
    case Renewal::JOINT_BLEND:
        element = PathElementPool::Renew(static_cast<PathElementSpline6&>(*element), index, successor);
        break;
    case Renewal::FRESH:
        break;
    }
    Configure(*element, limits, debug);
}

void PathGenerator_02Linear::Configure(PathElement& element, MotionLimits const& limits, bool debug)
{
    element.SetMotionParameter(limits.jointVel, limits.jointAcc, limits.jointAccInc, limits.cartVel, limits.cartAcc,
                               limits.cartAccInc, limits.oriVel, limits.oriAcc, limits.oriAccInc);
    element.SetDebugFlag(debug);
}

void PathGenerator_02Linear::MakeBlend(BlendInputs& inputs) noexcept
{
    inputs.failure = nullptr;
    try {
        if (inputs.besideArc) {
            // Next to an arc the programmed point is no useful control
            // point: the blend follows the direction and the curvature of
            // both elements, its inner points half the chord along them.
            auto& spline = static_cast<PathElementSpline&>(*inputs.blend);
            double const reach = (inputs.end->tcp.GetTranslation() - inputs.start->tcp.GetTranslation()).Length() / 2.0;
            spline.InitBlend(
                PathElementSpline::EndBeside(*inputs.before, inputs.circleBefore, *inputs.start, true, reach),
                PathElementSpline::EndBeside(*inputs.after, inputs.circleAfter, *inputs.end, false, reach), inputs.v,
                inputs.vPrev, inputs.v, inputs.accFactor);
        } else {
            inputs.blend->InitSpline(*inputs.start, *inputs.corner, *inputs.end, inputs.v, inputs.vPrev, inputs.v,
                                     inputs.accFactor, 0.0f, 0.0f);
        }
    } catch (...) {
        inputs.failure = std::current_exception();
    }
}

void PathGenerator_02Linear::BuildOnLanes(int n, std::vector<WindowMove> const& moves, MotionLimits const& limits,
                                          bool jointPath, std::vector<std::shared_ptr<PathElement>>& elements,
                                          std::vector<PathElementMainBase*>& mains,
                                          std::vector<PathElementSplineBase*>& blends)
{
    // Elements of a first try were never published: they are rebuilt.
    m_Pool.Keep(elements);
    mains.clear();
    blends.clear();
    // Take every element first (the pool is this thread's); a failure to
    // take one comes after those of the elements before it.
    std::exception_ptr notTaken;
    try {
        for (int i = 0; i < n; ++i) {
            auto const slot = static_cast<std::size_t>(i);
            WindowMove const& move = moves[slot];
            int const commandIndex = m_CommandIndices[slot];
            int const successor = m_SuccessorIndices[slot];
            if (i > 0) {
                bool kept = false;
                std::shared_ptr<PathElementSplineBase> blend;
                if (jointPath) {
                    blend = m_Pool.Take<PathElementSpline6>(kept, commandIndex, successor);
                } else {
                    blend = m_Pool.Take<PathElementSpline>(kept, commandIndex, successor);
                }
                BlendInputs inputs;
                inputs.blend = blend.get();
                inputs.renew = {blend.get(),
                                kept ? (jointPath ? Renewal::JOINT_BLEND : Renewal::BLEND) : Renewal::FRESH,
                                commandIndex, successor};
                if (slot - 1 < m_BlendInputs.size()) {
                    m_BlendInputs[slot - 1] = inputs;
                } else {
                    m_BlendInputs.push_back(inputs);
                }
                elements.push_back(std::move(blend));
                blends.push_back(inputs.blend);
            }
            bool kept = false;
            std::shared_ptr<PathElementMainBase> main;
            Renewal::Kind kind = Renewal::FRESH;
            if (jointPath) {
                main = m_Pool.Take<PathElementJointSet>(kept, commandIndex, successor);
                kind = Renewal::JOINT_MOVE;
            } else if (move.circle) {
                main = std::make_shared<PathElementCircular>(commandIndex, successor, move.circle);
            } else {
                main = m_Pool.Take<PathElementLine>(kept, commandIndex, successor);
                kind = Renewal::LINE;
            }
            MainInputs& inputs = m_MainInputs[slot];
            inputs.main = main.get();
            inputs.renew = {main.get(), kept ? kind : Renewal::FRESH, commandIndex, successor};
            elements.push_back(std::move(main));
            mains.push_back(inputs.main);
        }
    } catch (...) {
        notTaken = std::current_exception();
    }

    // Main element i and the blend before it (i > 0), whose inputs lie
    // beside it.
    std::size_t const count = mains.size();
    for (std::size_t i = 0; i < count; ++i) {
        WindowMove const& move = moves[i];
        MainInputs& main = m_MainInputs[i];
        // Continuing through a corner the element keeps its speed there;
        // the corner is cut by the blend distance of the command before it.
        main.first = i == 0;
        main.last = static_cast<int>(i) == n - 1;
        main.cutStart = main.first ? 0.0f : moves[i - 1].cut;
        main.cutEnd = main.last ? 0.0f : move.cut;
        if (i == 0) {
            continue;
        }
        WindowMove const& moveBefore = moves[i - 1];
        MainInputs const& mainBefore = m_MainInputs[i - 1];
        BlendInputs& blend = m_BlendInputs[i - 1];
        blend.start = &mainBefore.end;
        blend.corner = &moveBefore.target;
        blend.end = &main.start;
        blend.v = move.v;
        blend.vPrev = moveBefore.v;
        blend.accFactor = std::min(moveBefore.accFactor, move.accFactor);
        blend.besideArc = !jointPath && (move.circle != nullptr || moveBefore.circle != nullptr);
        blend.before = mainBefore.main;
        blend.after = main.main;
        blend.circleBefore = moveBefore.circle.get();
        blend.circleAfter = move.circle.get();
        blend.made = false;
        blend.failure = nullptr;
        m_BlendReady[i - 1].store(0, std::memory_order_relaxed);
    }
    // A blend taken without the element after it.
    std::size_t const blendCount = count > 0 ? count - 1 : 0;
    auto const renewUnmade = [&] {
        for (std::size_t k = 0; k < blends.size(); ++k) {
            if (k >= blendCount || !m_BlendInputs[k].made) {
                // Left as alone: built and configured, not made.
                Renew(m_BlendInputs[k].renew, limits, m_Debug);
            }
        }
    };

    auto task = [&](int index, int) {
        auto const i = static_cast<std::size_t>(index);
        MainInputs& inputs = m_MainInputs[i];
        WindowMove const& move = moves[i];
        inputs.failure = nullptr;
        try {
            Renew(inputs.renew, limits, m_Debug);
            float const v = move.v;
            inputs.main->Init(move.target, v, inputs.first ? 0.0f : v, inputs.last ? 0.0f : v, move.accFactor, 0.0f,
                              0.0f);
            inputs.start = *move.start;
            inputs.end = m_StartState;
            inputs.main->PrepareGeometry(inputs.start, inputs.cutStart, inputs.cutEnd, inputs.end);
        } catch (...) {
            inputs.failure = std::current_exception();
            return;
        }
        // The blends beside it, where the element on their other side is
        // built already (the counts publish its cut ends to this lane).
        for (std::size_t k = i > 0 ? i - 1 : 0; k <= i && k < blendCount; ++k) {
            if (m_BlendReady[k].fetch_add(1, std::memory_order_acq_rel) == 1) {
                BlendInputs& blend = m_BlendInputs[k];
                Renew(blend.renew, limits, m_Debug);
                MakeBlend(blend);
                blend.made = true;
            }
        }
    };
    m_PlanningPool->Run(static_cast<int>(count), task);

    // In path order, as alone: main element i, then the blend before it.
    for (std::size_t i = 0; i < count; ++i) {
        std::exception_ptr failure = m_MainInputs[i].failure;
        if (!failure && i > 0) {
            failure = m_BlendInputs[i - 1].failure;
        }
        if (failure) {
            renewUnmade();
            std::rethrow_exception(failure);
        }
    }
    if (notTaken) {
        renewUnmade();
        std::rethrow_exception(notTaken);
    }
}

void PathGenerator_02Linear::FinishPath(PlannedPath& path)
{
    std::copy_n(m_StartState.jointSetPoints, 9, path.startJoints.begin());
    Kinematic::JointArray start;
    std::copy_n(m_StartState.jointSetPoints, 9, start.begin());
    if (path.elements.empty()) {
        return;
    }
    // The end at rest, converted as sampling converts it: a Cartesian pose
    // from the joints the walk found there.
    RobotState& end = path.end;
    end = m_StartState;
    PathElement const& last = *path.elements.back();
    try {
        last.GetPosition(last.GetDuration(), end);
        Kinematic::JointArray joints;
        std::copy_n(end.jointSetPoints, 9, joints.begin());
        if (path.type == Command::CARTESIAN) {
            m_Kinematic->SetJoints(m_MainEnds.empty() ? start : m_MainEnds.back(), false);
            m_Kinematic->SetPositionOnPath(end.tcp, joints);
            m_Kinematic->GetJoints(joints);
            std::copy_n(joints.begin(), 9, end.jointSetPoints);
        } else {
            m_Kinematic->SetJoints(joints, false);
            m_Kinematic->GetPosition(end);
        }
        end.UpdateABC();
        path.endKnown = std::all_of(end.jointSetPoints, end.jointSetPoints + 9, [](float v) { return std::isfinite(v); });
    } catch (...) {
        // No window is planned ahead of this path; the next one is planned
        // where it starts.
        path.endKnown = false;
    }
    // Sampling starts from the window's start joints, on a clone of its own.
    m_Kinematic->SetJoints(start, false);
    path.kinematic = m_Kinematic->clone();
}

double PathGenerator_02Linear::RestToRestAtLeastMs(double distance, double vel, double acc, double jerk)
{
    if (!(distance >= 0.0) || !(vel > 0.0) || !(acc > 0.0) || !(jerk > 0.0)) {
        return 0.0;
    }
    double const seconds =
        std::max({distance / vel, 2.0 * std::sqrt(distance / acc), std::cbrt(32.0 * distance / jerk)});
    return std::isfinite(seconds) ? 1000.0 * seconds : 0.0;
}

double PathGenerator_02Linear::RestToRestMs(WindowMove const& move, int slot, bool jointPath,
                                            MotionLimits const& limits, bool forJoints)
{
    int const commandIndex = m_CommandIndices[static_cast<std::size_t>(slot)];
    int const successor = m_SuccessorIndices[static_cast<std::size_t>(slot)];
    std::shared_ptr<PathElementMainBase> main;
    if (jointPath) {
        main = m_Pool.Make<PathElementJointSet>(commandIndex, successor);
    } else if (move.circle) {
        main = std::make_shared<PathElementCircular>(commandIndex, successor, move.circle);
    } else {
        main = m_Pool.Make<PathElementLine>(commandIndex, successor);
    }
    // A trial: it logs nothing.
    Configure(*main, limits, false);
    main->Init(move.target, move.v, 0.0f, 0.0f, move.accFactor, 0.0f, 0.0f);
    RobotState start = *move.start;
    RobotState end;
    main->PrepareGeometry(start, 0.0f, 0.0f, end);
    main->PrepareAcceleration();
    if (forJoints && !jointPath) {
        LimitRestToRestForJoints(*main, slot, limits);
    }
    double const duration = static_cast<double>(main->GetDuration());
    // Back to the pool for the next move's plan.
    m_Spent.push_back(std::move(main));
    m_Pool.Keep(m_Spent);
    return duration;
}

int PathGenerator_02Linear::FirstCornerSlowerThanStops(std::vector<WindowMove> const& moves,
                                                       std::vector<PathElementMainBase*> const& mains,
                                                       std::vector<PathElementSplineBase*> const& blends,
                                                       MotionLimits const& limits, bool jointPath)
{
    // Each move from rest to rest, planned when first needed: first within
    // its own limits only, then (Cartesian moves) slowed for the joints as
    // well, which takes a walk through the kinematic and is done only where
    // the first plan does not already show the blend to be faster.
    std::size_t const count = mains.size();
    std::vector<double> alone(2 * count, -1.0);
    auto const restToRest = [&](std::size_t i, bool forJoints) {
        double& ms = alone[2 * i + (forJoints ? 1 : 0)];
        if (ms < 0.0) {
            try {
                ms = RestToRestMs(moves[i], static_cast<int>(i), jointPath, limits, forJoints);
            } catch (...) {
                // A move that cannot be planned alone is no faster alone.
                ms = std::numeric_limits<double>::infinity();
            }
        }
        return ms;
    };
    // Without a plan: each joint's way within its limits (joint moves), or
    // the tool's way along the chord of a Cartesian move (no longer than
    // its path) within the tool's limits; 0 for a Cartesian move whose
    // path the tool's limits need not govern.
    auto const restToRestAtLeast = [&](std::size_t i) {
        WindowMove const& move = moves[i];
        if (jointPath) {
            double longest = 0.0;
            for (int j = 0; j < 9; ++j) {
                double const way = std::fabs(static_cast<double>(move.target.jointSetPoints[j]) -
                                             static_cast<double>(move.start->jointSetPoints[j]));
                if (way >= PathElementMainBase::MIN_DISTANCE) {
                    longest = std::max(longest,
                                       RestToRestAtLeastMs(way, limits.jointVel[j] * move.v,
                                                           limits.jointAcc[j] * move.accFactor, limits.jointAccInc[j]));
                }
            }
            return REST_BOUND_SHARE * longest;
        }
        double const chord = (move.target.tcp.GetTranslation() - move.start->tcp.GetTranslation()).Length();
        if (!(chord >= PathElementMainBase::MIN_DISTANCE)) {
            return 0.0;
        }
        return REST_BOUND_SHARE *
            RestToRestAtLeastMs(chord, move.v, limits.cartAcc * move.accFactor, limits.cartAccInc * move.accFactor);
    };
    auto const duration = [](PathElement const* element) { return static_cast<double>(element->GetDuration()); };
    for (std::size_t k = 0; k < blends.size(); ++k) {
        // The two moves beside the corner with their blend, and half of the
        // blends at their other ends (which they share with their other
        // neighbours).
        double blended = duration(mains[k]) + duration(blends[k]) + duration(mains[k + 1]);
        if (k > 0) {
            blended += duration(blends[k - 1]) / 2.0;
        }
        if (k + 1 < blends.size()) {
            blended += duration(blends[k + 1]) / 2.0;
        }
        double const bound = blended / (1.0 + STOP_TIME_MARGIN);
        if (restToRestAtLeast(k) + restToRestAtLeast(k + 1) >= bound ||
            restToRest(k, false) + restToRest(k + 1, false) >= bound) {
            continue;
        }
        if (jointPath || restToRest(k, true) + restToRest(k + 1, true) < bound) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

void PathGenerator_02Linear::PlanSpeeds(std::vector<PathElementMainBase*> const& mains,
                                        std::vector<PathElementSplineBase*> const& blends,
                                        std::vector<double> const& caps, Junctions& junctions)
{
    // Planned from rest to rest, each main element gives its cruise rate
    // and the acceleration and jerk of its progress. Planned again (after
    // the joint limits lowered some caps), an element plans only where its
    // caps or its junction speeds changed: it would plan the same again.
    for (PathElementMainBase* main : mains) {
        if (!main->ShowsPlanFromRest()) {
            main->SetJunctionSpeeds(0.0, 0.0);
            main->PrepareAcceleration();
        }
    }
    // The highest speed a main element reaches at one end when the other
    // end runs at `from`.
    auto const reach = [](PathElementMainBase const* main, double from, bool forward) {
        return main->ReachableSpeed(from, forward, 1.0 - JUNCTION_DISTANCE_MARGIN);
    };
    std::size_t const count = blends.size();
    junctions.in.assign(count, 0.0);
    junctions.out.assign(count, 0.0);
    for (std::size_t k = 0; k < count; ++k) {
        double const cap = std::min(caps[k], static_cast<double>(blends[k]->GetSpeedLimit()));
        junctions.in[k] = std::min(cap, mains[k]->EndSpeedCap());
        junctions.out[k] = std::min(cap, mains[k + 1]->StartSpeedCap());
    }
    // Backward from the window's end, which stops, then forward from its
    // start, which starts at rest; a blend may change its speed within what
    // its turn leaves of the limits. Afterwards every element can change
    // from its start to its end speed within its length.
    double next = 0.0;
    for (std::size_t k = count; k-- > 0;) {
        junctions.out[k] = std::min(junctions.out[k], reach(mains[k + 1], next, false));
        junctions.in[k] = std::min(junctions.in[k], blends[k]->ReachableSpeed(junctions.out[k], junctions.in[k], false));
        next = junctions.in[k];
    }
    double previous = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        junctions.in[k] = std::min(junctions.in[k], reach(mains[k], previous, true));
        junctions.out[k] = std::min(junctions.out[k], blends[k]->ReachableSpeed(junctions.in[k], junctions.out[k], true));
        previous = junctions.out[k];
    }
    for (std::size_t i = 0; i < mains.size(); ++i) {
        double const start = i > 0 ? junctions.out[i - 1] : 0.0;
        double const end = i < count ? junctions.in[i] : 0.0;
        if (!mains[i]->IsPlannedBetween(start, end)) {
            mains[i]->SetJunctionSpeeds(start, end);
            mains[i]->PrepareAcceleration();
        }
    }
}

void PathGenerator_02Linear::PlanBlends(std::vector<PathElementSplineBase*> const& blends, Junctions const& junctions)
{
    for (std::size_t k = 0; k < blends.size(); ++k) {
        blends[k]->m_VelStart = static_cast<float>(junctions.in[k]);
        blends[k]->m_VelEnd = static_cast<float>(junctions.out[k]);
        blends[k]->PrepareAcceleration();
    }
}

void PathGenerator_02Linear::ChooseCuts(std::vector<WindowMove>& moves, int n, bool jointPath)
{
    auto const length = [](WindowMove const& move) {
        if (move.circle) {
            return std::fabs(move.circle->GetAngle()) * move.circle->GetRadius();
        }
        return static_cast<double>((move.target.tcp.GetTranslation() - move.start->tcp.GetTranslation()).Length());
    };
    auto const count = static_cast<std::size_t>(std::max(0, n));
    // What move i leaves the blend at one end: a third of its length, half
    // where its other end is at rest (the window's start or end).
    auto const room = [&](std::size_t i) { return length(moves[i]) / (i == 0 || i + 1 == count ? 2.0 : 3.0); };
    for (std::size_t i = 0; i < count; ++i) {
        WindowMove& move = moves[i];
        if (i + 1 == count) {
            move.cut = 0.0f;
        } else if (jointPath) {
            move.cut = move.b;
        } else {
            move.cut = static_cast<float>(std::min({static_cast<double>(move.b), room(i), room(i + 1)}));
        }
    }
}

bool PathGenerator_02Linear::Blendable(WindowMove const& a, WindowMove const& b, bool jointPath)
{
    double in[9] = {};
    double out[9] = {};
    int dimension = 3;
    double lengthIn = 0.0;
    double lengthOut = 0.0;
    if (jointPath) {
        dimension = 9;
        for (int i = 0; i < 9; ++i) {
            in[i] = static_cast<double>(a.target.jointSetPoints[i]) - a.start->jointSetPoints[i];
            out[i] = static_cast<double>(b.target.jointSetPoints[i]) - b.start->jointSetPoints[i];
        }
        lengthIn = std::sqrt(std::inner_product(in, in + 9, in, 0.0));
        lengthOut = std::sqrt(std::inner_product(out, out + 9, out, 0.0));
    } else {
        auto const direction = [](WindowMove const& move, bool atEnd, double* d) {
            if (move.circle) {
                Vector3 const tangent = move.circle->CalculateDirection(atEnd ? move.circle->GetAngle() : 0.0);
                d[0] = tangent.x;
                d[1] = tangent.y;
                d[2] = tangent.z;
                return std::fabs(move.circle->GetAngle()) * move.circle->GetRadius();
            }
            Vector3 const chord = move.target.tcp.GetTranslation() - move.start->tcp.GetTranslation();
            d[0] = chord.x;
            d[1] = chord.y;
            d[2] = chord.z;
            return static_cast<double>(chord.Length());
        };
        lengthIn = direction(a, true, in);
        lengthOut = direction(b, false, out);
    }
    if (lengthIn < MIN_BLEND_LENGTH || lengthOut < MIN_BLEND_LENGTH) {
        return false;
    }
    double const normIn = std::sqrt(std::inner_product(in, in + dimension, in, 0.0));
    double const normOut = std::sqrt(std::inner_product(out, out + dimension, out, 0.0));
    double const cosine = std::clamp(std::inner_product(in, in + dimension, out, 0.0) / (normIn * normOut), -1.0, 1.0);
    double const turn = std::acos(cosine) * 180.0 / 3.141592653589793;
    if (turn > MAX_BLEND_ANGLE_DEG) {
        return false;
    }
    // Without a blend distance the path would turn on the spot.
    return a.b > 0.0f || turn < STRAIGHT_ANGLE_DEG;
}

void PathGenerator_02Linear::LogPath(std::vector<float> const& reached) const
{
    std::string line = "Velocities reached:";
    for (float const v : reached) {
        line += ' ';
        line += Number(v);
    }
    Log::addDebug(line);
    for (std::size_t k = 0; k < Building().elements.size(); ++k) {
        Log::instance().addInternal(Logging::DEBUG, "Preparing %s Element %i: finished at t=%f",
                                    Building().elements[k]->GetType(), static_cast<int>(k),
                                    Building().endTimes[k]);
        Log::instance().addInternal(Logging::DEBUG, "                           %s", Building().elements[k]->ToString());
    }
    Log::addDebug("");
}

int PathGenerator_02Linear::GetJointPosition(std::int64_t tPrevUs, std::int64_t tNowUs, long cycleMs,
                                             RobotState const& current, double velLimit, float* joints,
                                             int& commandIndex, std::int64_t& consumedUs)
{
    // A path without elements exists only after an aborted computation.
    if (!m_PathAvailable || Active().elements.empty()) {
        Log::addError(NOT_AVAILABLE);
        throw std::runtime_error(NOT_AVAILABLE);
    }
    if (cycleMs > 0) {
        m_SampleCycleMs.store(static_cast<double>(cycleMs));
    }
    double const tPrev = static_cast<double>(tPrevUs) / 1000.0;
    double const tNow = static_cast<double>(tNowUs) / 1000.0;
    double const step = tNow - tPrev;
    double consumed = step;
    int const r = CalculatePosition(current, m_ElementIndex, tPrev, tNow, static_cast<double>(cycleMs), velLimit,
                                    joints, m_ElementIndex, consumed, MAX_RECURSIONS);
    // An unshortened step advances exactly by the time asked for, free of
    // the rounding of the millisecond conversion.
    consumedUs = consumed == step ? tNowUs - tPrevUs : static_cast<std::int64_t>(consumed * 1000.0);

    if (r == 0) {
        commandIndex = Active().elements[static_cast<std::size_t>(m_ElementIndex)]->m_CommandIndex;
        return -1;
    }
    PathElement const& last = *Active().elements.back();
    commandIndex = last.m_CommandIndex;
    if (m_Debug) {
        Log::instance().addInternal(Logging::DEBUG, "PGLinear: path finished, successor %d", last.m_NextIndex);
    }
    return last.m_NextIndex;
}

int PathGenerator_02Linear::CalculatePosition(RobotState const& current, int index, double tPrev, double tNow,
                                              double cycleMs, double velLimit, float* joints, int& elementIndex,
                                              double& consumedMs, int recursions) const
{
    std::string what;
    try {
        return SampleStep(current, index, tPrev, tNow, cycleMs, velLimit, joints, elementIndex, consumedMs,
                          recursions);
    } catch (std::exception const& e) {
        what = e.what();
    } catch (char const* text) {
        // The kinematic model may throw C strings.
        what = text != nullptr ? text : "";
    }
    std::string const message = recursions <= 0
                                    ? Format("PGLinear exception: '%s', PG watchdog was at %d", what.c_str(), recursions)
                                    : Format("PGLinear exception: '%s'", what.c_str());
    Log::addError(message);
    throw std::runtime_error(message);
}

int PathGenerator_02Linear::SampleStep(RobotState const& current, int index, double tPrev, double tNow,
                                       double cycleMs, double velLimit, float* joints, int& elementIndex,
                                       double& consumedMs, int recursions) const
{
    RobotState s;
    elementIndex = index;
    int const count = static_cast<int>(Active().elements.size());
    int active = -1;
    double start = 0.0;
    if (index >= 0 && index < count) {
        start = index > 0 ? Active().endTimes[static_cast<std::size_t>(index - 1)] : 0.0;
        for (int k = index; k < count; ++k) {
            if (Active().elements[static_cast<std::size_t>(k)]->IsTimeInRange(static_cast<float>(tNow - start))) {
                active = k;
                break;
            }
            start = Active().endTimes[static_cast<std::size_t>(k)];
            elementIndex = k + 1;
        }
    }

    if (active < 0) {
        // Past the end: the last element's end state.
        PathElement const& last = *Active().elements.back();
        last.GetPosition(last.GetDuration(), s);
        ConvertSample(s);
        std::copy_n(s.jointSetPoints, 9, joints);
        consumedMs = tNow - tPrev;
        return 1;
    }

    bool const result = Active().elements[static_cast<std::size_t>(active)]->GetPosition(static_cast<float>(tNow - start), s);
    ConvertSample(s);

    double const dt = tNow - tPrev;
    consumedMs = dt;
    if (dt == 0.0 || velLimit < 0.0) {
        std::copy_n(s.jointSetPoints, 9, joints);
        return result ? 1 : 0;
    }
    double const distance = (current.tcp.GetTranslation() - s.tcp.GetTranslation()).Length();
    double const speed = distance * 1000.0 / cycleMs;
    if (speed <= velLimit) {
        std::copy_n(s.jointSetPoints, 9, joints);
        return result ? 1 : 0;
    }
    if (recursions <= 0) {
        Log::instance().addInternal(Logging::WARN,
                                    "PathGen could not find position, recursion exceeded: VelMax = %f, VelActual = %f",
                                    velLimit, speed);
        std::copy_n(s.jointSetPoints, 9, joints);
        return result ? 1 : 0;
    }
    double const shortened = tPrev + dt * std::min(velLimit / speed, 0.99);
    return CalculatePosition(current, index, tPrev, shortened, cycleMs, velLimit, joints, elementIndex, consumedMs,
                             recursions - 1);
}

void PathGenerator_02Linear::ConvertSample(RobotState& state) const
{
    TransformPosition(static_cast<Command::CommandType>(Active().type), state);
    for (int j = 0; j < 9; ++j) {
        if (!std::isfinite(state.jointSetPoints[j])) {
            throw std::runtime_error(Format("joint set-point %d is not a finite number", j + 1));
        }
    }
}

void PathGenerator_02Linear::TransformPosition(Command::CommandType type, RobotState& state) const
{
    Kinematic::RobotKinematic* const kinematic = SamplingKinematic();
    if (kinematic == nullptr) {
        throw std::runtime_error("PGLinear: no kinematic model installed");
    }
    Kinematic::JointArray joints;
    std::copy_n(state.jointSetPoints, 9, joints.begin());
    if (type == Command::CARTESIAN) {
        kinematic->SetPositionOnPath(state.tcp, joints);
        kinematic->GetJoints(joints);
        std::copy_n(joints.begin(), 9, state.jointSetPoints);
    } else {
        kinematic->SetJoints(joints, false);
        kinematic->GetPosition(state);
        state.UpdateABC();
    }
}

} // namespace Corvane::Programs
