#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "corvaneapp.pb.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Corvane::Apps {

// One element of an app's user interface as the controller keeps it: built
// from the element of the app's "ui.xml" on its first change, then updated
// by every change from the app or a CRI client.
struct UIElement {
    UIElement() = default;
    // The element's name, visibility and state as the document describes
    // them; the tag decides the kind of state.
    explicit UIElement(tinyxml2::XMLElement const& element);

    // Applies a change to the state and visibility. A state change becomes
    // lastUpdate with a new time, also when its kind does not fit (that is
    // only logged, naming `app`); a visibility that differs moves its time.
    void ApplyUpdate(corvaneapp::AppUIElement const& change, std::string const& app);
    // Writes the change into the document's elements of its name: "value",
    // "visible" and, for a "dropdown", the "item" children.
    void ApplyUpdateToXml(corvaneapp::AppUIElement const& change, tinyxml2::XMLDocument& document,
                          std::deque<tinyxml2::XMLElement*> const& elements) const;

    void UpdateButton(corvaneapp::AppUIElement const& change, std::string const& app);
    void UpdateCheckbox(corvaneapp::AppUIElement const& change, std::string const& app);
    void UpdateDropdown(corvaneapp::AppUIElement const& change, std::string const& app);
    void UpdateTextfield(corvaneapp::AppUIElement const& change, std::string const& app);
    void UpdateNumberfield(corvaneapp::AppUIElement const& change, std::string const& app);
    void UpdateImage(corvaneapp::AppUIElement const& change, std::string const& app);

    corvaneapp::AppUIElement state;                            // current state; is_visible is the element's visibility
    corvaneapp::AppUIElement lastUpdate;                       // the last change applied; empty until the first
    std::chrono::steady_clock::time_point stateChanged{};      // when lastUpdate was set; zero until then
    std::chrono::steady_clock::time_point visibilityChanged{}; // zero until the first change
    std::string type;                                          // the document element's tag
};

// A number as a default output stream prints it (printf's %g): 1.5, 1.23457e+06.
std::string FormatUINumber(double value);

} // namespace Corvane::Apps
