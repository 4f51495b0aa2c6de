#pragma once

#include <string>
#include <vector>

namespace Corvane::Cri {
class RequestContext;
}

namespace Corvane::Apps {
class AppManager;
}

namespace corvaneapp {
class AppUIElement;
}

namespace Corvane::Cri {

class Request;

// The "APP" message group: lists, installs, updates, enables, disables,
// removes and backs up apps, sets an app's split screen and hands UI events
// of a client to an app. None of its requests is acknowledged; results are
// the app messages and log lines. A passive connection may list apps and
// send UI events; its other requests are read as app commands it may not
// give and logged.
class AppGroup {
public:
    static void Handle(RequestContext& connection, Request& request);
    static void Handle(RequestContext& connection, Request& request, Apps::AppManager& apps);

    // The words after the message type up to and including "CRIEND", cut at
    // unescaped blanks, backslash sequences resolved.
    static std::vector<std::string> Words(Request const& request);
    // The UI change of a "UIEvent" request (words: app, "UIEvent", element,
    // kind, value, ...); false, with a log line, for an unknown kind. A
    // missing word, or a text event without quoted text, throws
    // std::out_of_range.
    static bool UIChange(Request const& request, std::vector<std::string> const& words,
                         corvaneapp::AppUIElement& change);
    // The fields after the message type as the client wrote them.
    static std::string Fields(Request const& request);
};

} // namespace Corvane::Cri
