#pragma once

#include <string>

#include "corvaneapp.pb.h"

namespace Corvane::Cri {

// The text a client gets for an app's UI element update (after "APP <app>
// UIUpdate "): the element name, the element kind and its value:
//   checkbox  "<name> boolean true|false"
//   dropdown  "<name> combo "<selected>" "<option>"..."
//   textfield "<name> text "<text>""
//   number    "<name> number <%g>"
//   image     "<name> image <Base64 of the image bytes>"
// Quoted texts have their backslashes and quotes escaped. Stateless.
class AppMessageText {
public:
    // The text; empty for a button or an element without state.
    static std::string UIUpdate(corvaneapp::AppUIElement const& element);
};

} // namespace Corvane::Cri
