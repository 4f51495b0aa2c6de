#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace Corvane::Apps {
class AppManager;
struct UIElement;
} // namespace Corvane::Apps

namespace Corvane::Cri {

// What one client has been sent of the apps' user interfaces: per app and
// element the state-change and visibility-change times last sent, so every
// change reaches the client once and a new client receives the whole
// current state. Used by one thread (the publishing one); no lock.
class AppUIRelay {
public:
    using Send = std::function<void(std::string)>;

    // Every element of every enabled app that changed since the last call,
    // in app and element name order, as "APP <app> UIUpdate ..." lines.
    void Publish(Apps::AppManager& apps, Send const& send);
    // The same for one element.
    void PublishElement(std::string const& app, std::string const& name, Apps::UIElement const& element,
                        Send const& send);

private:
    struct Sent {
        std::chrono::steady_clock::time_point state{};
        std::chrono::steady_clock::time_point visibility{};
    };
    std::map<std::string, std::map<std::string, Sent, std::less<>>, std::less<>> m_SentUIStamps;
};

} // namespace Corvane::Cri
