/*
 * Keeps the axes and digital I/O modules of a CANopen bus and lets them be added, replaced and
 * removed. A change runs under a SequenceScope: checks come first, then the motors go off where
 * needed, and the working lists are altered under the bus lock. UpdateIdMap must end the change,
 * as it publishes the lists the getters read and rebuilds the table that finds a module by node
 * id. Outgoing SDO and PDO frames go through Emit, and received frames enter through a hook that
 * the destructor takes off the bus.
 */
#include "hardware/canopen/HardwareProtocolCANopen.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/Log.h"

namespace Corvane::Hardware {

namespace {

// CANopen uses 0 to address all nodes at once, so it cannot name a single one.
constexpr int MIN_NODE_ID = 1;
constexpr int MAX_NODE_ID = 127;

bool IsNodeId(CanId id)
{
    return id.Id() >= MIN_NODE_ID && id.Id() <= MAX_NODE_ID;
}

// The check of the index is left to at(); its exception is thrown again as the same type with the
// caller's text in front. The element is returned as a pointer to its interface type and shares
// ownership.
template <typename T, typename R> std::shared_ptr<R> Element(std::vector<std::shared_ptr<T>> const& list, unsigned i,
                                                             char const* what)
{
    try {
        return list.at(i);
    } catch (std::out_of_range const& e) {
        throw std::out_of_range(std::string(what) + e.what());
    }
}

// The list position an add or remove names: a negative index or one past
// the end is `size` (append / nothing to remove).
template <typename T> std::size_t Position(std::vector<T> const& list, int index)
{
    // With three entries, 0 to 2 are returned as they are, while -1, 3 and 7 all give 3.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return list.size();
    }
    return static_cast<std::size_t>(index);
}

} // namespace

// The match is exact, and plain "CANopen" means interpolated position. Any other text gives
// Unknown, which the caller has to handle.
HardwareProtocolCANopen::CANopenProfile HardwareProtocolCANopen::ProfileOfProtocolType(std::string const& type)
{
    if (type == "CANopen" || type == "CANopen_IPO") {
        return AxisModuleCanOpen::IPO;
    }
    if (type == "CANopen_CSP") {
        return AxisModuleCanOpen::CSP;
    }
    if (type == "CANopen_Position") {
        return AxisModuleCanOpen::Position;
    }
    return AxisModuleCanOpen::Unknown;
}

// The pacer takes its sleep function from m_Services because the services parameter has already
// been moved from at that point.
HardwareProtocolCANopen::HardwareProtocolCANopen(std::shared_ptr<CANInterface> bus, CANopenProfile profile,
                                                 HardwareServices services, std::filesystem::path rootPath)
    : HardwareProtocol(bus, std::move(services)), m_Profile(profile), m_SDO(bus, false), m_PDO(bus, &m_SDO),
      m_Pacer(
          m_BusMutex,
          [this](FramePacer::Frame const& frame) { m_Can->WriteMessage(frame.id, frame.length, frame.data.data()); },
          [this] { return m_Can->Now(); }, m_Services.sleepUntil),
      m_RootPath(std::move(rootPath)), m_IdMap(ID_MAP_SIZE)
{
    // SDO and PDO frames share this one way out. The function holds a bare this pointer, so it
    // must not be called after the protocol is gone.
    auto emit = [this](CanId id, int length, std::uint8_t const* data) { Emit(id, length, data); };
    m_SDO.SetTransmit(emit);
    m_PDO.SetTransmit(emit);
    m_Referenced = true;
    m_ReferencingMandatory = true;
    m_AxesReady = true;
    // The hook is set last: a bus that is already reading may call it at once, and by then the
    // members it works with exist. Without a bus there is nothing to hook into.
    if (m_Can) {
        m_Can->m_ReceiveCallback = [this](CanMessage const& frame) { return ReceiveCallback(frame); };
    }
}

HardwareProtocolCANopen::~HardwareProtocolCANopen()
{
    // The bus may outlive the protocol: it must not call into it any more.
    if (m_Can) {
        // A reader still ending after a disconnect request may be in the
        // hook: it is joined first.
        if (!m_Can->IsConnected()) {
            m_Can->Disconnect();
        }
        m_Can->m_ReceiveCallback = nullptr;
    }
}

// Reads the published lists, so it does not touch a working list that is being changed. The
// returned pointer keeps the axis alive even if it is removed afterwards.
std::shared_ptr<AxisModule> HardwareProtocolCANopen::GetRobotAxis(unsigned i)
{
    return Element<AxisModuleCanOpen, AxisModule>(Published()->m_RobotAxes, i,
                                                  "tried to access invalid robot axis number: ");
}

std::shared_ptr<AxisModule> HardwareProtocolCANopen::GetExternalAxis(unsigned i)
{
    return Element<AxisModuleCanOpen, AxisModule>(Published()->m_ExternalAxes, i,
                                                  "tried to access invalid external axis number: ");
}

std::shared_ptr<DigitalIOModule> HardwareProtocolCANopen::GetDigitalIOModule(unsigned i)
{
    return Element<DigitalIOModuleCanOpen, DigitalIOModule>(Published()->m_DIOModules, i,
                                                            "tried to access invalid digital IO module number: ");
}

// A count and a later getter call may see different published lists, so an index below the count
// can still be refused after a removal.
int HardwareProtocolCANopen::GetRobotAxisCount() const { return static_cast<int>(Published()->m_RobotAxes.size()); }
int HardwareProtocolCANopen::GetExternalAxisCount() const
{
    return static_cast<int>(Published()->m_ExternalAxes.size());
}
int HardwareProtocolCANopen::GetDigitalIOModuleCount() const
{
    return static_cast<int>(Published()->m_DIOModules.size());
}

// Hands over one published set as a whole, for callers whose counts and modules must belong
// together.
void HardwareProtocolCANopen::TakeModuleView(ModuleView& view) { view.Take(Published()); }

void HardwareProtocolCANopen::Init(std::string const& robotName, std::string const& robotType,
                                   std::string const& robotFilePath)
{
    m_RobotName = robotName;
    m_RobotType = robotType;
    ReadConfigFile(robotFilePath);
}

// Copies the lists but shares the modules: a new value in a module's field is seen at once,
// whereas an added or removed module is seen only after this call.
void HardwareProtocolCANopen::PublishLists()
{
    m_Published.Change([this](Modules& lists) {
        lists.m_RobotAxes = m_RobotAxes;
        lists.m_ExternalAxes = m_ExternalAxes;
        lists.m_DIOModules = m_DIOModules;
    });
}

// Builds a complete new map, so the ids of removed modules disappear without being cleared one by
// one. Publishing comes first because the map is filled from the published lists.
void HardwareProtocolCANopen::UpdateIdMap()
{
    PublishLists();
    auto const published = Published();
    std::vector<std::shared_ptr<CanOpenModule>> modules;
    published->ForEachModule([&modules](auto const& module) { modules.push_back(module); });
    std::vector<std::shared_ptr<CanOpenModule>> map(ID_MAP_SIZE);
    for (std::size_t i = 0; i < modules.size(); ++i) {
        auto const& module = modules[i];
        if (!module) {
            continue;
        }
        int const id = module->m_CanId.Id();
        if (id >= 0 && id < ID_MAP_SIZE) {
            // If two modules have the same id, the one visited later takes the slot.
            map[static_cast<std::size_t>(id)] = module;
        } else {
            // Such a module stays in the lists, but GetModuleById cannot find it.
            Log::instance().addInternal(
                Logging::ERROR, "CANopen: Failed to insert module with index %d and ID %s into ID mapping, ID out of range",
                static_cast<int>(i), module->m_CanId.to_string());
        }
    }
    // Callers that change a list already hold this lock, which works because it is recursive. The
    // order is bus lock first, then map lock; the map lock covers only the swap, so lookups wait
    // briefly at most.
    std::lock_guard<std::recursive_mutex> const busLock(m_BusMutex);
    {
        std::lock_guard<std::mutex> const lock(m_IdMapLock);
        m_IdMap.swap(map);
    }
    // The old map is released here, outside the map's lock.
}

// Returns an empty pointer for an unused id as well as for one outside the map. The result shares
// ownership, so the module outlives a map swapped in meanwhile.
std::shared_ptr<CanOpenModule> HardwareProtocolCANopen::GetModuleById(int nodeId) const
{
    if (nodeId < 0 || nodeId >= ID_MAP_SIZE) {
        return {};
    }
    std::lock_guard<std::mutex> const lock(m_IdMapLock);
    return m_IdMap[static_cast<std::size_t>(nodeId)];
}

// Call it before taking the bus lock, as the add and remove methods do, and only once the request
// has passed its checks, so that a refused change does not stop the motors.
void HardwareProtocolCANopen::DisableMotorsForChange()
{
    if (IsMotorsEnabled()) {
        Log::instance().addInternal(Logging::INFO, "Disabling motors due to configuration change");
        EnableMotors(false);
    }
}

// Returns an empty text on success and the reason when refused. With two external joints, index 0
// or 1 updates or replaces that joint, while -1 or 2 appends a third.
std::string HardwareProtocolCANopen::AddExternalJoint(ExternalAxis const& axis, int index)
{
    SequenceScope const sequence(*this);
    if (!IsNodeId(axis.Id)) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: CAN ID %s for External Joint is out of range (1..127)",
                                    axis.Id.to_string());
        return "CAN ID " + axis.Id.to_string() + " out of range (1..127)";
    }
    // Only an appended joint adds frames to the cycle; a replacement keeps the number of nodes.
    // The budget is therefore worked out with one axis more than now. At 1000 kbit/s with PDOs and
    // no I/O modules, a seventh axis makes 2 + 7 * 4 = 30 frames of 135 bits, 4050 us before any
    // gaps.
    if (Position(m_ExternalAxes, index) == m_ExternalAxes.size()) {
        CanOpenBusBudget::SetUp const setUp =
            BusSetUp(static_cast<int>(AxisCount()) + 1, static_cast<int>(m_DIOModules.size()));
        CanOpenBusBudget::Verdict const verdict = CanOpenBusBudget::Evaluate(setUp);
        if (!verdict.fits) {
            std::string const why = "the cycle " + CanOpenBusBudget::Describe(setUp, verdict);
            Log::instance().addInternal(Logging::ERROR, "CANopen: External Joint with CAN ID %s refused: %s",
                                        axis.Id.to_string(), why);
            return why;
        }
    }
    // This also happens when only the settings of the same drive change, unlike in AddDIOModule.
    DisableMotorsForChange();

    auto record = std::make_shared<AxisModuleCanOpen>(axis.Id);
    char const* type = "position";
    if (axis.MotionMode == ExternalAxis::JointMode::Velocity) {
        type = "velocity";
    } else if (axis.MotionMode == ExternalAxis::JointMode::Torque) {
        type = "torque";
    }
    record->m_Mode = AxisModule::ModeOf(axis.MotionMode);
    record->m_GearScale = axis.GearScale;
    record->m_GearZero = 0.0;
    record->m_ActualPosition = 0.0;
    record->m_TargetPosition = 0.0;
    record->m_MaxVelocity = axis.VelMax;

    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    // Gives the same position as the check above, since the sequence scope is still held.
    std::size_t const at = Position(m_ExternalAxes, index);
    std::string const id = axis.Id.to_string();
    if (at == m_ExternalAxes.size()) {
        m_ExternalAxes.push_back(record);
        Log::instance().addInternal(Logging::INFO, "   External Joint %d: CAN ID %s - GearScale %.3lf - Type %s",
                                    static_cast<int>(at) + 1, id, axis.GearScale, type);
    } else if (m_ExternalAxes[at]->m_CanId == axis.Id) {
        // The same drive: keep its live record (homing values, PDO flag).
        m_ExternalAxes[at]->m_Mode = record->m_Mode.load();
        // The record built above serves only as a source of values in this case and is then
        // dropped.
        m_ExternalAxes[at]->m_GearScale = axis.GearScale;
        Log::instance().addInternal(Logging::INFO,
                                    "   Updating External Joint %d: CAN ID %s - GearScale %.3lf - Type %s",
                                    static_cast<int>(at) + 1, id, axis.GearScale, type);
    } else {
        // A different drive gets a fresh record, so no position or state of the old one carries
        // over.
        m_ExternalAxes[at] = record;
        Log::instance().addInternal(Logging::INFO,
                                    "   Replacing External Joint %d: CAN ID %s - GearScale %.3lf - Type %s",
                                    static_cast<int>(at) + 1, id, axis.GearScale, type);
    }
    UpdateIdMap();
    return {};
}

void HardwareProtocolCANopen::RemoveExternalJoint(int index)
{
    // The lists change only under the sequence scope: read here without the
    // bus lock, which is taken for the change alone (not while the motors
    // are switched off).
    SequenceScope const sequence(*this);
    if (m_ExternalAxes.empty()) {
        return;
    }
    // A negative index means the last joint here, whereas adding takes it as append: with three
    // joints, -1 removes the one at 2, and 3 is refused.
    std::size_t at = index < 0 ? m_ExternalAxes.size() - 1 : Position(m_ExternalAxes, index);
    if (at == m_ExternalAxes.size()) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: No external axis %d to remove", index);
        return;
    }
    DisableMotorsForChange();
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    Log::instance().addInternal(Logging::INFO, "Removing external axis with ID %s",
                                m_ExternalAxes[at]->m_CanId.to_string());
    // Later joints move up by one, so indices held by callers name other joints from here on.
    m_ExternalAxes.erase(m_ExternalAxes.begin() + static_cast<std::ptrdiff_t>(at));
    UpdateIdMap();
}

// The node counts are parameters so that a set-up can be judged before it exists.
CanOpenBusBudget::SetUp HardwareProtocolCANopen::BusSetUp(int axes, int ioModules) const
{
    CanOpenBusBudget::SetUp setUp;
    setUp.cycleTimeMs = m_CycleTimeMS;
    setUp.gapMs = m_GapMS;
    setUp.syncGapMs = m_SyncGapMS;
    setUp.bitRateKbit = m_BitRateKbit;
    setUp.usePdos = m_UsePDOs;
    setUp.axes = axes;
    setUp.ioModules = ioModules;
    return setUp;
}

// Returns an empty text on success, otherwise the reason. Naming the id a position already has
// keeps the module and leaves the motors on.
std::string HardwareProtocolCANopen::AddDIOModule(CanId id, int index)
{
    SequenceScope const sequence(*this);
    if (!IsNodeId(id)) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: CAN ID %s for DIO module is out of range (1..127)",
                                    id.to_string());
        return "CAN ID " + id.to_string() + " out of range (1..127)";
    }
    std::size_t const at = Position(m_DIOModules, index);
    // As with the joints, only an additional node can break the budget. With PDOs each module
    // costs two frames per cycle.
    if (at == m_DIOModules.size()) {
        CanOpenBusBudget::SetUp const setUp =
            BusSetUp(static_cast<int>(AxisCount()), static_cast<int>(m_DIOModules.size()) + 1);
        CanOpenBusBudget::Verdict const verdict = CanOpenBusBudget::Evaluate(setUp);
        if (!verdict.fits) {
            std::string const why = "the cycle " + CanOpenBusBudget::Describe(setUp, verdict);
            Log::instance().addInternal(Logging::ERROR, "CANopen: DIO module with CAN ID %s refused: %s",
                                        id.to_string(), why);
            return why;
        }
    }
    if (at == m_DIOModules.size() || !(m_DIOModules[at]->m_CanId == id)) {
        DisableMotorsForChange();
    }
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    if (at == m_DIOModules.size()) {
        Log::instance().addInternal(Logging::INFO, "Adding DIO module with CAN ID %s.", id.to_string());
        m_DIOModules.push_back(std::make_shared<DigitalIOModuleCanOpen>(id));
    } else if (!(m_DIOModules[at]->m_CanId == id)) {
        Log::instance().addInternal(Logging::INFO, "Replacing DIO module %d, CAN ID old: %s new: %s",
                                    static_cast<int>(at) + 1, m_DIOModules[at]->m_CanId.to_string(), id.to_string());
        m_DIOModules[at] = std::make_shared<DigitalIOModuleCanOpen>(id);
    }
    // Runs before UpdateIdMap, so a new module already has its first input and output numbers when
    // the published lists show it.
    ReconfigureDIONumbers();
    UpdateIdMap();
    return {};
}

void HardwareProtocolCANopen::RemoveDIOModule(int index)
{
    SequenceScope const sequence(*this);
    if (m_DIOModules.empty()) {
        return;
    }
    std::size_t at = index < 0 ? m_DIOModules.size() - 1 : Position(m_DIOModules, index);
    if (at == m_DIOModules.size()) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: No DIO module %d to remove", index);
        return;
    }
    DisableMotorsForChange();
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    Log::instance().addInternal(Logging::INFO, "Removing DIO module with ID %s", m_DIOModules[at]->m_CanId.to_string());
    // The numbers must be worked out again afterwards, because the inputs and outputs of later
    // modules move down.
    m_DIOModules.erase(m_DIOModules.begin() + static_cast<std::ptrdiff_t>(at));
    ReconfigureDIONumbers();
    UpdateIdMap();
}

// Numbers inputs and outputs across all modules in list order by running sums: three modules of
// ten inputs start at 0, 10 and 20. Call it under the bus lock whenever the list changes.
void HardwareProtocolCANopen::ReconfigureDIONumbers()
{
    int firstInput = 0;
    int firstOutput = 0;
    for (auto const& module : m_DIOModules) {
        module->m_FirstInput = firstInput;
        module->m_FirstOutput = firstOutput;
        firstInput += module->m_InputCount.load();
        firstOutput += module->m_OutputCount.load();
    }
}

void HardwareProtocolCANopen::GetErrors(std::array<std::string, STATUS_COUNT>& texts)
{
    // Modules beyond STATUS_COUNT are left out, and texts past the last module keep what the
    // caller had in them.
    int const n = std::min(GetAllAxisCount() + GetDigitalIOModuleCount(), static_cast<int>(STATUS_COUNT));
    for (int j = 0; j < n; ++j) {
        // A module that is missing or not a CANopen one gives a null pointer here and so an empty
        // text.
        auto module = std::dynamic_pointer_cast<CanOpenModule>(GetModule(static_cast<unsigned>(j)));
        texts[static_cast<std::size_t>(j)] = module ? module->StatusText() : std::string();
    }
}

// Robot axes come first, then the external ones. The list is a copy of the working lists, so it
// can already hold a change that is not yet published.
std::vector<std::shared_ptr<AxisModuleCanOpen>> HardwareProtocolCANopen::Axes() const
{
    std::vector<std::shared_ptr<AxisModuleCanOpen>> axes(m_RobotAxes);
    axes.insert(axes.end(), m_ExternalAxes.begin(), m_ExternalAxes.end());
    return axes;
}

void HardwareProtocolCANopen::Pause(int milliseconds) const
{
    // Sleeping goes through the services given to the constructor, so whoever creates the protocol
    // decides how waiting is done.
    m_Services.Sleep(std::chrono::milliseconds(milliseconds));
}

} // namespace Corvane::Hardware
