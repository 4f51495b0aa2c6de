/*
 * Carries out the client's requests to enter or leave the CAN bridge mode and to write a raw
 * frame, and formats a received frame as a line. Handle picks out the sub-command, CanBridgeReply
 * runs it, and the reply goes back through the connection. The mode and the bus belong to
 * RobotOperations; nothing is stored here. A refused switch or frame shows up in the log, not in
 * the reply.
 */
#include "cri/CanBridgeGroup.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cri/RequestContext.h"
#include "cri/Request.h"
#include "cri/RequestPattern.h"
#include "foundation/Log.h"
#include "hardware/CanMessage.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

namespace {

// Words count from 0: in "CRISTART 7 CANBridge Msg ..." word 1 is the id and word 3 is "Msg".
constexpr std::size_t SUB_COMMAND_WORD = 3;
// Items of a "Msg" request before its data bytes: id, identifier, length.
constexpr int ITEMS_BEFORE_DATA = 3;

void SwitchOn(RequestContext& connection)
{
    if (connection.Robot().EnterCanBridge() == RobotOperations::CanBridgeSwitch::SeriousFailure) {
        Log::addError("CRI-Server: CANBridge not switched on: the controller is in the serious failure state");
        return;
    }
    Log::addInfo("CRI-Server: Switching on CANBridge");
}

void Message(RequestContext& connection, Request const& request)
{
    RobotOperations& robot = connection.Robot();
    // An early test that gives a clear message before parsing. The mode can still change
    // afterwards, so WriteCanBridgeFrame reports NotInBridgeMode itself and that result is handled
    // below.
    if (robot.Live()->operationMode != OperationMode::CanBridge) {
        Log::addError("Request to send CAN message: switch to CANBridge mode first!");
        return;
    }
    int id = 0;
    // Identifier and length start out of range, so an item that is never read fails its range
    // check instead of passing as 0.
    int identifier = -1;
    int length = -1;
    std::array<int, 8> data{};
    int const items = RequestPattern::Read(
        request, "CRISTART %d CANBridge Msg ID %d Len %d Data %d %d %d %d %d %d %d %d CRIEND",
        {&id, &identifier, &length, &data[0], &data[1], &data[2], &data[3], &data[4], &data[5], &data[6], &data[7]});
    if (identifier < 0 || identifier > CanBridgeGroup::MAX_IDENTIFIER) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: CANBridge message refused: invalid identifier %d",
                                    identifier);
        return;
    }
    if (length < 0 || length > CanBridgeGroup::MAX_LENGTH) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: CANBridge message refused: invalid length %d",
                                    length);
        return;
    }
    // The bytes within the length must all have been read.
    if (items < ITEMS_BEFORE_DATA + length) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: CANBridge message refused: invalid data in '%s'",
                                    std::string(request.Text()));
        return;
    }
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only the low eight bits go into the frame: 256 becomes 0 and -1 becomes 255.
        bytes[i] = static_cast<std::uint8_t>(data[i] & 0xFF);
    }
    switch (robot.WriteCanBridgeFrame(identifier, length, bytes)) {
    case RobotOperations::CanBridgeWrite::NotInBridgeMode:
        Log::addError("Request to send CAN message: switch to CANBridge mode first!");
        break;
    case RobotOperations::CanBridgeWrite::NoBus:
        Log::addError("CRI-Server: CANBridge message refused: no CAN interface");
        break;
    case RobotOperations::CanBridgeWrite::Written:
        break;
    }
}

// Carries out a CANBridge request of the active client (a passive one is
// ignored): switching and messages are not answered, an unknown request is
// refused.
CmdReply CanBridgeReply(RequestContext& connection, Request const& request)
{
    std::string_view const name = request.dispatchWord;
    if (!connection.IsActive()) {
        return CmdReply::Silent();
    }
    if (name == "SwitchOn") {
        SwitchOn(connection);
    } else if (name == "SwitchOff") {
        Log::addInfo("CRI-Server: Switching off CANBridge");
        CanBridgeGroup::SwitchOff(connection.Robot());
    } else if (name == "Msg") {
        Message(connection, request);
    } else {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: ERROR Could not parse CANBridge command: '%s'",
                                    std::string(request.Text()));
        return CmdReply::Error("unknown_command");
    }
    return CmdReply::Silent();
}

} // namespace

bool CanBridgeGroup::SwitchOff(RobotOperations& robot) { return robot.LeaveCanBridge(); }

void CanBridgeGroup::Handle(RequestContext& connection, Request& request)
{
    // Has to be set before the call below, since CanBridgeReply chooses the action by
    // dispatchWord.
    request.dispatchWord = request.Word(SUB_COMMAND_WORD);
    connection.Answer(request.id, CanBridgeReply(connection, request));
}

// Prints all eight data bytes whatever the length is, so a reader has to go by Len. Time is always
// 0; the elapsed time stands in SystemTime in nanoseconds, 1.5 s as 1500000000.
std::string CanBridgeGroup::FrameLine(Hardware::CanMessage const& message, std::chrono::nanoseconds since)
{
    auto const& d = message.m_Data;
    char text[512];
    std::snprintf(text, sizeof text,
                  "CANBridge Msg ID %d Len %d Data %d %d %d %d %d %d %d %d Time %ld SystemTime %lld",
                  static_cast<int>(message.m_Id.Id()), static_cast<int>(message.m_Length), d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6], d[7], static_cast<long>(0), static_cast<long long>(since.count()));
    return text;
}

} // namespace Corvane::Cri
