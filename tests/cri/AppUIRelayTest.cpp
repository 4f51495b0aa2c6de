#include "cri/AppUIRelay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "apps/UIElement.h"

namespace Corvane::Cri {
namespace {

using namespace std::chrono_literals;

// Two clients' relays watching the elements of one app.
class AppUIRelayTest : public testing::Test {
protected:
    std::vector<std::string> Publish(AppUIRelay& relay)
    {
        std::vector<std::string> sent;
        for (auto const& [name, element] : m_Elements) {
            relay.PublishElement("Panel", name, element, [&sent](std::string text) { sent.push_back(std::move(text)); });
        }
        return sent;
    }

    void SetText(std::string const& name, std::string const& text)
    {
        Apps::UIElement& element = m_Elements[name];
        element.lastUpdate.set_element_name(name);
        element.lastUpdate.mutable_state()->mutable_textfield_state()->set_current_text(text);
        element.state = element.lastUpdate;
        m_Now += 1ms;
        element.stateChanged = m_Now;
    }

    void SetVisible(std::string const& name, bool visible)
    {
        Apps::UIElement& element = m_Elements[name];
        element.state.set_is_visible(visible);
        m_Now += 1ms;
        element.visibilityChanged = m_Now;
    }

    std::map<std::string, Apps::UIElement> m_Elements;
    std::chrono::steady_clock::time_point m_Now = std::chrono::steady_clock::now();
    AppUIRelay m_A;
    AppUIRelay m_B;
};

TEST_F(AppUIRelayTest, EveryChangeReachesEachClientOnce)
{
    m_Elements["idle"]; // never changed, no visibility: nothing to send
    SetText("field", "Hello world");
    SetVisible("lamp", false);
    std::vector<std::string> const first{R"(APP Panel UIUpdate field text "Hello world")",
                                         "APP Panel UIUpdate lamp visible false"};
    EXPECT_EQ(Publish(m_A), first);
    EXPECT_TRUE(Publish(m_A).empty());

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
    button.lastUpdate.mutable_state()->set_button_state(corvaneapp::CLICKED);
    button.stateChanged = m_Now;
    button.state.set_is_visible(true);
    EXPECT_EQ(Publish(m_A), (std::vector<std::string>{"APP Panel UIUpdate go visible true"}));
    EXPECT_TRUE(Publish(m_A).empty());
}

} // namespace
} // namespace Corvane::Cri
