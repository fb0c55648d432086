#include "guide_capture/capture_session.h"
#include "guide_capture/labels.h"
#include "guide_capture/step_state.h"

#include <gtest/gtest.h>

namespace tovrenic::guide_capture {
namespace {

using platform::AxNode;

AxNode node(std::string role, std::optional<std::string> title = std::nullopt)
{
    AxNode result;
    result.role = std::move(role);
    result.title = std::move(title);
    return result;
}

TEST(CleanLabel, CleansAndShortens)
{
    std::string eighty(80, 'a');
    std::string words;
    for (int i = 0; i < 14; ++i)
        words += "word" + std::to_string(i % 10) + " ";
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "  Save   as\tdraft : ", "Save as draft" },
        { "Name\xEF\xBC\x9A", "Name" },
        { "\xE2\x80\x9CSend\xE2\x80\x9D", "Send" },
        { "'Send'", "Send" },
        { "\"Note:\"", "Note:" },
        { "...!?", std::nullopt },
        { "", std::nullopt },
        { "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9" },
        { eighty, std::string(63, 'a') + "\xE2\x80\xA6" },
        { words, "word0 word1 word2 word3 word4 word5 word6 word7 word8 word9\xE2\x80\xA6" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_label(c.text), c.expected) << c.text;
}

TEST(StepTargets, AreChosenFromTheChain)
{
    // A menu item under a labelled menu-bar item is a selection in a menu.
    std::vector<AxNode> menu { node("AXMenuItem", "Save As…"), node("AXMenuBarItem", "File"), node("AXMenuBar") };
    auto item = describe_step_target(menu);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, ElementKind::MenuItem);
    EXPECT_EQ(item->label, "Save As…");
    EXPECT_EQ(item->container, "File");
    EXPECT_TRUE(item->container_is_menu);

    // Text under a button names the button.
    std::vector<AxNode> button { node("AXStaticText", "Publish"), node("AXButton"), node("AXWindow", "Editor") };
    auto publish = describe_step_target(button);
    EXPECT_EQ(publish->kind, ElementKind::Button);
    EXPECT_EQ(publish->label, "Publish");

    // A nameless search field is "Search".
    auto search_node = node("AXTextField");
    search_node.subrole = "AXSearchField";
    std::vector<AxNode> search { search_node };
    EXPECT_EQ(describe_step_target(search)->label, "Search");

    // A nameless text element takes the first label of its ancestors.
    std::vector<AxNode> plain { node("AXGroup"), node("AXGroup", "Sidebar"), node("AXWindow", "Files") };
    EXPECT_EQ(describe_step_target(plain)->label, "Sidebar");

    // A password field inside a row marks the target secure; its value never labels it.
    auto secret = node("AXSecureTextField");
    secret.value = "hunter2";
    secret.rect = platform::Rect { 1, 2, 30, 10 };
    std::vector<AxNode> secure { secret, node("AXRow", "Account") };
    auto password = describe_step_target(secure);
    EXPECT_TRUE(password->secure);
    EXPECT_TRUE(password->has_rect);
    EXPECT_NE(password->label, "hunter2");

    // A cell's field is labelled by its value.
    auto cell_field = node("AXTextField");
    cell_field.value = "  42  ";
    std::vector<AxNode> cell { cell_field, node("AXRow") };
    auto row = describe_step_target(cell);
    EXPECT_EQ(row->kind, ElementKind::Row);
    EXPECT_EQ(row->label, "42");

    EXPECT_FALSE(describe_step_target(std::vector<AxNode> {}));
}

TEST(StepTargets, ToggleStatesComeFromTheValue)
{
    struct Case {
        std::optional<std::string> value;
        ToggleState expected;
    };
    const Case cases[] = {
        { "1", ToggleState::On },
        { " true ", ToggleState::On },
        { "0", ToggleState::Off },
        { "false", ToggleState::Off },
        { "mixed", ToggleState::Unknown },
        { std::nullopt, ToggleState::Unknown },
    };
    for (const auto& c : cases) {
        auto box = node("AXCheckBox", "Remember me");
        box.value = c.value;
        std::vector<AxNode> chain { box };
        EXPECT_EQ(describe_step_target(chain)->toggle_state, c.expected) << c.value.value_or("(none)");
    }
}

// Runs presses and releases through the step rules the way the steps thread does.
class Steps : public ::testing::Test {
protected:
    void SetUp() override { m_state.id_prefix = "1b4e28ba"; }

    StepOutcome press(uint64_t t_ms, double x, double y, uint8_t button = 0,
        std::optional<StepTarget> target = std::nullopt)
    {
        ClickMark mark { t_ms, x, y, 0, button };
        mark.click_count = press_click_count(m_state, mark);
        if (is_repeat_click(m_state, mark))
            return make_click_event(m_state, mark, 1000 + t_ms, std::nullopt, {});
        return make_click_event(m_state, mark, 1000 + t_ms, target, {});
    }

    std::vector<CaptureEventType> types() const
    {
        std::vector<CaptureEventType> result;
        for (const auto& event : m_state.events)
            result.push_back(event.type);
        return result;
    }

    StepState m_state;
};

using T = CaptureEventType;

TEST_F(Steps, PressSequencesBecomeClickKinds)
{
    struct Case {
        const char* name;
        std::vector<std::tuple<uint64_t, double, uint8_t>> presses;
        std::vector<T> expected;
    };
    const Case cases[] = {
        { "300 ms and 3 px apart", { { 0, 100, 0 }, { 300, 103, 0 } }, { T::DoubleClick } },
        { "600 ms apart", { { 0, 100, 0 }, { 600, 100, 0 } }, { T::Click, T::Click } },
        { "6 px apart", { { 0, 100, 0 }, { 300, 106, 0 } }, { T::Click, T::Click } },
        { "triple", { { 0, 100, 0 }, { 200, 100, 0 }, { 400, 100, 0 } }, { T::DoubleClick } },
        { "right twice", { { 0, 100, 1 }, { 200, 100, 1 } }, { T::RightClick } },
        { "left then right", { { 0, 100, 0 }, { 200, 100, 1 } }, { T::Click, T::RightClick } },
    };
    for (const auto& c : cases) {
        m_state = StepState {};
        m_state.id_prefix = "1b4e28ba";
        for (auto [t, x, button] : c.presses)
            press(t, x, 50, button);
        EXPECT_EQ(types(), c.expected) << c.name;
    }
}

TEST_F(Steps, ADoubleClickKeepsTheFirstClicksStep)
{
    auto first = press(0, 10, 10);
    auto second = press(250, 11, 10);
    EXPECT_EQ(first.outcome, Outcome::NewStep);
    EXPECT_EQ(first.id, "1b4e28ba-001");
    EXPECT_EQ(second.outcome, Outcome::Change);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(m_state.events[0].t_ms, 0u);
}

TEST_F(Steps, ReleasesFarFromThePressMakeDrags)
{
    struct Case {
        double release_x;
        uint8_t button;
        T expected;
    };
    const Case cases[] = { { 125, 0, T::Drag }, { 124, 0, T::Click }, { 200, 1, T::RightClick } };
    for (const auto& c : cases) {
        m_state = StepState {};
        press(0, 100, 100, c.button);
        release_click(m_state, c.release_x, 100);
        EXPECT_EQ(types(), std::vector<T> { c.expected }) << c.release_x;
    }
    m_state = StepState {};
    press(0, 100, 100);
    release_click(m_state, 200, 100);
    EXPECT_EQ(m_state.events[0].end_point, (Point { 200, 100 }));
    EXPECT_EQ(m_state.events[0].point, (Point { 100, 100 }));
}

TEST_F(Steps, MenusAndCheckBoxesNameWhatTheClickDid)
{
    StepTarget menu_item;
    menu_item.kind = ElementKind::MenuItem;
    menu_item.label = "Large";
    menu_item.container = "Size";
    StepTarget checked;
    checked.kind = ElementKind::Toggle;
    checked.toggle_state = ToggleState::On;
    StepTarget unchecked = checked;
    unchecked.toggle_state = ToggleState::Off;
    StepTarget unknown = checked;
    unknown.toggle_state = ToggleState::Unknown;
    press(0, 10, 10, 0, menu_item);
    press(2000, 300, 10, 0, checked);
    press(4000, 600, 10, 0, unchecked);
    press(6000, 900, 10, 0, unknown);
    EXPECT_EQ(types(), (std::vector<T> { T::Select, T::Uncheck, T::Check, T::Click }));
    EXPECT_EQ(m_state.events[0].value, "Large");
    EXPECT_EQ(m_state.events[0].container, "Size");
    EXPECT_EQ(m_state.events[0].container_role, "combobox");
}

TEST_F(Steps, ACheckBoxStepIsSettledByTheStateAfterTheRelease)
{
    StepTarget box;
    box.kind = ElementKind::Toggle;
    box.label = "Send newsletter";
    box.role = "AXCheckBox";
    box.has_rect = true;
    box.rect = { 100, 100, 120, 20 };
    auto with_state = [](StepTarget target, ToggleState state) {
        target.toggle_state = state;
        return target;
    };
    StepTarget elsewhere = with_state(box, ToggleState::On);
    elsewhere.rect.y = 200;
    struct Case {
        const char* name;
        ToggleState read_at_press;
        std::optional<StepTarget> after;
        T expected;
        ToggleState kept_before;
        Outcome outcome;
    };
    const Case cases[] = {
        // The press already read the flipped state: the step is turned round.
        { "read after the flip", ToggleState::On, with_state(box, ToggleState::On), T::Check, ToggleState::Off, Outcome::Change },
        { "read before the flip", ToggleState::Off, with_state(box, ToggleState::On), T::Check, ToggleState::Off, Outcome::Nothing },
        { "unticked by the click", ToggleState::On, with_state(box, ToggleState::Off), T::Uncheck, ToggleState::On, Outcome::Nothing },
        { "no state after", ToggleState::On, with_state(box, ToggleState::Unknown), T::Uncheck, ToggleState::On, Outcome::Nothing },
        { "another control after", ToggleState::On, elsewhere, T::Uncheck, ToggleState::On, Outcome::Nothing },
        { "nothing read after", ToggleState::On, std::nullopt, T::Uncheck, ToggleState::On, Outcome::Nothing },
    };
    for (const auto& c : cases) {
        m_state = StepState {};
        m_state.id_prefix = "1b4e28ba";
        press(0, 110, 110, 0, with_state(box, c.read_at_press));
        release_click(m_state, 110, 110);
        ASSERT_EQ(toggle_click_point(m_state), (Point { 110, 110 })) << c.name;
        EXPECT_EQ(settle_toggle_click(m_state, c.after).outcome, c.outcome) << c.name;
        EXPECT_EQ(types(), std::vector<T> { c.expected }) << c.name;
        EXPECT_EQ(m_state.events[0].target->toggle_state, c.kept_before) << c.name;
    }
    // A plain click has no toggle to settle.
    m_state = StepState {};
    press(0, 110, 110, 0, std::nullopt);
    EXPECT_FALSE(toggle_click_point(m_state));
    EXPECT_EQ(settle_toggle_click(m_state, with_state(box, ToggleState::On)).outcome, Outcome::Nothing);
    EXPECT_EQ(types(), std::vector<T> { T::Click });
}

TEST_F(Steps, TypingRunsKeepTheirTextAndSteps)
{
    StepTarget field;
    field.kind = ElementKind::TextInput;
    field.role = "AXTextField";
    field.has_rect = true;
    field.rect = { 10, 10, 200, 20 };
    m_state.show_typed_text = true;
    press(0, 20, 20, 0, field);
    auto index = push_typing_event(m_state, 500, 1500, field, {}, "a");
    ASSERT_TRUE(index);
    EXPECT_FALSE(m_state.events[*index].is_step);
    type_into_run(m_state, "b");
    type_into_run(m_state, "c");
    type_into_run(m_state, std::nullopt);
    type_into_run(m_state, "d");
    EXPECT_EQ(m_state.events[*index].value, "abd");
    EXPECT_EQ(m_state.step_count(), 1u);

    m_state.reset_memory();
    EXPECT_EQ(type_into_run(m_state, "e").outcome, Outcome::Nothing);
    StepTarget other = field;
    other.rect.y = 300;
    auto second = push_typing_event(m_state, 900, 1900, other, {}, "e");
    EXPECT_TRUE(m_state.events[*second].is_step);

    StepTarget secret = field;
    secret.secure = true;
    EXPECT_FALSE(push_typing_event(m_state, 950, 1950, secret, {}, "x"));

    m_state.show_typed_text = false;
    auto hidden = push_typing_event(m_state, 990, 1990, std::nullopt, {}, "q");
    EXPECT_FALSE(m_state.events[*hidden].value);
}

TEST_F(Steps, EventsTakeNumberedIdsAndTheLastWindowTitle)
{
    SessionEvent first;
    first.window = { "Gedit", "gedit", "notes.txt" };
    SessionEvent second;
    second.window = { "Gedit", "gedit", std::nullopt };
    SessionEvent third;
    third.window = { "Files", "nautilus", std::nullopt };
    EXPECT_EQ(push_capture_event(m_state, first, true), "1b4e28ba-001");
    EXPECT_EQ(push_capture_event(m_state, second, false), "1b4e28ba-002");
    m_state.event_counter = 1000;
    EXPECT_EQ(push_capture_event(m_state, third, true), "1b4e28ba-1000");
    EXPECT_EQ(m_state.events[1].window.window_title, "notes.txt");
    EXPECT_FALSE(m_state.events[2].window.window_title);
}

TEST(TextChanges, AreDeletionsThenInsertions)
{
    struct Case {
        const char* before;
        const char* after;
        size_t removed;
        std::vector<std::string> inserted;
    };
    const Case cases[] = {
        { "hello", "x", 5, { "x" } },
        { "aa", "aaa", 0, { "a" } },
        { "abc", "abXc", 0, { "X" } },
        { "abc", "ac", 1, {} },
        { "\xC3\xA9", "\xC3\xA9\xC3\xA8", 0, { "\xC3\xA8" } },
    };
    for (const auto& c : cases) {
        auto change = text_change(c.before, c.after);
        EXPECT_EQ(change.removed, c.removed) << c.before << " -> " << c.after;
        EXPECT_EQ(change.inserted, c.inserted) << c.before << " -> " << c.after;
    }
    auto pasted = text_change("", std::string(1000, 'z'));
    EXPECT_EQ(pasted.inserted.size(), 400u);
}

TEST(WindowCrops, KeepTheWindowsPartOfThePicture)
{
    platform::RgbaImage picture { 1920, 1080, std::vector<uint8_t>(size_t(1920) * 1080 * 4) };
    picture.pixels[(size_t(51) * 1920 + 100) * 4] = 77;
    auto bounds = crop_to_window(picture, { 0, 0, 1920, 1080 }, 1.0, { 100.4, 50.6, 800.2, 600.5 });
    ASSERT_TRUE(bounds);
    EXPECT_EQ(*bounds, (platform::Rect { 100.4, 50.6, 800.2, 600.5 }));
    EXPECT_EQ(picture.width, 800u);
    EXPECT_EQ(picture.height, 601u);
    EXPECT_EQ(picture.pixels[0], 77);

    platform::RgbaImage display { 100, 100, std::vector<uint8_t>(100 * 100 * 4) };
    EXPECT_FALSE(crop_to_window(display, { 0, 0, 100, 100 }, 1.0, { 10, 10, 15, 50 }));
    auto beyond = crop_to_window(display, { 0, 0, 100, 100 }, 1.0, { 60, 60, 100, 100 });
    EXPECT_EQ(beyond, (platform::Rect { 60, 60, 40, 40 }));
    EXPECT_EQ(display.width, 40u);
}

TEST(PageAddress, KeepsOnlyPlainWebAddresses)
{
    std::string path_1980(1980, 'a');
    struct Case {
        std::string text;
        std::optional<std::string> address;
    };
    std::vector<Case> cases {
        { "https://Example.COM/Docs?q=1#top", "https://example.com/Docs?q=1#top" },
        { "  HTTP://example.com  ", "http://example.com/" },
        { "http://example.com:80/a", "http://example.com/a" },
        { "https://user@example.com/", std::nullopt },
        { "https://user:secret@example.com/", std::nullopt },
        { "https://:secret@example.com/", std::nullopt },
        { "ftp://example.com/file", std::nullopt },
        { "file:///home/me/notes.html", std::nullopt },
        { "about:blank", std::nullopt },
        { "", std::nullopt },
        // 2,000 bytes in all is kept; one more is not.
        { "https://example.com/" + path_1980, "https://example.com/" + path_1980 },
        { "https://example.com/" + path_1980 + "b", std::nullopt },
    };
    ASSERT_EQ(cases[10].address->size(), 2000u);
    for (const auto& c : cases)
        EXPECT_EQ(page_address(c.text), c.address) << c.text.substr(0, 60);
}
}
}
