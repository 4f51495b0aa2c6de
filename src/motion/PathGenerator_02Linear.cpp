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
        Log::instance().addInternal(Logging::INFO, "Path planning: optimize %s, look-ahead %d moves",
                                    optimize ? "on" : "off", m_LookAhead);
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
    Log::addInfo("Path planning limits (per second, per second squared and cubed):");
    Log::addInfo(joints("JointVel:   ", limits.jointVel));
    Log::addInfo(joints("JointAcc:   ", limits.jointAcc));
    Log::addInfo(joints("JointAccInc:", limits.jointAccInc));
    Log::addInfo(triple("Cart - ", cartVel, cartAcc, cartAccInc));
    Log::addInfo(triple("Ori  - ", oriVel, oriAcc, oriAccInc));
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

    // A joint path runs straight between its targets; a blend leaves them
    // by at most its cut. The joints' limits keep room for the resolution of
    // the set-points the window's first n moves reach, and for nothing
    // beyond them: a move is planned alike whether the window ends after it
    // with an exact stop or was never blended.
    MotionLimits const programmed = limits;
    auto const reserveResolution = [&](int n) {
        if (!jointPath) {
            return;
        }
        limits = programmed;
        float largest[9] = {};
        float smoothing = 0.0f;
        for (int j = 0; j < 9; ++j) {
            largest[j] = std::fabs(m_StartState.jointSetPoints[j]);
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            WindowMove const& move = moves[i];
            smoothing = std::max(smoothing, move.cut);
            for (int j = 0; j < 9; ++j) {
                largest[j] = std::max(largest[j], std::fabs(move.target.jointSetPoints[j]));
            }
        }
        for (float& m : largest) {
            m += smoothing;
        }
        ReserveSetPointResolution(limits, largest, m_SampleCycleMs.load());
    };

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
                inputs.plain = moves[slot - 1].plainBlend;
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
        reserveResolution(n);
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
            WindowSpeedPlan::PlanSpeeds(mains, blends, caps, junctions);
            for (std::size_t k = 0; k < blends.size(); ++k) {
                if (!(std::min(junctions.in[k], junctions.out[k]) >= MIN_JUNCTION_SPEED)) {
                    n = static_cast<int>(k) + 1;
                    return false;
                }
            }
            WindowSpeedPlan::PlanBlends(blends, junctions);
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
    // A blend that may dip but whose planned speeds stay where the plain
    // curve passes as fast is made plain, and the window planned anew.
    auto const planPlainWhereDipsAreUnused = [&] {
        for (bool again = true; again;) {
            again = false;
            for (std::size_t k = 0; k < blends.size(); ++k) {
                if (blends[k]->DipUnused()) {
                    moves[k].plainBlend = true;
                    again = true;
                }
            }
            if (again) {
                buildWindow(n);
                plan();
            }
        }
    };
    plan();
    planPlainWhereDipsAreUnused();
    // Smoothing must never cost time: where the moves beside a corner would
    // take longer blended than each from rest to rest, the window ends with
    // an exact stop there. The shorter window is checked again: its new end
    // changes the speeds of the corners before it.
    for (int slower = FirstCornerSlowerThanStops(moves, mains, blends, programmed, jointPath); slower >= 0;
         slower = FirstCornerSlowerThanStops(moves, mains, blends, programmed, jointPath)) {
        n = slower + 1;
        buildWindow(n);
        plan();
        planPlainWhereDipsAreUnused();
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

} // namespace Corvane::Programs
