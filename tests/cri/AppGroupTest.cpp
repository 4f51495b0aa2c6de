/*
 * Checks how the text of an APP request is taken apart and turned into a user interface change.
 * Both helpers split the text with Request first; AppGroup::Words then gives the words after APP,
 * and AppGroup::UIChange fills a protobuf message from them. An unknown element type is refused
 * and logged, while a missing word throws std::out_of_range.
 */
#include "cri/AppGroup.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "corvaneapp.pb.h"
#include "cri/Request.h"
#include "support/LogCapture.h"

namespace Corvane::Cri {
namespace {

// Words and UI changes of APP requests as a client sends them.

std::vector<std::string> WordsOf(std::string const& text)
{
    Request request;
    request.Split(text);
    return AppGroup::Words(request);
}

TEST(AppGroupTest, WordsKeepEscapedBlanksAndEndWithCriend)
{
    EXPECT_EQ(WordsOf("CRISTART 3 APP List CRIEND"), (std::vector<std::string>{"List", "CRIEND"}));
    EXPECT_EQ(WordsOf("CRISTART 3 APP CRIEND"), (std::vector<std::string>{"CRIEND"}));
    EXPECT_EQ(WordsOf(R"(CRISTART 3 APP My\ App Enable CRIEND)"),
              (std::vector<std::string>{"My App", "Enable", "CRIEND"}));
    // Two blanks in a row enclose an empty word, and the backslash and t of the raw string become
    // a real tab.
    EXPECT_EQ(WordsOf(R"(CRISTART 3 APP a\tb  x CRIEND)"), (std::vector<std::string>{"a\tb", "", "x", "CRIEND"}));
}

// The change a UIEvent request describes, as its text form.
std::string ChangeOf(std::string const& fields)
{
    Request request;
    std::string const text = "CRISTART 7 APP Panel UIEvent " + fields + " CRIEND";
    request.Split(text);
    corvaneapp::AppUIElement change;
    if (!AppGroup::UIChange(request, AppGroup::Words(request), change)) {
        return "refused";
    }
    return change.ShortDebugString();
}

TEST(AppGroupTest, UIEventsBecomeChangesOfTheirKind)
{
    struct Case {
        std::string fields;
        std::string change;
    };
    // Where the value is left out, CRIEND stands in its place. It is no number, so current_number
    // stays unset as it does for abc, and it is not true, so the button counts as not clicked.
    std::vector<Case> const cases{
        {R"(field text "Hello world")", R"(element_name: "field" state { textfield_state { current_text: "Hello world" } })"},
        {R"(field text "say &quot;hi&quot; \"x\" &amp;")",
         R"(element_name: "field" state { textfield_state { current_text: "say \"hi\" \"x\" &" } })"},
        {"speed number 2.5", R"(element_name: "speed" state { numberfield_state { current_number: 2.5 } })"},
        {"speed number", R"(element_name: "speed" state { numberfield_state { } })"},
        {"speed number abc", R"(element_name: "speed" state { numberfield_state { } })"},
        {"go click TRUE", R"(element_name: "go" state { button_state: CLICKED })"},
        {"go click", R"(element_name: "go" state { button_state: NOT_CLICKED })"},
        {"box toggle true", R"(element_name: "box" state { checkbox_state: CHECKED })"},
        {"box toggle no", R"(element_name: "box" state { checkbox_state: UNCHECKED })"},
        {"pic clickat true 12.5 -3",
         R"(element_name: "pic" state { image_state { clicked_at { is_clicked: CLICKED x: 12.5 y: -3 } } })"},
        {"colour paint red", "refused"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(ChangeOf(c.fields), c.change) << c.fields;
    }
    // One entry for all the cases together: a bad number such as abc logs no error.
    EXPECT_EQ(Corvane::Test::TakeLogTexts(Logging::ERROR),
              (std::vector<std::string>{"App command \"UIEvent\" element type \"paint\" unknown!"}));
}

TEST(AppGroupTest, UIEventsMissingAWordThrow)
{
    // With "clickat true" the x falls on CRIEND and nothing is left for y. The last text does have
    // its word, but without quotes it is not accepted.
    for (std::string const fields : {"", "field", "pic clickat true", "field text hello"}) {
        EXPECT_THROW(ChangeOf(fields), std::out_of_range) << fields;
    }
}

} // namespace
} // namespace Corvane::Cri
