/*
 * Sorts hardware error texts by comparing them with fixed lists, and reports a verdict only when
 * there is something new to judge. Judge keeps the text judged last in the caller's string and the
 * referencing state of that judgement in the object, so both must be carried from cycle to cycle.
 */
#include "robotmaster/ErrorTextJudge.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace Corvane {

namespace {

constexpr std::array<std::string_view, 6> BENIGN = {"NoError", "_MNE",        "operation_enabled",
                                                    "Homing",  "switched_on", "n/a"};
constexpr std::string_view LAG_WHILE_REFERENCING = "_MNE_LAG";

template <std::size_t N> bool OneOf(std::string const& text, std::array<std::string_view, N> const& texts)
{
    // Whole texts are compared, case included: "_MNE_LAG" doesn't match "_MNE".
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

bool ErrorTextJudge::IsBenign(std::string const& text, bool referencing)
{
    return OneOf(text, BENIGN) || (referencing && text == LAG_WHILE_REFERENCING);
}

bool ErrorTextJudge::AllowsMotion(std::string const& text)
{
    return OneOf(text, std::array<std::string_view, 2>{"NoError", "operation_enabled"});
}

bool ErrorTextJudge::AllowsBrakeRelease(std::string const& text)
{
    return OneOf(text, std::array<std::string_view, 3>{"NoError", "operation_enabled", "Homing"});
}

ErrorTextJudge::Verdict ErrorTextJudge::Judge(std::string const& text, std::string& lastText, bool referencing)
{
    bool judge = false;
    if (text != lastText) {
        judge = true;
    } else if (!referencing && m_WasReferencing) {
        judge = true; // referencing has ended since the text changed
    }
    if (!judge) {
        return Verdict::Unchanged;
    }
    // Written only when a text is judged. "_MNE_LAG" arriving while referencing is Accepted; once
    // referencing ends, the same text is judged again as Error, and the false stored here makes
    // the next cycle Unchanged.
    m_WasReferencing = referencing;
    lastText = text;
    return IsBenign(text, referencing) ? Verdict::Accepted : Verdict::Error;
}

} // namespace Corvane
