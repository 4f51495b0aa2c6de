/*
 * Walks the saved UI elements of the enabled apps and sends those whose change times are newer
 * than the ones noted for this client. State and visibility have separate stamps, so a change of
 * one does not repeat the other.
 */
#include "cri/AppUIRelay.h"

#include <memory>

#include "apps/AppManager.h"
#include "apps/UIElement.h"
#include "cri/AppMessageText.h"

namespace Corvane::Cri {

void AppUIRelay::Publish(Apps::AppManager& apps, Send const& send)
{
    apps.ForEachEnabledApp([this, &send](std::shared_ptr<Apps::App> app) {
        app->ForEachSavedUIElement([this, &send, &app](std::string const& name, Apps::UIElement const& element) {
            PublishElement(app->Name(), name, element, send);
        });
    });
}

void AppUIRelay::PublishElement(std::string const& app, std::string const& name, Apps::UIElement const& element,
                                Send const& send)
{
    // Entries are never removed, so an element that returns with unchanged times, for instance
    // after its app was disabled for a while, is not sent again.
    auto& sentOfApp = m_SentUIStamps[app];
    auto found = sentOfApp.find(name);
    bool const isNew = found == sentOfApp.end();
    if (isNew) {
        found = sentOfApp.emplace(name, Sent{}).first;
    }
    Sent& sent = found->second;
    if (isNew || element.stateChanged > sent.state) {
        // A button's update has no text: nothing to send for it.
        std::string const text = AppMessageText::UIUpdate(element.lastUpdate);
        if (!text.empty()) {
            send("APP " + app + " UIUpdate " + text);
        }
        // The stamp also moves on when there was no text, or the element would be converted again
        // on every call.
        sent.state = element.stateChanged;
    }
    if (isNew || element.visibilityChanged > sent.visibility) {
        if (element.state.has_is_visible()) {
            send("APP " + app + " UIUpdate " + name + " visible " + (element.state.is_visible() ? "true" : "false"));
        }
        sent.visibility = element.visibilityChanged;
    }
}

} // namespace Corvane::Cri
