/*
 * Drives the UI model of an app from a small page in a temp dir and compares the element read from
 * the document, the saved element and the XML text handed out. A change goes through SaveUIChange,
 * which updates both the saved element and the document and keeps separate times for state and
 * visibility. AddUpdatedUIElements then reports a state change once for the same SentTimes object.
 * An element counts as saved only after a change has reached it, so the tests that look at saved
 * elements send one first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/AppDeclarations.h"
#include "apps/UIElement.h"
#include "apps/UIXml.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

using State = corvaneapp::AppUIElement_AppUIState;

// Besides the plain elements it holds awkward input: a number with a unit, an empty item, a
// foreign child, and the name "twin" used twice at different depths. Several tests share it, so a
// new value here alters their expected results.
constexpr char const* UI_PAGE = R"(<ui>
  <textbox name="tb" value="hello"/>
  <text name="tx" label="Caption"/>
  <numberbox name="nb" value="12.5mm"/>
  <button name="bt" visible="FALSE"/>
  <checkbox name="cb" value="True"/>
  <toggle name="tg" value="1"/>
  <combobox name="co" value="b"><item>a</item><item>b</item><item/><other>x</other><item>c</item></combobox>
  <image name="im" width="64px" height="48" value="/9j/4A=="/>
  <dropdown name="dd" value="one"><item>one</item></dropdown>
  <label name="lb" visible="yes"/>
  <group><textbox name="twin" value="first"/></group>
  <textbox name="twin" value="second"/>
</ui>)";

// Carries a name but no state or visibility. SaveUIChange refuses it as empty in this form, so
// callers add what should change.
corvaneapp::AppUIElement Change(std::string const& name)
{
    corvaneapp::AppUIElement change;
    change.set_element_name(name);
    return change;
}

corvaneapp::AppUIElement TextChange(std::string const& name, std::string const& text)
{
    corvaneapp::AppUIElement change = Change(name);
    change.mutable_state()->mutable_textfield_state()->set_current_text(text);
    return change;
}

corvaneapp::AppUIElement NumberChange(std::string const& name, double number)
{
    corvaneapp::AppUIElement change = Change(name);
    change.mutable_state()->mutable_numberfield_state()->set_current_number(number);
    return change;
}

class AppUITest : public testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_Dir / "ui.xml") << UI_PAGE;
        m_App->LoadUIDocument(m_Dir / "ui.xml");
        // Drops the lines logged while loading, so the collision warning checked later has to come
        // from reading the elements.
        TakeLogLines();
    }

    // The element as saved after its first change (a visibility that changes
    // nothing else).
    Apps::UIElement Saved(std::string const& name)
    {
        // Stays default-constructed if the element was never saved, so a check for an absent state
        // also passes for an unsaved element.
        Apps::UIElement found;
        m_App->ForEachSavedUIElement([&](std::string const& key, Apps::UIElement const& element) {
            if (key == name) {
                found = element;
            }
        });
        return found;
    }

    // The attribute of the first document element of that name and tag.
    std::string Attribute(std::string const& name, char const* attribute)
    {
        // Parses the text handed out once more, so the check covers the serialized document and
        // not the app's own tree.
        tinyxml2::XMLDocument document;
        document.Parse(m_App->GetXmlUIDefinition().c_str());
        // The document lives on the stack, so the shared_ptr gets a deleter that does nothing. The
        // elements found point into the document and are valid only until this function returns.
        auto const elements = Apps::QueryXmlUIElements(
            std::shared_ptr<tinyxml2::XMLDocument>(&document, [](tinyxml2::XMLDocument*) {}), name);
        if (elements.empty() || elements.front()->Attribute(attribute) == nullptr) {
            return "<none>";
        }
        return elements.front()->Attribute(attribute);
    }

    TempDir m_Dir;
    std::shared_ptr<Apps::App> m_App = MakeApp("Painter", {});
};

namespace {

// What each kind reads from the document when it is first needed.
TEST_F(AppUITest, ElementKindsReadTheirStateFromTheDocument)
{
    struct Case {
        std::string name;
        State::StateCase kind;
        std::string value; // the state as text
        std::string visible;
    };
    // "12.5mm" gives 12.5 and "64px" gives 64, while the empty item and the "other" child do not
    // become options. The toggle is off because "1" is not read as true, whereas a visibility of
    // "yes" falls back to visible. "twin" is "second" because the search finds the later child of
    // the page before the one nested in the group.
    std::vector<Case> const cases{
        {"tb", State::kTextfieldState, "hello", "unset"},
        {"tx", State::kTextfieldState, "Caption", "unset"},
        {"nb", State::kNumberfieldState, "12.5", "unset"},
        {"bt", State::kButtonState, "0", "false"},
        {"cb", State::kCheckboxState, "1", "unset"},
        {"tg", State::kCheckboxState, "0", "unset"},
        {"co", State::kDropdownState, "b of a,b,c", "unset"},
        {"im", State::kImageState, "64x48 JPEG ffd8ffe0", "unset"},
        {"dd", State::STATE_NOT_SET, "", "unset"},
        {"lb", State::STATE_NOT_SET, "", "true"},
        {"twin", State::kTextfieldState, "second", "unset"},
    };
    for (Case const& c : cases) {
        Apps::UIElement const element = m_App->GetAppUIElementFromXML(c.name);
        State const& state = element.state.state();
        EXPECT_EQ(element.state.element_name(), c.name);
        EXPECT_EQ(state.state_case(), c.kind) << c.name;
        std::string value;
        switch (state.state_case()) {
        case State::kTextfieldState:
            value = state.textfield_state().current_text();
            break;
        case State::kNumberfieldState:
            value = Apps::FormatUINumber(state.numberfield_state().current_number());
            break;
        case State::kButtonState:
            value = std::to_string(state.button_state());
            break;
        case State::kCheckboxState:
            value = std::to_string(state.checkbox_state());
            break;
        case State::kDropdownState:
            value = state.dropdown_state().selected_option() + " of ";
            for (int i = 0; i < state.dropdown_state().options_size(); ++i) {
                value += (i > 0 ? "," : "") + state.dropdown_state().options(i);
            }
            break;
        case State::kImageState: {
            auto const& image = state.image_state().image_data();
            char hex[3];
            value = std::to_string(image.width()) + "x" + std::to_string(image.height()) +
                (image.encoding() == corvaneapp::ImageState_ImageData::JPEG ? " JPEG " : " ? ");
            // Bytes are taken as unsigned char: a signed d8 would widen to ffffffd8, and the
            // buffer for two digits would cut that to "ff".
            for (unsigned char byte : image.data()) {
                std::snprintf(hex, sizeof(hex), "%02x", byte);
                value += hex;
            }
            break;
        }
        default:
            break;
        }
        EXPECT_EQ(value, c.value) << c.name;
        // is_visible() returns false for an unset field too, so presence is asked first to keep
        // "unset" apart from "false".
        std::string const visible =
            element.state.has_is_visible() ? (element.state.is_visible() ? "true" : "false") : "unset";
        EXPECT_EQ(visible, c.visible) << c.name;
    }
    EXPECT_THAT(TakeLogTexts(Logging::WARN),
                ElementsAre("UI element name collision in app \"Painter\", element name \"twin\""));
}

// Changes to the model and the document, by the pair of kinds.
TEST_F(AppUITest, ChangesUpdateModelAndDocument)
{
    struct Case {
        corvaneapp::AppUIElement change;
        std::string modelText; // text, number or selection after the change
        std::string value;     // the document's "value" after the change
        std::string error;
    };
    corvaneapp::AppUIElement dropdown = Change("co");
    dropdown.mutable_state()->mutable_dropdown_state()->add_options("one");
    dropdown.mutable_state()->mutable_dropdown_state()->add_options("two");
    dropdown.mutable_state()->mutable_dropdown_state()->set_selected_option("two");
    corvaneapp::AppUIElement button = Change("cb");
    button.mutable_state()->set_button_state(corvaneapp::CLICKED);
    // The rows share one app and build on each other: the last expects -0.125 because the fourth
    // set it. Numbers keep six significant digits, so 1234567 becomes 1.23457e+06. "x" is not an
    // option of the combobox, so the model has no selection while the document takes "x". A change
    // of the wrong kind leaves the model's state alone but still writes the document: "" for the
    // button, "7" for the text.
    std::vector<Case> const cases{
        {TextChange("tb", "world"), "world", "world", ""},
        {NumberChange("tb", 2.5), "2.5", "2.5", ""},
        {NumberChange("tb", 1234567), "1.23457e+06", "1.23457e+06", ""},
        {NumberChange("nb", -0.125), "-0.125", "-0.125", ""},
        {TextChange("co", "a"), "a", "a", ""},
        {TextChange("co", "x"), "", "x", ""},
        {dropdown, "two of one,two", "two", ""},
        {button, "1", "", "Invalid update for app UI element of type \"checkbox\" in app \"Painter\""},
        {TextChange("nb", "7"), "-0.125", "7",
         "Invalid update for app UI element of type \"numberfield\" in app \"Painter\""},
    };
    for (Case const& c : cases) {
        std::string const name = c.change.element_name();
        // Compared with "not earlier" below, because two readings of a steady clock may be equal.
        auto const before = std::chrono::steady_clock::now();
        m_App->SaveUIChange(c.change);
        Apps::UIElement const element = Saved(name);
        State const& state = element.state.state();
        std::string model;
        if (state.has_textfield_state()) {
            model = state.textfield_state().current_text();
        } else if (state.has_numberfield_state()) {
            model = Apps::FormatUINumber(state.numberfield_state().current_number());
        } else if (state.has_dropdown_state()) {
            model = state.dropdown_state().selected_option();
            // The suffix is fixed text that matches the table; the options themselves are compared
            // right after it.
            if (c.change.state().has_dropdown_state()) {
                model += " of one,two";
                EXPECT_THAT(state.dropdown_state().options(), ElementsAre("one", "two"));
            }
        } else if (state.has_checkbox_state()) {
            model = std::to_string(state.checkbox_state());
        }
        EXPECT_EQ(model, c.modelText) << name;
        EXPECT_EQ(Attribute(name, "value"), c.value) << name;
        // The serialized bytes are compared because protobuf messages have no operator==. The
        // whole change is kept as the last update, even one of the wrong kind.
        EXPECT_EQ(element.lastUpdate.SerializeAsString(), c.change.SerializeAsString()) << name;
        EXPECT_GE(element.stateChanged, before) << "a mismatch still counts as the last update: " << name;
        EXPECT_EQ(TakeLogTexts(Logging::ERROR), c.error.empty() ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{c.error})
            << name;
    }
    // A combobox keeps its items in the document; a "dropdown" element has no
    // model state, but its items and value are rewritten.
    EXPECT_THAT(m_App->GetXmlUIDefinition(), HasSubstr("<item>c</item>"));
    corvaneapp::AppUIElement items = dropdown;
    items.set_element_name("dd");
    m_App->SaveUIChange(items);
    EXPECT_EQ(Attribute("dd", "value"), "two");
    EXPECT_THAT(m_App->GetXmlUIDefinition(), HasSubstr("<dropdown name=\"dd\" value=\"two\">\n        <item>one</item>\n        <item>two</item>\n    </dropdown>"));
    EXPECT_FALSE(Saved("dd").lastUpdate.has_state()) << "no state kept for it";
}

// A visibility change alone moves the visibility and its time, not the last
// update; the same visibility again moves nothing.
TEST_F(AppUITest, VisibilityOnlyChanges)
{
    // A state change comes first, so that there is something to send and a state time that the
    // visibility change must leave alone.
    m_App->SaveUIChange(TextChange("tb", "world"));
    Apps::UIElement const before = Saved("tb");
    // Remembers what was already sent. The same object goes into both AddUpdatedUIElements calls,
    // and the second relies on it to leave "tb" out.
    Apps::App::SentTimes sent;
    corvaneapp::Event event;
    m_App->AddUpdatedUIElements(event, sent);
    EXPECT_EQ(event.ui_updates_size(), 1);

    corvaneapp::AppUIElement hide = Change("tb");
    hide.set_is_visible(false);
    m_App->SaveUIChange(hide);
    Apps::UIElement const hidden = Saved("tb");
    // An unset visibility would pass here as well; the newer time and the document attribute below
    // prove that the change arrived.
    EXPECT_FALSE(hidden.state.is_visible());
    EXPECT_GT(hidden.visibilityChanged, before.visibilityChanged);
    EXPECT_EQ(hidden.stateChanged, before.stateChanged);
    EXPECT_EQ(Attribute("tb", "visible"), "false");
    corvaneapp::Event none;
    m_App->AddUpdatedUIElements(none, sent);
    EXPECT_EQ(none.ui_updates_size(), 0) << "sent once only, and a visibility alone is not sent";

    m_App->SaveUIChange(hide);
    EXPECT_EQ(Saved("tb").visibilityChanged, hidden.visibilityChanged);
}

// Changes that cannot apply: each reported, none creating an element.
TEST_F(AppUITest, RefusedChanges)
{
    m_App->SaveUIChange(Change("tb"));
    m_App->SaveUIChange(TextChange("missing", "x"));
    // An empty name is dropped without a log line, so the three changes give two errors.
    m_App->SaveUIChange(TextChange("", "x"));
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre("Received empty ui change (element \"tb\")!  app: \"Painter\"",
                            "Could not update UI element \"missing\" for app \"Painter\""));
    int saved = 0;
    m_App->ForEachSavedUIElement([&](std::string const&, Apps::UIElement const&) { ++saved; });
    EXPECT_EQ(saved, 0);
    corvaneapp::AppAction action;
    action.add_request_ui_state("tb");
    corvaneapp::Event event;
    Apps::App::SentTimes sent;
    m_App->AddRequestedUIElements(event, sent, action);
    EXPECT_EQ(event.ui_updates_size(), 0) << "never changed: not reported";
}

// Without a usable document the app keeps no UI: a missing file is quiet, a
// malformed one is logged; changes are ignored either way.
TEST_F(AppUITest, AppWithoutUsableDocument)
{
    struct Case {
        char const* content; // null: no file
        bool logged;
    };
    // The second text is malformed because its textbox is never closed.
    for (Case const c : {Case{nullptr, false}, Case{"<ui><textbox name=\"t\" value=\"a\"></ui>", true}}) {
        TempDir folder;
        if (c.content != nullptr) {
            std::ofstream(folder / "ui.xml") << c.content;
        }
        auto app = MakeApp("Bare", {});
        app->LoadUIDocument(folder / "ui.xml");
        if (c.content == nullptr) {
            EXPECT_EQ(app->GetXmlUIDefinition(), "");
        }
        // Must neither save an element nor log anything: the one error allowed for the malformed
        // file comes from loading it.
        app->SaveUIChange(TextChange("t", "b"));
        int saved = 0;
        app->ForEachSavedUIElement([&](std::string const&, Apps::UIElement const&) { ++saved; });
        EXPECT_EQ(saved, 0);
        std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
        EXPECT_EQ(errors.size(), c.logged ? 1U : 0U) << testing::PrintToString(errors);
        if (c.logged) {
            EXPECT_THAT(errors[0], HasSubstr("AppManager: Could not read the UI of app \"Bare\""));
        }
    }
}

TEST(AppUIXmlTest, ParseBoolAndQueryOrder)
{
    // The second argument is the result for null and for text that is neither true nor false in
    // any case. "0" is such a text, so it gives true here only because the fallback is true.
    EXPECT_TRUE(Apps::ParseBool("TRUE", false));
    EXPECT_FALSE(Apps::ParseBool("fAlse", true));
    EXPECT_TRUE(Apps::ParseBool("0", true));
    EXPECT_FALSE(Apps::ParseBool(nullptr, false));
    auto document = std::make_shared<tinyxml2::XMLDocument>();
    document->Parse(R"(<a name="n" id="1"><b name="n" id="2"/><b name="n" id="3"/></a>)");
    std::vector<std::string> ids;
    for (tinyxml2::XMLElement* element : Apps::QueryXmlUIElements(document, "n")) {
        ids.push_back(element->Attribute("id"));
    }
    // The order is that of a walk with a stack: after 1 its children are taken last first, so 3
    // comes before 2. Code that uses the first hit therefore gets the last of several siblings
    // with the same name.
    EXPECT_THAT(ids, ElementsAre("1", "3", "2"));
    EXPECT_THAT(Apps::QueryXmlUIElements(document, ""), IsEmpty());
}

} // namespace

} // namespace
