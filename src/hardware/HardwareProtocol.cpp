/*
 * Holds what the bus protocols share: operations that do nothing, counts of zero, and the queries
 * built on the module lists. The status queries first fill a ModuleView through TakeModuleView and
 * then read the modules' atomic fields from it, so one query keeps to one list of modules from
 * start to end. Robot, external, tool and platform axes, then digital I/O modules, form one
 * combined order, and GetAxis and GetModule turn an index in that order back into a module.
 * SetDIOModules and ReferenceReset are sequences made of the single-module operations.
 */
#include "hardware/HardwareProtocol.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/Log.h"
#include "hardware/CanModule.h"

namespace Corvane::Hardware {

namespace {

// How many combined-order entries a status array receives.
std::size_t StatusEntries(std::size_t count) { return std::min(count, HardwareProtocol::STATUS_COUNT); }

// f(axis) for axes [from, to) of the combined order: from the view, and
// through the protocol for axes past what the view holds.
template <typename F>
void WalkAxes(HardwareProtocol& protocol, ModuleView const& view, std::size_t from, std::size_t to, F&& f)
{
    // GetAxis builds a whole view of its own for each call, so only the axes past AXIS_CAPACITY go
    // that way; with fewer axes the second loop does not run.
    std::size_t i = from;
    for (; i < to && i < ModuleView::AXIS_CAPACITY; ++i) {
        f(view.Axis(i));
    }
    for (; i < to; ++i) {
        f(*protocol.GetAxis(static_cast<unsigned>(i)));
    }
}

} // namespace

HardwareProtocol::HardwareProtocol(std::shared_ptr<CANInterface> can, HardwareServices services)
    : m_Can(std::move(can)), m_Services(std::move(services))
{
    // CopyErrorShort clears this string but keeps its storage, so the room reserved here serves
    // every later call.
    m_CycleErrorText.reserve(ERROR_TEXT_ROOM);
    // The bus learns the operation state from the same place (CAN bridge).
    if (m_Can && m_Services.operationMode) {
        // Takes the source from the member, since the `services` parameter has been moved from by
        // now.
        m_Can->SetOperationModeSource(m_Services.operationMode);
    }
}

HardwareProtocol::~HardwareProtocol() = default;

std::shared_ptr<AxisModule> HardwareProtocol::GetExternalAxis(unsigned)
{
    // Throws instead of returning null. The count for this kind is 0, so a loop bounded by the
    // count does not get here; the tool and platform getters follow the same pattern.
    throw std::out_of_range("external axes are not supported");
}

std::shared_ptr<AxisModule> HardwareProtocol::GetToolAxis(unsigned)
{
    throw std::out_of_range("tool axes are not supported");
}

std::shared_ptr<AxisModule> HardwareProtocol::GetPlatformAxis(unsigned)
{
    throw std::out_of_range("platform axes are not supported");
}

int HardwareProtocol::GetExternalAxisCount() const { return 0; }
int HardwareProtocol::GetToolAxisCount() const { return 0; }
int HardwareProtocol::GetPlatformAxisCount() const { return 0; }
int HardwareProtocol::GetDigitalIOModuleCount() const { return 0; }

void HardwareProtocol::Init(std::string const&, std::string const&, std::string const&) {}
std::string HardwareProtocol::AddExternalJoint(ExternalAxis const&, int)
{
    return {}; // nothing to refuse: this protocol keeps no axes
}
void HardwareProtocol::AddTool(CanId, float, float, int) {}
void HardwareProtocol::AddPlatform(int) {}
std::string HardwareProtocol::AddDIOModule(CanId, int)
{
    return {}; // nothing to refuse: this protocol keeps no modules
}
void HardwareProtocol::RemoveExternalJoint(int) {}
void HardwareProtocol::RemoveTool(int) {}
void HardwareProtocol::RemoveDIOModule(int) {}

// Changes the module list to match `canIds`, in order, touching as little as possible. With
// modules 16, 32, 48 and ids 16, 64, the first stays, two are removed and 64 is added. Returns an
// empty string on success, otherwise the first refusal; removals and additions made before a
// refusal are not undone.
std::string HardwareProtocol::SetDIOModules(std::vector<int> const& canIds)
{
    std::size_t kept = 0;
    // The count is clamped at 0 before the cast, because a negative int would become a huge size_t
    // and the loop would run past the modules.
    while (kept < canIds.size() && kept < static_cast<std::size_t>(std::max(GetDigitalIOModuleCount(), 0))) {
        std::shared_ptr<DigitalIOModule> const module = GetDigitalIOModule(static_cast<unsigned>(kept));
        // The id belongs to the bus part, so a module without one (or a null pointer) cannot be
        // compared. The call then returns before anything has been removed or added.
        auto const* bus = dynamic_cast<CanModule const*>(module.get());
        if (bus == nullptr) {
            Log::instance().addInternal(Logging::ERROR,
                                        "Could not change digital IO modules via SetDIOModules(): message IDs are "
                                        "not supported by the hardware protocol");
            return "message IDs are not supported by the hardware protocol";
        }
        // Order matters: the first difference ends the kept run, even if the same id stands
        // further on in the list.
        if (bus->m_CanId.Id() != canIds[kept]) {
            break;
        }
        ++kept;
    }
    while (static_cast<std::size_t>(std::max(GetDigitalIOModuleCount(), 0)) > kept) {
        int const before = GetDigitalIOModuleCount();
        // Keeping the matching run relies on -1 taking modules from the end of the list.
        RemoveDIOModule(-1);
        if (GetDigitalIOModuleCount() >= before) {
            break; // the protocol removes nothing: do not loop for ever
        }
    }
    // Once the removals have brought the count down to `kept`, the first id added is the one right
    // after the kept run.
    for (std::size_t i = static_cast<std::size_t>(std::max(GetDigitalIOModuleCount(), 0)); i < canIds.size(); ++i) {
        std::string refusal = AddDIOModule(CanId(canIds[i]), -1);
        if (!refusal.empty()) {
            return refusal;
        }
    }
    return {};
}

void HardwareProtocol::Connect() {}
void HardwareProtocol::Disconnect() {}
void HardwareProtocol::GetError(std::string&, std::string&) {}

// Writes only the entries that have a module; the texts after them stay as the caller passed them,
// so reused strings also keep their storage.
void HardwareProtocol::GetErrors(std::array<std::string, STATUS_COUNT>& texts)
{
    ModuleView view;
    TakeModuleView(view);
    std::size_t const n = StatusEntries(view.ModuleCount());
    for (std::size_t j = 0; j < n; ++j) {
        view.Module(j).CopyErrorText(texts[j]);
    }
}

void HardwareProtocol::GetErrorCodes(ErrorCodes& codes)
{
    // An entry without a module reads as ModuleDead, since 0 would pass for a module without
    // error.
    codes.fill(JointErrorCode(JointErrorCode::ModuleDead));
    ModuleView view;
    TakeModuleView(view);
    std::size_t const n = StatusEntries(view.ModuleCount());
    for (std::size_t j = 0; j < n; ++j) {
        codes[j] = JointErrorCode(view.Module(j).m_ErrorCode.load());
    }
}

void HardwareProtocol::GetCurrents(std::array<int, STATUS_COUNT>& currents)
{
    currents.fill(0);
    ModuleView view;
    TakeModuleView(view);
    // Only axes are counted here, so entries past the last axis stay at the 0 filled in above.
    std::size_t const n = StatusEntries(view.AxisCount());
    for (std::size_t j = 0; j < n; ++j) {
        currents[j] = static_cast<int>(view.Axis(j).m_Current.load());
    }
}

void HardwareProtocol::GetTemperatures(std::array<float, STATUS_COUNT>& board, std::array<float, STATUS_COUNT>& motor)
{
    board.fill(0.0f);
    motor.fill(0.0f);
    ModuleView view;
    TakeModuleView(view);
    std::size_t const n = StatusEntries(view.AxisCount());
    for (std::size_t j = 0; j < n; ++j) {
        AxisModule const& axis = view.Axis(j);
        board[j] = static_cast<float>(axis.m_TemperatureBoard.load());
        motor[j] = static_cast<float>(axis.m_TemperatureMotor.load());
    }
}

void HardwareProtocol::ResetError() {}
void HardwareProtocol::AlignMotors() {}
void HardwareProtocol::ReferenceSingleJoint(std::shared_ptr<AxisModule>) {}

// Goes through the joints in the configured order, which need not be ascending: the sequence 2, 0
// handles the joints logged as 3 and 1. Entries outside the present axes are skipped without a
// message.
void HardwareProtocol::ReferenceReset()
{
    int const axes = GetAllAxisCount();
    for (int const joint : m_Services.ReferenceSequence()) {
        if (joint >= 0 && joint < axes) {
            Log::instance().addInternal(Logging::INFO, "Resetting ref status of joint %d", joint + 1);
            ReferenceSingleJoint(GetAxis(static_cast<unsigned>(joint)));
        }
    }
    // The pause separates the last joint's request from the error reset; it also runs when no
    // joint was valid.
    m_Services.Sleep(std::chrono::milliseconds(20));
    ResetError();
}

void HardwareProtocol::EnableMotors(bool) {}
bool HardwareProtocol::IsMotorsEnabled() { return false; }
void HardwareProtocol::SendSync() {}
void HardwareProtocol::SetJoints(DataTypes::RobotState const&) {}
void HardwareProtocol::GetJoints(DataTypes::RobotState*) {}
void HardwareProtocol::SetToZeroPos(std::shared_ptr<AxisModule>) {}
void HardwareProtocol::SetPlatformJointsToZeroPos() {}

void HardwareProtocol::PlaceAxesWithoutTorque(std::array<double, 9> const&) {}
void HardwareProtocol::RestartMotorController(std::shared_ptr<AxisModule>) {}
void HardwareProtocol::RestartModules() {}

float HardwareProtocol::GetSupplyVoltage()
{
    return static_cast<float>(m_SupplyVoltage.load());
}

float HardwareProtocol::GetFrequency() { return 0.0f; }
void HardwareProtocol::MaskUncarriedOutputs(std::array<bool, 64>&) const {}

bool HardwareProtocol::GetZeroContact(int) { return false; }
bool HardwareProtocol::GetCalibFlag(int) { return false; }

int HardwareProtocol::GetAllAxisCount() const
{
    return GetRobotAxisCount() + GetExternalAxisCount() + GetToolAxisCount() + GetPlatformAxisCount();
}

// Clears the view first, so a caller may pass a used one. A count of zero or less adds nothing for
// its kind.
void HardwareProtocol::TakeModuleView(ModuleView& view)
{
    view.Clear();
    struct List {
        ModuleView::Kind kind;
        int count;
        std::shared_ptr<AxisModule> (HardwareProtocol::*get)(unsigned);
    };
    // The order of these rows is the combined order. The fallback in GetAxis subtracts the counts
    // in the same order, so a change here must be made there too.
    List const lists[] = {
        {ModuleView::Kind::Robot, GetRobotAxisCount(), &HardwareProtocol::GetRobotAxis},
        {ModuleView::Kind::External, GetExternalAxisCount(), &HardwareProtocol::GetExternalAxis},
        {ModuleView::Kind::Tool, GetToolAxisCount(), &HardwareProtocol::GetToolAxis},
        {ModuleView::Kind::Platform, GetPlatformAxisCount(), &HardwareProtocol::GetPlatformAxis},
    };
    for (List const& list : lists) {
        for (int k = 0; k < list.count; ++k) {
            view.Hold(list.kind, (this->*list.get)(static_cast<unsigned>(k)));
        }
    }
    int const dio = GetDigitalIOModuleCount();
    for (int k = 0; k < dio; ++k) {
        view.HoldDio(GetDigitalIOModule(static_cast<unsigned>(k)));
    }
}

std::shared_ptr<AxisModule> HardwareProtocol::GetAxis(unsigned i)
{
    ModuleView view;
    TakeModuleView(view);
    // The view can count more axes than it has room for, so the index must pass both limits.
    if (i < view.AxisCount() && i < ModuleView::AXIS_CAPACITY) {
        return view.SharedAxis(i);
    }
    // Past the axes the view holds (more than any protocol drives): by the
    // lists themselves.
    unsigned index = i;
    // Each step takes off the length of the list just passed: with 6 robot and 2 external axes,
    // index 7 becomes 1, the second external axis. An index beyond the last list ends at the
    // throw.
    auto const robot = static_cast<unsigned>(std::max(GetRobotAxisCount(), 0));
    if (index < robot) {
        return GetRobotAxis(index);
    }
    index -= robot;
    auto const external = static_cast<unsigned>(std::max(GetExternalAxisCount(), 0));
    if (index < external) {
        return GetExternalAxis(index);
    }
    index -= external;
    auto const tool = static_cast<unsigned>(std::max(GetToolAxisCount(), 0));
    if (index < tool) {
        return GetToolAxis(index);
    }
    index -= tool;
    auto const platform = static_cast<unsigned>(std::max(GetPlatformAxisCount(), 0));
    if (index < platform) {
        return GetPlatformAxis(index);
    }
    throw std::out_of_range("axis index out of range");
}

std::shared_ptr<HardwareModule> HardwareProtocol::GetModule(unsigned i)
{
    auto const axes = static_cast<unsigned>(std::max(GetAllAxisCount(), 0));
    if (i < axes) {
        return GetAxis(i);
    }
    // `i` is at least `axes` here, so the unsigned subtraction cannot wrap. With 8 axes, index 9
    // is digital I/O module 1.
    if (i - axes < static_cast<unsigned>(std::max(GetDigitalIOModuleCount(), 0))) {
        return GetDigitalIOModule(i - axes);
    }
    throw std::out_of_range("axis index out of range");
}

std::string HardwareProtocol::GetErrorShort()
{
    std::string text;
    std::string shortCode;
    GetError(text, shortCode);
    return shortCode;
}

// Gives the same short code as GetErrorShort but reuses storage. Since m_CycleErrorText is a
// member, two threads must not call this at the same time.
void HardwareProtocol::CopyErrorShort(std::string& out)
{
    // Both start empty, as GetErrorShort's own strings do; clearing keeps
    // their storage.
    m_CycleErrorText.clear();
    out.clear();
    GetError(m_CycleErrorText, out);
}

// Looks at every kind of axis, tool and platform included; false when there are none.
bool HardwareProtocol::IsReferencing()
{
    ModuleView view;
    TakeModuleView(view);
    bool referencing = false;
    WalkAxes(*this, view, 0, view.AxisCount(),
             [&](AxisModule const& axis) { referencing = referencing || axis.m_Referencing.load(); });
    return referencing;
}

bool HardwareProtocol::IsReferenced()
{
    ModuleView view;
    TakeModuleView(view);
    bool referenced = true;
    // Robot and external axes lead the combined order, so the sum of their counts is the end of
    // the range. Tool and platform axes do not affect the answer, and with no axes in the range it
    // is true.
    WalkAxes(*this, view, 0, view.RobotAxisCount() + view.ExternalAxisCount(),
             [&](AxisModule const& axis) { referenced = referenced && axis.m_Referenced.load(); });
    return referenced;
}

void HardwareProtocol::GetReferenceStatus(std::array<bool, STATUS_COUNT>& perAxis, bool& all)
{
    ModuleView view;
    TakeModuleView(view);
    all = true;
    std::size_t k = 0;
    WalkAxes(*this, view, 0, view.RobotAxisCount() + view.ExternalAxisCount(), [&](AxisModule const& axis) {
        bool const referenced = axis.m_Referenced.load();
        // An axis past STATUS_COUNT has no entry but still counts towards `all`, which is why `k`
        // goes on. Entries beyond the last axis are left unchanged.
        if (k < STATUS_COUNT) {
            perAxis[k] = referenced;
        }
        ++k;
        all = all && referenced;
    });
}

} // namespace Corvane::Hardware
