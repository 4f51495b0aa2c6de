/*
 * Turns the state of one UI element into a line of text, picking the kind word by which state the
 * protobuf message holds. Texts go through one quoting helper and numbers through one formatting
 * helper, so the kinds stay alike. An empty result tells the caller that there is nothing to send.
 */
#include "cri/AppMessageText.h"

#include <cstdio>

#include "foundation/Base64.h"
#include "foundation/StringUtils.h"

namespace Corvane::Cri {

namespace {

std::string Quoted(std::string const& text)
{
    std::string quoted = "\"";
    quoted.append(StringUtils::EscapeBackslash(text)).append("\"");
    return quoted;
}

// Default double stream form: six significant digits, shortest of fixed and
// exponent notation.
std::string NumberText(double value)
{
    // Six digits with sign, point and exponent, such as -1.23457e-308, need 13 characters, so the
    // buffer never cuts a number. 1234567 comes out as 1.23457e+06.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace

std::string AppMessageText::UIUpdate(corvaneapp::AppUIElement const& element)
{
    using State = corvaneapp::AppUIElement_AppUIState;
    State const& state = element.state();
    std::string const& name = element.element_name();
    switch (state.state_case()) {
    case State::kCheckboxState:
        return name + " boolean " + (state.checkbox_state() == corvaneapp::CHECKED ? "true" : "false");
    case State::kDropdownState: {
        std::string text = name + " combo " + Quoted(state.dropdown_state().selected_option());
        for (std::string const& option : state.dropdown_state().options()) {
            text.append(" ").append(Quoted(option));
        }
        return text;
    }
    case State::kTextfieldState:
        return name + " text " + Quoted(state.textfield_state().current_text());
    case State::kNumberfieldState:
        return name + " number " + NumberText(state.numberfield_state().current_number());
    case State::kImageState: {
        std::string text = name + " image ";
        // Without image data the line is still returned, ending in the blank after "image".
        if (state.image_state().has_image_data()) {
            std::string const& data = state.image_state().image_data().data();
            text += Base64::Encode(data.data(), static_cast<unsigned>(data.size()));
        }
        return text;
    }
    default:
        return {};
    }
}

} // namespace Corvane::Cri
