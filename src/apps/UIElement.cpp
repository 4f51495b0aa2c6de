/*
 * Keeps the state of one app UI element and applies changes to it and to the app's XML. The
 * constructor turns the element's tag and attributes into a protobuf state whose kind then decides
 * which Update method ApplyUpdate calls. Those methods check that the change fits that kind,
 * converting in a few cases and logging a mismatch otherwise. ApplyUpdateToXml works separately:
 * it writes a change into the XML elements it is given and leaves the kept state as it is.
 */
#include "apps/UIElement.h"

#include <tinyxml2.h>

#include <cstdlib>
#include <exception>
#include <sstream>

#include "apps/UIXml.h"
#include "foundation/Base64.h"
#include "foundation/Log.h"

namespace Corvane::Apps {

namespace {

using State = corvaneapp::AppUIElement_AppUIState;

// A state message can be present with no kind chosen in it, so both are checked.
bool HasState(corvaneapp::AppUIElement const& element)
{
    return element.has_state() && element.state().state_case() != State::STATE_NOT_SET;
}

// tinyxml2 returns null for a missing attribute, from which a std::string must not be built.
std::string Text(char const* text) { return text == nullptr ? std::string() : std::string(text); }

void Invalid(char const* kind, std::string const& app)
{
    Log::instance().addInternal(Logging::ERROR, "Invalid update for app UI element of type \"%s\" in app \"%s\"", kind,
                                app);
}

// The "value" text a change writes into the document.
std::string ValueText(corvaneapp::AppUIElement const& change)
{
    // Goes by the kind of the change, not of the element it is written to, so a number sent to a
    // text box is written as formatted text.
    State const& state = change.state();
    switch (state.state_case()) {
    case State::kCheckboxState:
        return state.checkbox_state() == corvaneapp::CHECKED ? "true" : "false";
    case State::kDropdownState:
        return state.dropdown_state().selected_option();
    case State::kTextfieldState:
        return state.textfield_state().current_text();
    case State::kNumberfieldState:
        return FormatUINumber(state.numberfield_state().current_number());
    case State::kImageState:
        if (state.image_state().has_image_data()) {
            std::string const& data = state.image_state().image_data().data();
            return Base64::Encode(data.data(), static_cast<unsigned>(data.size()));
        }
        return {};
    default:
        return {};
    }
}

} // namespace

std::string FormatUINumber(double value)
{
    std::ostringstream text;
    // Default stream formatting keeps six significant digits and drops trailing zeros: 3.0 gives
    // "3", 2.50 gives "2.5" and 1234567 gives "1.23457e+06".
    text << value;
    return text.str();
}

// Setting or merely asking for a mutable member of the state's oneof selects that kind, so each
// branch fixes the element's kind even when the XML gives no value.
UIElement::UIElement(tinyxml2::XMLElement const& element) : type(element.Name())
{
    state.set_element_name(Text(element.Attribute("name")));
    if (char const* const visible = element.Attribute("visible")) {
        state.set_is_visible(ParseBool(visible, true));
    }
    char const* const value = element.Attribute("value");
    State& target = *state.mutable_state();
    if (type == "textbox") {
        target.mutable_textfield_state()->set_current_text(Text(value));
    } else if (type == "text") {
        // The label stands in when the value attribute is missing; a value that is present but
        // empty is kept as empty text.
        target.mutable_textfield_state()->set_current_text(value != nullptr ? Text(value)
                                                                            : Text(element.Attribute("label")));
    } else if (type == "numberbox") {
        // Reads the leading number: "3.5mm" gives 3.5, and text without a number gives 0.
        target.mutable_numberfield_state()->set_current_number(value != nullptr ? std::strtod(value, nullptr) : 0.0);
    } else if (type == "button") {
        target.set_button_state(corvaneapp::NOT_CLICKED);
    } else if (type == "checkbox" || type == "toggle") {
        // A toggle shares the checkbox state, so UpdateCheckbox serves both.
        target.set_checkbox_state(ParseBool(value, false) ? corvaneapp::CHECKED : corvaneapp::UNCHECKED);
    } else if (type == "combobox") {
        corvaneapp::DropdownState& dropdown = *target.mutable_dropdown_state();
        dropdown.set_selected_option(Text(value));
        for (tinyxml2::XMLElement const* item = element.FirstChildElement("item"); item != nullptr;
             item = item->NextSiblingElement("item")) {
            // GetText is null for an item without text; such an item adds no option.
            if (item->GetText() != nullptr) {
                dropdown.add_options(item->GetText());
            }
        }
    } else if (type == "image") {
        corvaneapp::ImageState_ImageData& image = *target.mutable_image_state()->mutable_image_data();
        // The encoding is set without looking at the value, and even when there is none.
        image.set_encoding(corvaneapp::ImageState_ImageData::JPEG);
        if (char const* const width = element.Attribute("width")) {
            image.set_width(static_cast<std::uint32_t>(std::strtol(width, nullptr, 10)));
        }
        if (char const* const height = element.Attribute("height")) {
            image.set_height(static_cast<std::uint32_t>(std::strtol(height, nullptr, 10)));
        }
        if (value != nullptr) {
            std::vector<unsigned char> const bytes = Base64::Decode(value);
            image.set_data(std::string(bytes.begin(), bytes.end()));
        }
    } else {
        // Takes back the state created by mutable_state above, so HasState is false for other tags
        // and ApplyUpdate changes just their visibility.
        state.clear_state();
    }
}

// Handles state and visibility independently, so one change may carry either or both. The switch
// goes by the element's own kind, which leaves it to the Update methods to compare the change's
// kind with it.
void UIElement::ApplyUpdate(corvaneapp::AppUIElement const& change, std::string const& app)
{
    if (HasState(change) && HasState(state)) {
        switch (state.state().state_case()) {
        case State::kButtonState:
            UpdateButton(change, app);
            break;
        case State::kCheckboxState:
            UpdateCheckbox(change, app);
            break;
        case State::kDropdownState:
            UpdateDropdown(change, app);
            break;
        case State::kTextfieldState:
            UpdateTextfield(change, app);
            break;
        case State::kNumberfieldState:
            UpdateNumberfield(change, app);
            break;
        default:
            // Of the kinds the constructor can set, the image is the one left here; an unset kind
            // was ruled out by HasState.
            UpdateImage(change, app);
            break;
        }
        lastUpdate = change;
        // Moves even when the new state equals the old one, unlike visibilityChanged below.
        stateChanged = std::chrono::steady_clock::now();
    }
    if (change.has_is_visible()) {
        // A visibility that was never set counts as different, so the first one received is stored
        // and timed whatever its value.
        if (!state.has_is_visible() || state.is_visible() != change.is_visible()) {
            state.set_is_visible(change.is_visible());
            visibilityChanged = std::chrono::steady_clock::now();
        }
    }
}

void UIElement::UpdateButton(corvaneapp::AppUIElement const& change, std::string const& app)
{
    // The kind is compared before the setter runs, as setting another member of the oneof would
    // change what kind of element this is.
    if (change.state().state_case() != State::kButtonState) {
        Invalid("button", app);
        return;
    }
    state.mutable_state()->set_button_state(change.state().button_state());
}

void UIElement::UpdateCheckbox(corvaneapp::AppUIElement const& change, std::string const& app)
{
    if (change.state().state_case() != State::kCheckboxState) {
        Invalid("checkbox", app);
        return;
    }
    state.mutable_state()->set_checkbox_state(change.state().checkbox_state());
}

// Accepts a whole dropdown state or a text naming one of the options.
void UIElement::UpdateDropdown(corvaneapp::AppUIElement const& change, std::string const& app)
{
    corvaneapp::DropdownState& dropdown = *state.mutable_state()->mutable_dropdown_state();
    switch (change.state().state_case()) {
    case State::kDropdownState:
        // Replaces the options along with the selection.
        dropdown = change.state().dropdown_state();
        return;
    case State::kTextfieldState: {
        std::string const& text = change.state().textfield_state().current_text();
        std::string selected;
        for (std::string const& option : dropdown.options()) {
            if (option == text) {
                selected = option;
                break;
            }
        }
        // Text that matches no option exactly clears the selection: with options "A" and "B", "B"
        // selects "B" but "b" leaves it empty.
        dropdown.set_selected_option(selected);
        return;
    }
    default:
        Invalid("dropdown", app);
    }
}

void UIElement::UpdateTextfield(corvaneapp::AppUIElement const& change, std::string const& app)
{
    // A number is accepted too and stored as text, so 2.5 becomes "2.5"; the element stays a text
    // field.
    switch (change.state().state_case()) {
    case State::kTextfieldState:
        state.mutable_state()->mutable_textfield_state()->set_current_text(
            change.state().textfield_state().current_text());
        return;
    case State::kNumberfieldState:
        state.mutable_state()->mutable_textfield_state()->set_current_text(
            FormatUINumber(change.state().numberfield_state().current_number()));
        return;
    default:
        Invalid("textfield", app);
    }
}

void UIElement::UpdateNumberfield(corvaneapp::AppUIElement const& change, std::string const& app)
{
    if (change.state().state_case() != State::kNumberfieldState) {
        Invalid("numberfield", app);
        return;
    }
    state.mutable_state()->mutable_numberfield_state()->set_current_number(
        change.state().numberfield_state().current_number());
}

void UIElement::UpdateImage(corvaneapp::AppUIElement const& change, std::string const& app)
{
    if (change.state().state_case() != State::kImageState) {
        Invalid("image", app);
        return;
    }
    corvaneapp::ImageState const& update = change.state().image_state();
    corvaneapp::ImageState& image = *state.mutable_state()->mutable_image_state();
    // Picture and click time are taken over separately, so a change that reports just a click
    // keeps the picture. New image data replaces the old as a whole, its size and encoding
    // included.
    if (update.has_image_data()) {
        *image.mutable_image_data() = update.image_data();
    }
    if (update.has_clicked_at()) {
        *image.mutable_clicked_at() = update.clicked_at();
    }
}

void UIElement::ApplyUpdateToXml(corvaneapp::AppUIElement const& change, tinyxml2::XMLDocument& document,
                                 std::deque<tinyxml2::XMLElement*> const& elements) const
{
    if (elements.empty()) {
        return;
    }
    try {
        // A copy, since the filter below removes entries and the caller's list must stay as it is.
        std::deque<tinyxml2::XMLElement*> targets = elements;
        if (!type.empty() && HasState(change)) {
            // Keeps the elements whose tag matches this one's type. The filter runs just for
            // changes with a state, so a change of visibility alone reaches all the given
            // elements, while one that carries both reaches the matching ones.
            std::erase_if(targets, [this](tinyxml2::XMLElement* element) { return type != element->Name(); });
            State const& update = change.state();
            bool const withImage = update.state_case() == State::kImageState && update.image_state().has_image_data();
            // A button has no value to store, and an image change without data, such as a click,
            // must not overwrite the picture in the document with empty text.
            bool const writeValue = type != "button" && !(type == "image" && !withImage);
            std::string const value = writeValue ? ValueText(change) : std::string();
            for (tinyxml2::XMLElement* element : targets) {
                if (writeValue) {
                    element->SetAttribute("value", value.c_str());
                }
                if (type == "dropdown" && update.state_case() == State::kDropdownState) {
                    element->DeleteChildren();
                    for (std::string const& option : update.dropdown_state().options()) {
                        tinyxml2::XMLElement* const item = document.NewElement("item");
                        item->SetText(option.c_str());
                        element->InsertEndChild(item);
                    }
                }
            }
        }
        // Uses the list as filtered above, and runs for changes without a state as well.
        if (change.has_is_visible()) {
            for (tinyxml2::XMLElement* element : targets) {
                element->SetAttribute("visible", change.is_visible() ? "true" : "false");
            }
        }
    } catch (std::exception const&) {
        Log::instance().addInternal(
            Logging::DEBUG, "AppManager: update of UI element \"%s\" XML requested but element was not found in definition",
            change.element_name());
    }
}

} // namespace Corvane::Apps
