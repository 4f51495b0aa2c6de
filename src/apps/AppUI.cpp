// The UI side of an app: its "ui.xml" document and the saved states of its
// elements, changed by the app and by CRI clients.

#include <tinyxml2.h>

#include <exception>
#include <stdexcept>

#include "apps/App.h"
#include "apps/UIXml.h"
#include "foundation/Log.h"

namespace Corvane::Apps {

namespace {

// A state message whose oneof is unset counts as no state, while visibility counts whenever it is
// present, so a change that only hides an element (is_visible false) still passes.
bool HasStateOrVisibility(corvaneapp::AppUIElement const& element)
{
    return (element.has_state() &&
            element.state().state_case() != corvaneapp::AppUIElement_AppUIState::STATE_NOT_SET) ||
        element.has_is_visible();
}

} // namespace

void App::LoadUIDocument(std::filesystem::path const& file)
{
    // PRESERVE_WHITESPACE keeps the blanks in the texts of the elements, so GetXmlUIDefinition
    // prints them as the app wrote them.
    auto document = std::make_shared<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        if (document->LoadFile(file.string().c_str()) != tinyxml2::XML_SUCCESS) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: Could not read the UI of app \"%s\" (\"%s\"): %s",
                                        m_name, file.string(), std::string(document->ErrorStr()));
        }
    } else {
        document->LoadFile(file.string().c_str()); // keeps the load error: no UI
    }
    // Locked only once the file is parsed, so callers using the previous document wait just for
    // the exchange. A document that failed to load is stored as well; SaveUIChange sees its
    // Error() and drops changes.
    std::lock_guard lock(m_uiMutex);
    m_uiXmlState = UiXmlState{std::move(document), file};
}

std::string App::GetXmlUIDefinition() const
{
    std::lock_guard lock(m_uiMutex);
    if (!m_uiXmlState.document) {
        return {};
    }
    tinyxml2::XMLPrinter printer;
    m_uiXmlState.document->Print(&printer);
    return printer.CStr();
}

// Applies one change to both the saved element and the XML document, under one lock so that
// GetXmlUIDefinition cannot print the document between the two. A change without a name, or for an
// app without a usable document, is dropped silently; one with neither state nor visibility is
// logged.
void App::SaveUIChange(corvaneapp::AppUIElement const& change)
{
    std::string const& name = change.element_name();
    if (name.empty()) {
        return;
    }
    // GetCurrentUIState and GetAppUIElementFromXML lock m_uiMutex again on this thread, so it has
    // to be a recursive mutex.
    std::lock_guard lock(m_uiMutex);
    if (!m_uiXmlState.document || m_uiXmlState.document->Error()) {
        return;
    }
    if (!HasStateOrVisibility(change)) {
        Log::instance().addInternal(Logging::ERROR, "Received empty ui change (element \"%s\")!  app: \"%s\"", name,
                                    m_name);
        return;
    }
    try {
        // Throws when the name is neither saved nor in the XML; the handler below logs that and no
        // event is signalled.
        UIElement& element = GetCurrentUIState(name);
        element.ApplyUpdate(change, m_name);
        element.ApplyUpdateToXml(change, *m_uiXmlState.document, QueryXmlUIElements(m_uiXmlState.document, name));
    } catch (std::exception const&) {
        Log::instance().addInternal(Logging::ERROR, "Could not update UI element \"%s\" for app \"%s\"", name, m_name);
        return;
    }
    SignalEvents();
}

// A default stateChanged means no time was recorded, and gives nullopt just as an unknown name
// does.
std::optional<std::chrono::steady_clock::time_point> App::UIChangeTime(std::string const& name) const
{
    std::lock_guard lock(m_uiMutex);
    auto const found = m_uiElements.find(name);
    if (found == m_uiElements.end() || found->second.stateChanged == std::chrono::steady_clock::time_point{}) {
        return std::nullopt;
    }
    return found->second.stateChanged;
}

// `fn` runs with m_uiMutex held, so it should be short and must not add or remove saved elements
// during the iteration.
void App::ForEachSavedUIElement(std::function<void(std::string const&, UIElement const&)> const& fn) const
{
    std::lock_guard lock(m_uiMutex);
    for (auto const& [name, element] : m_uiElements) {
        fn(name, element);
    }
}

void App::AddUpdatedUIElements(corvaneapp::Event& event, SentTimes& map) const
{
    ForEachSavedUIElement(
        [this, &event, &map](std::string const&, UIElement const& element) { AddNewUpdates(element, map, event); });
}

bool App::AddNewUpdates(UIElement const& element, SentTimes& map, corvaneapp::Event& event) const
{
    std::lock_guard lock(m_uiMutex);
    std::string const& name = element.state.element_name();
    if (name.empty() || !HasStateOrVisibility(element.lastUpdate)) {
        return false;
    }
    auto const known = map.find(name);
    // `map` holds, by element name, the change time last sent. With 5 recorded, an element still
    // at 5 is skipped; once it changes at 7 it is sent and 7 is recorded.
    if (known != map.end() && known->second >= element.stateChanged) {
        return false;
    }
    *event.add_ui_updates() = element.lastUpdate;
    map[name] = element.stateChanged;
    return true;
}

void App::AddRequestedUIElements(corvaneapp::Event& event, SentTimes& map, corvaneapp::AppAction const& action) const
{
    if (action.request_ui_state().empty()) {
        return;
    }
    event.mutable_ui_updates()->Reserve(action.request_ui_state_size());
    for (std::string const& name : action.request_ui_state()) {
        AddCurrentUIState(name, map, event);
    }
}

// Sends the saved state, where AddNewUpdates sends the last update. The map stays untouched, so a
// request does not keep a pending update from being sent later. A name without a saved element
// adds nothing; it is not looked up in the XML.
bool App::AddCurrentUIState(std::string const& name, SentTimes& /*map*/, corvaneapp::Event& event) const
{
    std::lock_guard lock(m_uiMutex);
    auto const found = m_uiElements.find(name);
    if (found == m_uiElements.end()) {
        return false;
    }
    *event.add_ui_updates() = found->second.state;
    return true;
}

// The reference outlives the lock taken here, so a caller that uses it must hold m_uiMutex itself,
// as SaveUIChange does.
UIElement& App::GetCurrentUIState(std::string const& name)
{
    if (name.empty()) {
        throw std::runtime_error("empty app UI element name");
    }
    std::lock_guard lock(m_uiMutex);
    auto const found = m_uiElements.find(name);
    if (found != m_uiElements.end()) {
        return found->second;
    }
    // The element is built from the XML on first use. If that throws, nothing has been inserted,
    // and the next call tries again.
    return m_uiElements.emplace(name, GetAppUIElementFromXML(name)).first->second;
}

UIElement App::GetAppUIElementFromXML(std::string const& name) const
{
    std::lock_guard lock(m_uiMutex);
    std::deque<tinyxml2::XMLElement*> const elements = QueryXmlUIElements(m_uiXmlState.document, name);
    if (elements.empty()) {
        throw std::runtime_error("could not find app UI element \"" + name + "\" in XML UI definition of app \"" +
                                 m_name + "\"");
    }
    // Duplicate names are tolerated: the first match supplies the state.
    if (elements.size() > 1) {
        Log::instance().addInternal(Logging::WARN, "UI element name collision in app \"%s\", element name \"%s\"",
                                    m_name, name);
    }
    return UIElement(*elements.front());
}

} // namespace Corvane::Apps
