/*
 * Reads and changes the PLC interface settings and the list of PLC triggers. The getters format a
 * snapshot of the robot's state into reply lines. The two interface setters share one settings
 * structure: each copies the current one, replaces its own members and sends the whole back
 * through ConfigReplies::Apply, so the copy must come from the robot or the other setter's members
 * are lost. Trigger changes are sent as commands of their own.
 */
#include "cri/ConfigPlc.h"

#include <array>
#include <cstdio>
#include <string>

#include "cri/RequestContext.h"
#include "cri/ConfigFields.h"
#include "cri/ConfigReplies.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

namespace {

using Interface = RobotOperations::PLCSettings;
using Trigger = PLCTrigger::PLCInterfaceTrigger;

// The numbers in the order of the request and the reply.
constexpr std::array<int Interface::*, ConfigPlc::NUMBERS> WIRE_ORDER{
    &Interface::EnableNumber,
    &Interface::RequestReferenceNumber,
    &Interface::PlayNumber,
    &Interface::NoFaultNumber,
    &Interface::ProgramRunningNumber,
    &Interface::RobotIsReferenced,
    &Interface::PauseNumber,
    &Interface::AltStartNumber,
    &Interface::AltStopNumber,
    &Interface::StartMissionNumber,
    &Interface::ShutdownNumber,
    &Interface::AddJointNumber,
    &Interface::AddLinearNumber,
    &Interface::FaultNumber,
    &Interface::ProgramNotRunningNumber,
    &Interface::MissionRunningNumber,
};

// In order: active flag, signal type, channel, target type, file name.
constexpr std::size_t TRIGGER_FIELDS = 5;
// Inputs and outputs are numbered 0..63, global signals 0..99; -1 is none.
constexpr int MAX_IO_CHANNEL = 63;
constexpr int MAX_SIGNAL = 99;

} // namespace

void ConfigPlc::GetPLCInterface(RequestContext& connection, Request const&)
{
    Interface const plc = connection.Robot().View()->plc;
    std::string line = "CONFIG PLCInterface";
    // Uses the same order table as SetPLCInterface, so the numbers of a reply can be sent back
    // unchanged. Reordering the table changes both directions at once.
    for (int Interface::*number : WIRE_ORDER) {
        line += ' ';
        line += std::to_string(plc.*number);
    }
    connection.SendToClient(std::move(line));
}

void ConfigPlc::SetPLCInterface(RequestContext& connection, Request const& request)
{
    // A number that is missing or no number leaves its signal unassigned;
    // a channel outside the inputs and outputs refuses the whole request.
    std::array<int, WIRE_ORDER.size()> numbers{};
    // The fields "5 x 7" give 5, -1, 7 and then -1 for the other thirteen numbers, so a short
    // request clears the signals it does not name. Fields after the sixteenth are ignored.
    for (std::size_t i = 0; i < WIRE_ORDER.size(); ++i) {
        std::size_t const word = ConfigFields::FIRST + i;
        std::optional<int> const value =
            i < ConfigFields::FieldCount(request) ? Request::ParseDecimal(request.Word(word)) : std::nullopt;
        numbers[i] = value.value_or(-1);
        // The numbers are collected in a local array first, so a bad channel at the end leaves the
        // earlier ones unchanged as well.
        if (numbers[i] < -1 || numbers[i] > MAX_IO_CHANNEL) {
            Log::addError("CRI-Server: Invalid SetPLCInterface message, a channel is outside -1 to 63, PLC interface "
                          "not changed");
            return;
        }
    }
    Log::addInfo("CRI-Server: Setting PLC interface numbers");
    // Starting from the current settings keeps Active and AutoConnect, which this request does not
    // carry.
    Interface next = connection.Robot().View()->plc;
    for (std::size_t i = 0; i < WIRE_ORDER.size(); ++i) {
        next.*WIRE_ORDER[i] = numbers[i];
    }
    if (ConfigReplies::Apply(connection, request, "SetPLCInterface", Commands::SetPLCSettings{next})) {
        connection.SaveProjectConfig();
    }
}

void ConfigPlc::GetPLCInterfaceEnabled(RequestContext& connection, Request const&)
{
    Interface const plc = connection.Robot().View()->plc;
    connection.SendToClient(std::string("CONFIG PLCInterfaceEnabled ") + (plc.Active ? "True" : "False") + " " +
                            (plc.AutoConnect ? "True" : "False"));
}

void ConfigPlc::SetPLCInterfaceEnabled(RequestContext& connection, Request const& request)
{
    std::size_t const fields = ConfigFields::FieldCount(request);
    // The comparison is exact, so "true" counts as off here, unlike in AddPLCTrigger. A missing
    // field is off too: a request without fields switches both settings off.
    bool const enabled = fields >= 1 && request.Word(ConfigFields::FIRST) == "True";
    bool const autoConnect = fields >= 2 && request.Word(ConfigFields::FIRST + 1) == "True";
    Interface plc = connection.Robot().View()->plc;
    Log::addInfo(enabled ? "CRI-Server: Setting PLC interface enabled" : "CRI-Server: Setting PLC interface disabled");
    plc.Active = enabled;
    Log::addInfo(autoConnect ? "CRI-Server: Setting PLC interface auto connect"
                             : "CRI-Server: Setting PLC interface no auto connect");
    plc.AutoConnect = autoConnect;
    if (ConfigReplies::Apply(connection, request, "SetPLCInterfaceEnabled", Commands::SetPLCSettings{plc})) {
        connection.SaveProjectConfig();
    }
}

void ConfigPlc::GetPLCTriggers(RequestContext& connection, Request const&)
{
    RobotView::Snapshot const view = connection.Robot().View();
    std::vector<Trigger> const& triggers = view->plcTriggers;
    // An empty list still gets a line, so the client can tell it from a missing reply.
    if (triggers.empty()) {
        connection.SendToClient("CONFIG PLCTrigger 0 0");
        return;
    }
    std::string const count = std::to_string(triggers.size());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        Trigger const& trigger = triggers[i];
        // The line is separated by spaces, so such a name would be read as two fields. The index
        // and the count still include the skipped trigger: with three triggers and a space in the
        // second, the client gets 0 and 2, each with count 3.
        if (trigger.m_FileName.find(' ') != std::string::npos) {
            continue;
        }
        connection.SendToClient(
            "CONFIG PLCTrigger " + std::to_string(i) + " " + count + " " + (trigger.m_Active ? "True" : "False") + " " +
            (trigger.m_SignalType == Trigger::DIn ? "DIn" : "GSig") + " " + std::to_string(trigger.m_Channel) + " " +
            (trigger.m_TargetType == Trigger::Program ? "Program" : "Mission") + " " +
            (trigger.m_FileName.empty() ? std::string("none") : trigger.m_FileName));
    }
}

void ConfigPlc::ClearPLCTriggers(RequestContext& connection, Request const& request)
{
    if (!ConfigReplies::Apply(connection, request, "ClearPLCTriggers", Commands::ClearPLCTriggers{})) {
        return;
    }
    Log::addInfo("CIR-Server: PLC triggers cleared");
}

void ConfigPlc::AddPLCTrigger(RequestContext& connection, Request const& request)
{
    // With fewer than five fields the channel stays empty, so the test below rejects a short
    // request and an unreadable channel alike. Past that test the words 0 to 4 exist, which the
    // lambda relies on.
    std::optional<int> const channel = ConfigFields::FieldCount(request) >= TRIGGER_FIELDS
        ? Request::ParseDecimal(request.Word(ConfigFields::FIRST + 2))
        : std::nullopt;
    std::optional<std::string_view> const file = ConfigFields::Token(request, 4);
    if (!channel || !file || file->size() > Request::MAX_WORD) {
        Log::addError("CRI-Server: Received incomplete AddPLCTrigger message");
        return;
    }
    auto const word = [&request](std::size_t i) {
        return StringUtils::ToLower(std::string(request.Word(ConfigFields::FIRST + i)));
    };
    bool const active = word(0) == "true";
    // There is no error for an unknown word: whatever is not "din" becomes a global signal, and
    // whatever is not "program" a mission. Case is ignored for both.
    Trigger::SignalType const signal = word(1) == "din" ? Trigger::DIn : Trigger::GSig;
    Trigger::TargetType const target = word(3) == "program" ? Trigger::Program : Trigger::Mission;
    // The upper limit depends on the signal type, so this has to follow its decoding: channel 80
    // is accepted for a global signal and refused for an input.
    if (*channel < 0 || *channel > (signal == Trigger::DIn ? MAX_IO_CHANNEL : MAX_SIGNAL)) {
        Log::addError("CRI-Server: Invalid AddPLCTrigger message, channel outside the inputs or signals, trigger not "
                      "added");
        return;
    }
    // Reverses GetPLCTriggers, which writes an empty file name as "none". The name keeps its case,
    // and only the lower-case "none" is recognized.
    std::string const name = *file == "none" ? std::string() : std::string(*file);
    Trigger const trigger(active, signal, *channel, target, name);
    if (!ConfigReplies::Apply(connection, request, "AddPLCTrigger", Commands::AddPLCTrigger{trigger})) {
        return;
    }
    connection.SaveProjectConfig();
    Log::instance().addInternal(Logging::INFO, "CRI-Server: PLC-Trigger added: %s", trigger.ToString());
}

} // namespace Corvane::Cri
