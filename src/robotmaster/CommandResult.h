#pragma once

#include <string>
#include <string_view>

namespace Corvane {

// What became of a command a client handed to the robot master: the one
// answer every server turns into its own wire (a CRI CMDACK or CMDERROR with
// the reason, a Modbus exception code, a gRPC status).
class CommandResult {
public:
    enum class Kind {
        Done,          // carried out
        Accepted,      // taken; it runs on (a motion, a load) and reports its end apart
        Refused,       // not carried out in the robot's present state; the reason says why
        Busy,          // another command of the same kind is under way; try again later
        InvalidParams, // the command itself is malformed or out of range
    };

    static CommandResult Done() { return CommandResult(Kind::Done, {}); }
    // Done, with nothing to change: the robot already was so.
    static CommandResult Unchanged()
    {
        CommandResult result(Kind::Done, {});
        result.unchanged_ = true;
        return result;
    }
    static CommandResult Accepted() { return CommandResult(Kind::Accepted, {}); }
    static CommandResult Refused(std::string_view reason) { return CommandResult(Kind::Refused, reason); }
    static CommandResult Busy(std::string_view reason) { return CommandResult(Kind::Busy, reason); }
    static CommandResult InvalidParams(std::string_view reason) { return CommandResult(Kind::InvalidParams, reason); }

    Kind kind() const { return kind_; }
    // Done or Accepted: the client may count on the command.
    bool Succeeded() const { return kind_ == Kind::Done || kind_ == Kind::Accepted; }
    // Why the command was not carried out ("" when it succeeded).
    std::string const& reason() const { return reason_; }
    // Done without a change (Unchanged): a client that keeps the value
    // (a project save) has nothing to keep.
    bool ChangedNothing() const { return unchanged_; }

    bool operator==(CommandResult const&) const = default;

private:
    CommandResult(Kind kind, std::string_view reason) : kind_(kind), reason_(reason) {}

    Kind kind_;
    std::string reason_;
    bool unchanged_ = false;
};

// The kind's name, for logs and test messages ("Done", "Refused", ...).
char const* KindName(CommandResult::Kind kind);

} // namespace Corvane
