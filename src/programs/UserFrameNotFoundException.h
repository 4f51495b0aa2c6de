#pragma once

#include <exception>
#include <string>

namespace Corvane {

// Thrown for a user frame name that is neither built in nor stored.
// Header-only: thrown by the user-frame look-up (UserFrameLookup, the robot
// master's UserFrameStore) and caught by the commands' callers.
class UserFrameNotFoundException : public std::exception {
public:
    explicit UserFrameNotFoundException(std::string const& name)
        : m_Name(name), m_Message("User-defined reference frame \"" + name + "\" was not found.")
    {
    }

    // The name exactly as the caller passed it (not lowered).
    std::string const& GetName() const { return m_Name; }
    char const* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Name;
    std::string m_Message;
};

} // namespace Corvane
