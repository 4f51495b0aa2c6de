/*
 * Checks what a client is told about the user interface of an app. An AppUIRelay stands for one
 * client: PublishElement compares an element with what that relay has already sent and passes on a
 * message only for news, so two relays fed from the same elements answer independently.
 * AppMessageText::UIUpdate is tested on its own for the text of each kind of element, where an
 * empty text means that there is nothing to send.
 */
#include "cri/AppUIRelay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "apps/UIElement.h"
#include "cri/AppMessageText.h"

namespace Corvane::Cri {
namespace {

using namespace std::chrono_literals;

// Two clients' relays watching the elements of one app.
class AppUIRelayTest : public testing::Test {
protected:
    // Offers every element to one relay and collects what it sends. The map is sorted by name, so
    // the messages come in that order, field before lamp, whichever was changed first.
    std::vector<std::string> Publish(AppUIRelay& relay)
    {
        std::vector<std::string> sent;
        for (auto const& [name, element] : m_Elements) {
            relay.PublishElement("Panel", name, element, [&sent](std::string text) { sent.push_back(std::move(text)); });
        }
        return sent;
    }

    // Sets the text as an app's update would: lastUpdate holds the change and state the result.
    // The assignment replaces the whole state, so a visibility set before on the same element is
    // lost.
    void SetText(std::string const& name, std::string const& text)
    {
        Apps::UIElement& element = m_Elements[name];
        element.lastUpdate.set_element_name(name);
        element.lastUpdate.mutable_state()->mutable_textfield_state()->set_current_text(text);
        element.state = element.lastUpdate;
        // Moving the clock on by hand gives every change a later time than the one before, however
        // fast the test runs.
        m_Now += 1ms;
        element.stateChanged = m_Now;
    }

    // Touches only the state and its own time stamp; lastUpdate and stateChanged stay as they are,
    // so no text is due again.
    void SetVisible(std::string const& name, bool visible)
    {
        Apps::UIElement& element = m_Elements[name];
        element.state.set_is_visible(visible);
        m_Now += 1ms;
        element.visibilityChanged = m_Now;
    }

    std::map<std::string, Apps::UIElement> m_Elements;
    std::chrono::steady_clock::time_point m_Now = std::chrono::steady_clock::now();
    // Each relay keeps its own record of what was sent, so publishing to m_A must not use up
    // anything for m_B.
    AppUIRelay m_A;
    AppUIRelay m_B;
};

namespace {

TEST_F(AppUIRelayTest, EveryChangeReachesEachClientOnce)
{
    m_Elements["idle"]; // never changed, no visibility: nothing to send
    SetText("field", "Hello world");
    SetVisible("lamp", false);
    std::vector<std::string> const first{R"(APP Panel UIUpdate field text "Hello world")",
                                         "APP Panel UIUpdate lamp visible false"};
    EXPECT_EQ(Publish(m_A), first);
    EXPECT_TRUE(Publish(m_A).empty());

    // Both elements change again, with quotes in the text to show that they are escaped on the way
    // out.
    SetText("field", "say \"hi\"");
    SetVisible("lamp", true);
    std::vector<std::string> const second{R"(APP Panel UIUpdate field text "say \"hi\"")",
                                          "APP Panel UIUpdate lamp visible true"};
    EXPECT_EQ(Publish(m_A), second);
    EXPECT_TRUE(Publish(m_A).empty());
    // A client that comes later gets the current state once.
    EXPECT_EQ(Publish(m_B), second);
    EXPECT_TRUE(Publish(m_B).empty());
}

TEST_F(AppUIRelayTest, ButtonUpdatesSendNothingButAreRecorded)
{
    Apps::UIElement& button = m_Elements["go"];
    // UIUpdate has no text for a button, and no empty message may go out in its place. Neither
    // message carries an element name, so the "go" that is sent comes from the map key.
    button.lastUpdate.mutable_state()->set_button_state(corvaneapp::CLICKED);
    button.stateChanged = m_Now;
    // visibilityChanged is left alone on purpose of the case: a visibility this client has not
    // been told yet is sent even without a time stamp.
    button.state.set_is_visible(true);
    EXPECT_EQ(Publish(m_A), (std::vector<std::string>{"APP Panel UIUpdate go visible true"}));
    EXPECT_TRUE(Publish(m_A).empty());
}

corvaneapp::AppUIElement Element(std::string const& name)
{
    corvaneapp::AppUIElement element;
    element.set_element_name(name);
    return element;
}

corvaneapp::AppUIElement Number(double value)
{
    corvaneapp::AppUIElement element = Element("speed");
    element.mutable_state()->mutable_numberfield_state()->set_current_number(value);
    return element;
}

// One text per member of the state oneof; quoted texts escaped, the name
// sent as it is.
TEST(AppMessageTextTest, UIUpdateOfEachElementKind)
{
    struct Case {
        corvaneapp::AppUIElement element;
        std::string text;
    };
    std::vector<Case> cases;

    // The blank in the name stays as it is, without quotes or a backslash.
    corvaneapp::AppUIElement checked = Element("my box");
    checked.mutable_state()->set_checkbox_state(corvaneapp::CHECKED);
    cases.push_back({checked, "my box boolean true"});
    corvaneapp::AppUIElement unchecked = Element("box");
    unchecked.mutable_state()->set_checkbox_state(corvaneapp::UNCHECKED);
    cases.push_back({unchecked, "box boolean false"});

    corvaneapp::AppUIElement combo = Element("mode");
    // The selected option comes first, then all options in order, each in quotes. With nothing
    // selected an empty pair of quotes still holds the first place.
    combo.mutable_state()->mutable_dropdown_state()->set_selected_option("b");
    combo.mutable_state()->mutable_dropdown_state()->add_options("a");
    combo.mutable_state()->mutable_dropdown_state()->add_options("b \"c\"");
    cases.push_back({combo, R"(mode combo "b" "a" "b \"c\"")"});
    corvaneapp::AppUIElement emptyCombo = Element("mode");
    emptyCombo.mutable_state()->mutable_dropdown_state();
    cases.push_back({emptyCombo, R"(mode combo "")"});

    corvaneapp::AppUIElement text = Element("label");
    // The text ends with a backslash and a line break, which have to leave as two characters each
    // so that the message stays on one line.
    text.mutable_state()->mutable_textfield_state()->set_current_text("say \"hi\"\\\n");
    cases.push_back({text, R"(label text "say \"hi\"\\\n")"});

    // Numbers have six significant digits, so 1234567 is rounded to 1.23457e+06 while 100000 is
    // written out. Small values change to the exponent form between 0.0001 and 0.00001.
    for (auto const& [value, number] : std::vector<std::pair<double, std::string>>{{0.5, "0.5"},
                                                                                   {100, "100"},
                                                                                   {100000, "100000"},
                                                                                   {1234567, "1.23457e+06"},
                                                                                   {0.0001, "0.0001"},
                                                                                   {0.00001, "1e-05"},
                                                                                   {-2.5, "-2.5"}}) {
        cases.push_back({Number(value), "speed number " + number});
    }

    corvaneapp::AppUIElement image = Element("cam");
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end after two bytes. The four bytes FF D8 00 01 become /9gAAQ== in Base64.
    image.mutable_state()->mutable_image_state()->mutable_image_data()->set_data(std::string("\xff\xd8\x00\x01", 4));
    cases.push_back({image, "cam image /9gAAQ=="});
    corvaneapp::AppUIElement clickOnly = Element("cam");
    // An image state without data still gives a message, with nothing after the blank.
    clickOnly.mutable_state()->mutable_image_state()->mutable_clicked_at()->set_is_clicked(corvaneapp::CLICKED);
    cases.push_back({clickOnly, "cam image "});

    corvaneapp::AppUIElement button = Element("go");
    button.mutable_state()->set_button_state(corvaneapp::CLICKED);
    cases.push_back({button, ""});
    corvaneapp::AppUIElement visibilityOnly = Element("go");
    // Visibility is not part of this text; the relay sends it as a message of its own.
    visibilityOnly.set_is_visible(false);
    cases.push_back({visibilityOnly, ""});

    for (Case const& c : cases) {
        SCOPED_TRACE(c.element.ShortDebugString());
        EXPECT_EQ(AppMessageText::UIUpdate(c.element), c.text);
    }
}

} // namespace
} // namespace Corvane::Cri

} // namespace
