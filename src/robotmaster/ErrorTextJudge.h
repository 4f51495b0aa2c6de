#pragma once

#include <string>

namespace Corvane {

// The hardware error text of the robot state, judged: which texts count as
// no error, which allow motion and the delayed brake release, and what a
// changed text means. A text that changes while referencing (where a lag
// error is normal) is judged again once referencing has ended, if it is
// still the current text.
class ErrorTextJudge {
public:
    enum class Verdict {
        Unchanged, // nothing to judge in this cycle
        Accepted,  // a benign text
        Error,     // outputs to their error state, brake applied, reference-all abandoned
    };

    // "NoError", "_MNE", "operation_enabled", "Homing", "switched_on", "n/a";
    // while referencing also "_MNE_LAG".
    static bool IsBenign(std::string const& text, bool referencing);
    // "NoError" and "operation_enabled".
    static bool AllowsMotion(std::string const& text);
    // "NoError", "operation_enabled" and "Homing" (delayed brake release, up-time).
    static bool AllowsBrakeRelease(std::string const& text);

    // One control cycle: text is the current error text, lastText the text
    // judged last (updated when judged), referencing whether a reference-all
    // runs or the hardware references.
    Verdict Judge(std::string const& text, std::string& lastText, bool referencing);

    bool WasReferencing() const { return m_WasReferencing; }

private:
    bool m_WasReferencing = false;
};

} // namespace Corvane
