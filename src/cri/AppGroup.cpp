/*
 * Carries out the APP requests of a CRI connection. Handle finds the app registry, splits the
 * request into words and takes the first one either as a command of its own or as the name of an
 * app, whose command follows. Listing apps and UI events are open to every connection; the other
 * commands need the active one. A UI event is turned into a protobuf message by UIChange and then
 * handed to the app. Missing words end a request by an exception, which Handle leaves to its
 * caller.
 */
#include "cri/AppGroup.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "apps/AppManager.h"
#include "corvaneapp.pb.h"
#include "cri/AppMessages.h"
#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

namespace Corvane::Cri {

namespace {

// Index into the whole request. The indices given to At count from the first word after the type
// instead.
constexpr std::size_t TYPE_WORD = 2;

// Word i; a request one word too short has read "CRIEND" already, so a
// word past it ends the request.
std::string const& At(std::vector<std::string> const& words, std::size_t i)
{
    if (i >= words.size()) {
        throw std::out_of_range("APP request without word " + std::to_string(i));
    }
    return words[i];
}

bool IsTrue(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF. "TRUE" counts as true, "1" does not.
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text == "true";
}

// The leading decimal number of the text; 0 when there is none.
double Number(std::string const& text) { return std::strtod(text.c_str(), nullptr); }

} // namespace

// Words 0 and 1 are the app name and "UIEvent". On false, change already holds the element name,
// so the caller must drop it.
bool AppGroup::UIChange(Request const& request, std::vector<std::string> const& words,
                        corvaneapp::AppUIElement& change)
{
    std::string const& element = At(words, 2);
    std::string const& kind = At(words, 3);
    // Read before the kind is known, so an event of any kind without this word throws.
    std::string const& value = At(words, 4);
    change.set_element_name(element);
    if (kind == "text") {
        // A text may contain blanks, at which words has been split, so it is taken from the
        // unsplit request by its quotes.
        std::vector<std::string> const quoted = StringUtils::SplitIgnoreEscaped(AppGroup::Fields(request), '"', true);
        if (quoted.empty()) {
            throw std::out_of_range("APP text event without quoted text");
        }
        change.mutable_state()->mutable_textfield_state()->set_current_text(StringUtils::UnescapeHtml(quoted.front()));
    } else if (kind == "number") {
        change.mutable_state()->mutable_numberfield_state()->set_current_number(Number(value));
    } else if (kind == "click") {
        change.mutable_state()->set_button_state(IsTrue(value) ? corvaneapp::CLICKED : corvaneapp::NOT_CLICKED);
    } else if (kind == "toggle") {
        change.mutable_state()->set_checkbox_state(IsTrue(value) ? corvaneapp::CHECKED : corvaneapp::UNCHECKED);
    } else if (kind == "clickat") {
        auto* const clicked = change.mutable_state()->mutable_image_state()->mutable_clicked_at();
        clicked->set_is_clicked(IsTrue(value) ? corvaneapp::CLICKED : corvaneapp::NOT_CLICKED);
        // Only this kind reads words 5 and 6. If one is missing, the exception leaves change half
        // filled, but it also keeps Handle from saving it.
        clicked->set_x(Number(At(words, 5)));
        clicked->set_y(Number(At(words, 6)));
    } else {
        Log::instance().addInternal(Logging::ERROR, "App command \"UIEvent\" element type \"%s\" unknown!", kind);
        return false;
    }
    return true;
}

std::string AppGroup::Fields(Request const& request)
{
    std::string_view const text = request.Text();
    std::string_view const type = request.Word(TYPE_WORD);
    // Works only while Word returns a view into the same buffer as Text. A type that ends at
    // offset 15 gives 15, and skipping the blank makes it 16.
    std::size_t start = static_cast<std::size_t>(type.data() + type.size() - text.data());
    if (start < text.size()) {
        ++start; // the blank after the type
    }
    return std::string(text.substr(std::min(start, text.size())));
}

std::vector<std::string> AppGroup::Words(Request const& request)
{
    std::vector<std::string> words = StringUtils::SplitIgnoreEscaped(Fields(request), ' ', false);
    // The last part is left as it is; it is normally "CRIEND".
    if (!words.empty()) {
        words.back() = StringUtils::UnescapeBackslash(words.back());
    }
    return words;
}

void AppGroup::Handle(RequestContext& connection, Request& request)
{
    Apps::AppManager* const apps = AppRegistryOf(connection.Shell());
    if (apps == nullptr) {
        Log::addError("CRI-Server: APP request not handled, no app registry");
        return;
    }
    Handle(connection, request, *apps);
}

void AppGroup::Handle(RequestContext& connection, Request& request, Apps::AppManager& apps)
{
    std::vector<std::string> const words = Words(request);
    std::string const& first = At(words, 0);
    // Read once, so the whole request is judged by one state.
    bool const active = connection.IsActive();
    if (first == "List") {
        AppMessages::SendAppsList(connection, apps);
        return;
    }
    // Without the active connection these two words fall through to the app lookup and are treated
    // as app names.
    if (active && (first == "Install" || first == "Update")) {
        AppMessages::InstallAppAsync(connection, apps, At(words, 1), first == "Update");
        return;
    }
    // The shared pointer keeps the app object alive to the end of this call, even if Remove takes
    // it out of the registry.
    std::shared_ptr<Apps::App> const app = apps.GetApp(first);
    if (!app) {
        Log::instance().addInternal(Logging::ERROR, "App \"%s\" unknown!", first);
        return;
    }
    std::string const& command = At(words, 1);
    if (command == "UIEvent") {
        corvaneapp::AppUIElement change;
        if (UIChange(request, words, change)) {
            app->SaveUIChange(change);
        }
    } else if (active && command == "Enable") {
        apps.EnableApp(first);
    } else if (active && command == "Disable") {
        apps.DisableApp(first);
    } else if (active && command == "Remove") {
        apps.RemoveApp(first);
    } else if (active && command == "Backup") {
        AppMessages::BackupAppAsync(connection, apps, first);
    } else if (active && command == "SplitScreen") {
        // The closing "CRIEND" counts as a word: name, "SplitScreen", value and "CRIEND" make 4.
        // With only 3, words[2] would be "CRIEND" and read as false.
        if (words.size() >= 4) {
            apps.SetSplitScreen(first, IsTrue(words[2]));
        }
        connection.SaveProjectConfig();
    } else {
        // Also reached by a known command on a connection that is not active, so the log calls
        // that one unknown too.
        Log::instance().addInternal(Logging::ERROR, "App command \"%s\" unknown!", command);
    }
}

} // namespace Corvane::Cri
