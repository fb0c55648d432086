/*
 * Checks the tray menu as plain data, without a desktop. A TrayMenuState goes into
 * build_tray_menu, and the rows that come out are compared by kind, id, label and accelerator. The
 * ids are the link back: tray_action_for_id turns a picked one into the action to run. The last
 * tests cover rebuilding, where an outdated or failed rebuild must not disturb the menu that is
 * up.
 */
#include "core/app_error.h"
#include "shell/tray_menu.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::shell;

namespace {

using Kind = TrayMenuEntry::Kind;

// Looks at the top level only and throws when the id is missing. The result refers into the menu
// passed in, so with a temporary menu it has to be used or copied within the same statement.
const TrayMenuEntry& entry(const TrayMenu& menu, std::string_view id)
{
    for (const auto& item : menu) {
        if (item.id == id)
            return item;
    }
    throw std::runtime_error("no row " + std::string(id));
}

// No upload target, default shortcuts and no recent captures: the base the other tests change one
// part of.
TrayMenuState signed_out_state()
{
    return { std::nullopt, default_shortcut_settings(), {} };
}

std::string recent_label(RecentCaptureKind kind, const std::string& title, const std::string& path = "/x/a.png")
{
    auto state = signed_out_state();
    // The path comes before the title here, the other way round from this helper's parameters.
    state.recent_captures.push_back({ "c1", kind, path, title });
    auto menu = build_tray_menu(state);
    return entry(menu, "recent-captures").children.at(0).label;
}

TEST(TrayMenu, ListsTheRowsInOrderWithTheirAccelerators)
{
    auto menu = build_tray_menu(signed_out_state());
    struct Row {
        Kind kind;
        const char* id;
        const char* label;
        std::optional<std::string> accelerator;
    };
    // The whole menu in its base state, 20 rows including three separators. Self-timer keeps its
    // row although it has no default accelerator.
    const Row expected[] = {
        { Kind::Item, "open-recorder", "All-In-One", "CmdOrCtrl+Shift+Digit2" },
        { Kind::Item, "capture-area", "Capture Area", "Alt+CmdOrCtrl+Shift+Digit4" },
        { Kind::Item, "capture-previous-area", "Capture Previous Area", "Alt+CmdOrCtrl+Shift+Digit0" },
        { Kind::Item, "capture-screen", "Capture Fullscreen", "Alt+CmdOrCtrl+Shift+Digit3" },
        { Kind::Item, "capture-window", "Capture Window", "Alt+CmdOrCtrl+Shift+Digit9" },
        { Kind::Item, "scroll-capture", "Scrolling Capture", "Alt+CmdOrCtrl+Shift+Digit6" },
        { Kind::Item, "self-timer", "Self-Timer", std::nullopt },
        { Kind::Item, "capture-text", "Capture Text (OCR)", "Alt+CmdOrCtrl+Shift+Digit7" },
        { Kind::Item, "capture-sop", "Capture SOP", "Alt+CmdOrCtrl+Shift+Digit8" },
        { Kind::Separator, "", "", std::nullopt },
        { Kind::Item, "record-screen", "Record Screen", "Alt+CmdOrCtrl+Shift+Digit5" },
        { Kind::Item, "record-gif", "Record GIF\u2026", std::nullopt },
        { Kind::Item, "record-studio", "Record in Studio Mode\u2026", std::nullopt },
        { Kind::Separator, "", "", std::nullopt },
        { Kind::Submenu, "recent-captures", "Recent Captures", std::nullopt },
        { Kind::Item, "open-library", "Open Library", std::nullopt },
        { Kind::Separator, "", "", std::nullopt },
        { Kind::Item, "settings", "Settings\u2026", "CmdOrCtrl+Comma" },
        { Kind::Item, "check-updates", "Check for Updates\u2026", std::nullopt },
        { Kind::Item, "quit", "Quit Tovrenic", "CmdOrCtrl+KeyQ" },
    };
    // Ends the test on a different count, so the loop cannot read past the expected rows.
    ASSERT_EQ(menu.size(), std::size(expected));
    for (size_t index = 0; index < menu.size(); ++index) {
        EXPECT_EQ(menu[index].kind, expected[index].kind) << index;
        EXPECT_EQ(menu[index].id, expected[index].id) << index;
        EXPECT_EQ(menu[index].label, expected[index].label) << index;
        EXPECT_EQ(menu[index].accelerator, expected[index].accelerator) << index;
    }
}

TEST(TrayMenu, ShowsWhereUploadsGoAsADisabledFirstRow)
{
    auto state = signed_out_state();
    state.upload_target = "Personal";
    auto menu = build_tray_menu(state);
    ASSERT_GE(menu.size(), 3u);
    // The target brings its own separator, which moves the usual first row from index 0 to index
    // 2.
    EXPECT_EQ(menu[0].id, "uploads-to");
    EXPECT_EQ(menu[0].label, "Uploads go to: Personal");
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_EQ(menu[1].kind, Kind::Separator);
    EXPECT_EQ(menu[2].id, "open-recorder");
}

TEST(TrayMenu, AnEmptyRecentListGivesADisabledEmptySubmenu)
{
    // Copied into a variable, because the menu it comes from is gone after this statement.
    auto submenu = entry(build_tray_menu(signed_out_state()), "recent-captures");
    EXPECT_FALSE(submenu.enabled);
    EXPECT_TRUE(submenu.children.empty());
}

TEST(TrayMenu, ListsAtMostFiveRecentCapturesNewestFirst)
{
    auto state = signed_out_state();
    // The captures go in newest first and that order is kept: of id0 to id6, the first five become
    // rows, and id5 and id6 are left out.
    for (int index = 0; index < 7; ++index)
        state.recent_captures.push_back(
            { "id" + std::to_string(index), RecentCaptureKind::Video, "", "take " + std::to_string(index) });
    auto submenu = entry(build_tray_menu(state), "recent-captures");
    EXPECT_TRUE(submenu.enabled);
    ASSERT_EQ(submenu.children.size(), 5u);
    // The capture's id travels inside the row id, from which tray_action_for_id takes it back when
    // the row is picked.
    EXPECT_EQ(submenu.children[0].id, "recent-capture:id0");
    EXPECT_EQ(submenu.children[0].label, "Video \u00B7 take 0");
    EXPECT_EQ(submenu.children[4].id, "recent-capture:id4");
    EXPECT_TRUE(submenu.children[4].enabled);
    EXPECT_EQ(submenu.children[4].accelerator, std::nullopt);
}

TEST(TrayMenu, CleansUpRecentCaptureTitles)
{
    // Titles may have 48 characters. Sixty are cut to 47 plus an ellipsis, 48 again, while a title
    // of exactly 48 stays whole.
    const std::string sixty(60, 'x');
    const std::string forty_eight(48, 'y');
    std::string accented;
    for (int index = 0; index < 50; ++index)
        accented += "\u00E9";
    // The limit counts characters, not bytes: 50 accented letters take 100 bytes in UTF-8, and the
    // cut leaves 47 letters, or 94 bytes, with none split.
    std::string accented_cut;
    for (int index = 0; index < 47; ++index)
        accented_cut += "\u00E9";
    struct Case {
        RecentCaptureKind kind;
        std::string title;
        std::string path;
        std::string label;
    };
    // A leading product name goes only together with the row's own kind word and with text after
    // it, so "Tovrenic Recording" stays under Video and "Tovrenic GIF" stays whole. Runs of spaces
    // shrink to one. A blank title, wide and non-breaking spaces included, gives way to the file
    // name without its last extension, and with no path either, the kind stands alone.
    const Case cases[] = {
        { RecentCaptureKind::Screenshot, "Tovrenic Screenshot 2025-03-04 at 10.11.12", "/s/a.png",
            "Screenshot \u00B7 2025-03-04 at 10.11.12" },
        { RecentCaptureKind::Video, "Tovrenic Recording 2025-03-04 at 10.11.12", "/v/a.mp4",
            "Video \u00B7 Tovrenic Recording 2025-03-04 at 10.11.12" },
        { RecentCaptureKind::Gif, "Tovrenic GIF", "/g/a.gif", "GIF \u00B7 Tovrenic GIF" },
        { RecentCaptureKind::Studio, "  Tovrenic Studio recording   demo  ", "", "Studio recording \u00B7 demo" },
        { RecentCaptureKind::Screenshot, sixty, "", "Screenshot \u00B7 " + sixty.substr(0, 47) + "\u2026" },
        { RecentCaptureKind::Screenshot, forty_eight, "", "Screenshot \u00B7 " + forty_eight },
        { RecentCaptureKind::Screenshot, accented, "", "Screenshot \u00B7 " + accented_cut + "\u2026" },
        { RecentCaptureKind::Video, "\u00A0\u3000 ", "/v/Team call.final.mp4", "Video \u00B7 Team call.final" },
        { RecentCaptureKind::Video, "", "/v/notes", "Video \u00B7 notes" },
        { RecentCaptureKind::Gif, " ", "", "GIF" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(recent_label(c.kind, c.title, c.path), c.label) << c.title;
}

TEST(TrayMenu, ShortcutRowsShowOnlyUsableAcceleratorsInForce)
{
    auto disabled = signed_out_state();
    disabled.shortcuts->enabled = false;
    auto menu = build_tray_menu(disabled);
    for (const char* id : { "open-recorder", "capture-area", "record-screen", "capture-sop" })
        EXPECT_EQ(entry(menu, id).accelerator, std::nullopt) << id;
    // These two accelerators do not come from the shortcut settings, so switching shortcuts off
    // leaves them in place.
    EXPECT_EQ(entry(menu, "settings").accelerator, "CmdOrCtrl+Comma");
    EXPECT_EQ(entry(menu, "quit").accelerator, "CmdOrCtrl+KeyQ");

    auto unloaded = signed_out_state();
    // Settings that are not there at all count like disabled ones.
    unloaded.shortcuts.reset();
    EXPECT_EQ(entry(build_tray_menu(unloaded), "open-recorder").accelerator, std::nullopt);

    auto edited = signed_out_state();
    // Spaces are dropped and cmd becomes CmdOrCtrl, while the other parts keep the case they were
    // typed in.
    edited.shortcuts->accelerator(ShortcutAction::ToggleRecorder) = " cmd + shift + digit2 ";
    // KeyA lacks a modifier and the doubled plus below leaves an empty part. Both rows lose their
    // accelerator but stay in the menu, which still has 20 rows.
    edited.shortcuts->accelerator(ShortcutAction::CaptureArea) = "KeyA";
    edited.shortcuts->accelerator(ShortcutAction::Record) = "Ctrl++KeyR";
    edited.shortcuts->accelerator(ShortcutAction::SelfTimer) = "win+F8";
    menu = build_tray_menu(edited);
    EXPECT_EQ(entry(menu, "open-recorder").accelerator, "CmdOrCtrl+shift+digit2");
    EXPECT_EQ(entry(menu, "capture-area").accelerator, std::nullopt);
    EXPECT_EQ(entry(menu, "record-screen").accelerator, std::nullopt);
    EXPECT_EQ(entry(menu, "self-timer").accelerator, "Super+F8");
    EXPECT_EQ(menu.size(), 20u);
}

TEST(TrayMenu, MapsPickedIdsToTheirActions)
{
    using A = ShortcutAction;
    EXPECT_TRUE(std::holds_alternative<TrayQuit>(tray_action_for_id("quit")));
    EXPECT_EQ(std::get<TrayOpenSettings>(tray_action_for_id("settings")).section, "general");
    EXPECT_TRUE(std::holds_alternative<TrayCheckForUpdates>(tray_action_for_id("check-updates")));
    EXPECT_TRUE(std::holds_alternative<TrayOpenLibrary>(tray_action_for_id("open-library")));
    // Three rows open the recorder and differ only in the mode passed along; this one leaves it
    // unset.
    EXPECT_EQ(std::get<TrayShowRecorder>(tray_action_for_id("open-recorder")).mode, std::nullopt);
    EXPECT_EQ(std::get<TrayShowRecorder>(tray_action_for_id("record-gif")).mode, "gif");
    EXPECT_EQ(std::get<TrayShowRecorder>(tray_action_for_id("record-studio")).mode, "studio");
    EXPECT_EQ(std::get<TrayReopenCapture>(tray_action_for_id("recent-capture:abc-1")).id, "abc-1");
    // The prefix alone still counts as a capture, with an empty id, so whoever handles the action
    // has to expect that.
    EXPECT_EQ(std::get<TrayReopenCapture>(tray_action_for_id("recent-capture:")).id, "");
    // The row ids are not always the action's name: record-screen runs Record, and plain "record"
    // further down does nothing.
    const std::pair<const char*, A> shortcut_rows[] = {
        { "capture-area", A::CaptureArea },
        { "capture-previous-area", A::CapturePreviousArea },
        { "capture-screen", A::CaptureScreen },
        { "capture-window", A::CaptureWindow },
        { "scroll-capture", A::ScrollCapture },
        { "self-timer", A::SelfTimer },
        { "capture-text", A::CaptureText },
        { "capture-sop", A::CaptureSop },
        { "record-screen", A::Record },
    };
    for (auto [id, action] : shortcut_rows)
        EXPECT_EQ(std::get<TrayRunShortcut>(tray_action_for_id(id)).action, action) << id;
    // Rows that only inform or hold a submenu do nothing, and neither do unknown ids. The match is
    // exact, so "Quit" is not "quit".
    for (const char* id : { "uploads-to", "recent-captures", "record", "toggle-recorder", "", "Quit" })
        EXPECT_TRUE(std::holds_alternative<TrayDoNothing>(tray_action_for_id(id))) << id;
}

TEST(TrayMenu, SettingsSectionPayload)
{
    EXPECT_EQ(core::to_compact_json(settings_section_payload("about")), R"({"section":"about"})");
}

TEST(TrayMenuRebuilds, AnOlderRebuildNeverReplacesANewerMenu)
{
    TrayMenuRebuilds rebuilds;
    std::vector<int> shown;
    // begin() fixes the order of the rebuilds, whatever order they finish in. Once the newer one
    // is up, finishing the older returns false without running its callback, so 1 is missing from
    // the list.
    auto older = rebuilds.begin();
    auto newer = rebuilds.begin();
    EXPECT_TRUE(rebuilds.finish(newer, [&] { shown.push_back(2); }));
    EXPECT_FALSE(rebuilds.finish(older, [&] { shown.push_back(1); }));
    auto latest = rebuilds.begin();
    EXPECT_TRUE(rebuilds.finish(latest, [&] { shown.push_back(3); }));
    EXPECT_EQ(shown, (std::vector<int> { 2, 3 }));
}

TEST(TrayMenuRebuilds, RebuildsInOrderAllGoUp)
{
    TrayMenuRebuilds rebuilds;
    std::vector<std::string> shown;
    for (const char* target : { "Personal", "Acme" }) {
        // The state is read inside the rebuild through the first callback, and the finished menu
        // goes to the second one.
        rebuild_tray_menu(
            rebuilds,
            [&] {
                auto state = signed_out_state();
                state.upload_target = target;
                return state;
            },
            [&](const TrayMenu& menu) { shown.push_back(menu[0].label); });
    }
    EXPECT_EQ(shown, (std::vector<std::string> { "Uploads go to: Personal", "Uploads go to: Acme" }));
}

TEST(TrayMenuRebuilds, AFailedRebuildLeavesTheMenuThatIsUp)
{
    TrayMenuRebuilds rebuilds;
    int shown = 0;
    rebuild_tray_menu(
        rebuilds, [] { return signed_out_state(); }, [&](const TrayMenu&) { ++shown; });
    // The first failure comes while reading the state, the next while putting the menu up. Neither
    // error may leave rebuild_tray_menu, or the test would end here.
    rebuild_tray_menu(
        rebuilds, []() -> TrayMenuState { throw core::AppError("The tray is gone."); },
        [&](const TrayMenu&) { ++shown; });
    rebuild_tray_menu(
        rebuilds, [] { return signed_out_state(); },
        [](const TrayMenu&) { throw core::AppError("The tray is gone."); });
    EXPECT_EQ(shown, 1);
    // A failed rebuild must not block later ones, so this one goes up and the count reaches 2.
    rebuild_tray_menu(
        rebuilds, [] { return signed_out_state(); }, [&](const TrayMenu&) { ++shown; });
    EXPECT_EQ(shown, 2);
}

}
