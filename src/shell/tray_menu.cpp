/*
 * Lays out the tray menu from a snapshot of the app's state and maps the id of a picked row back
 * to an action. Both directions read the table kRows: build_tray_menu walks it from top to bottom,
 * and tray_action_for_id searches it once its special cases are done. TrayMenuRebuilds orders
 * rebuilds that overlap: a rebuild takes a ticket, reads the state, builds the menu and then hands
 * it over only if no later ticket has been applied.
 */
#include "shell/tray_menu.h"

#include "core/text.h"

#include <cstdio>
#include <exception>
#include <filesystem>

namespace tovrenic::shell {

namespace {

// Decides how build_tray_menu fills a row: Shortcut looks up the user's current keys, while
// FixedAccelerator shows the text stored in the table.
enum class RowKind { Plain, Shortcut, FixedAccelerator, Separator, RecentCaptures };

struct TrayRow {
    RowKind kind;
    // Must be set on each Shortcut row, since build_tray_menu and tray_action_for_id dereference
    // it without a check.
    std::optional<ShortcutAction> action;
    std::string_view accelerator;
    std::string_view id;
    std::string_view label;
};

// The order here is the order in the menu. A new Plain or FixedAccelerator row also needs a case
// in tray_action_for_id, or picking it does nothing; a Shortcut row is found through the table.
constexpr TrayRow kRows[] = {
    { RowKind::Shortcut, ShortcutAction::ToggleRecorder, {}, "open-recorder", "All-In-One" },
    { RowKind::Shortcut, ShortcutAction::CaptureArea, {}, "capture-area", "Capture Area" },
    { RowKind::Shortcut, ShortcutAction::CapturePreviousArea, {}, "capture-previous-area", "Capture Previous Area" },
    { RowKind::Shortcut, ShortcutAction::CaptureScreen, {}, "capture-screen", "Capture Fullscreen" },
    { RowKind::Shortcut, ShortcutAction::CaptureWindow, {}, "capture-window", "Capture Window" },
    { RowKind::Shortcut, ShortcutAction::ScrollCapture, {}, "scroll-capture", "Scrolling Capture" },
    { RowKind::Shortcut, ShortcutAction::SelfTimer, {}, "self-timer", "Self-Timer" },
    { RowKind::Shortcut, ShortcutAction::CaptureText, {}, "capture-text", "Capture Text (OCR)" },
    { RowKind::Shortcut, ShortcutAction::CaptureSop, {}, "capture-sop", "Capture SOP" },
    { RowKind::Separator, {}, {}, {}, {} },
    { RowKind::Shortcut, ShortcutAction::Record, {}, "record-screen", "Record Screen" },
    { RowKind::Plain, {}, {}, "record-gif", "Record GIF\u2026" },
    { RowKind::Plain, {}, {}, "record-studio", "Record in Studio Mode\u2026" },
    { RowKind::Separator, {}, {}, {}, {} },
    { RowKind::RecentCaptures, {}, {}, "recent-captures", "Recent Captures" },
    { RowKind::Plain, {}, {}, "open-library", "Open Library" },
    { RowKind::Separator, {}, {}, {}, {} },
    { RowKind::FixedAccelerator, {}, "CmdOrCtrl+Comma", "settings", "Settings\u2026" },
    { RowKind::Plain, {}, {}, "check-updates", "Check for Updates\u2026" },
    { RowKind::FixedAccelerator, {}, "CmdOrCtrl+KeyQ", "quit", "Quit Tovrenic" },
};

constexpr std::string_view kRecentCapturePrefix = "recent-capture:";
constexpr std::string_view kProductPrefix = "Tovrenic ";
constexpr size_t kRecentCaptureItems = 5;
constexpr size_t kLongestName = 48;
// One less than kLongestName, which leaves room for the ellipsis: a name of 49 characters becomes
// 47 plus the ellipsis, 48 in all, while one of 48 stays whole.
constexpr size_t kCutName = 47;

TrayMenuEntry menu_item(std::string id, std::string label, bool enabled = true)
{
    TrayMenuEntry entry;
    entry.id = std::move(id);
    entry.label = std::move(label);
    entry.enabled = enabled;
    return entry;
}

TrayMenuEntry separator()
{
    TrayMenuEntry entry;
    entry.kind = TrayMenuEntry::Kind::Separator;
    return entry;
}

std::string_view kind_label(RecentCaptureKind kind)
{
    switch (kind) {
    case RecentCaptureKind::Screenshot:
        return "Screenshot";
    case RecentCaptureKind::Video:
        return "Video";
    case RecentCaptureKind::Gif:
        return "GIF";
    case RecentCaptureKind::Studio:
        return "Studio recording";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about a kind that was added without a label.
    return {};
}

std::string trim_unicode(std::string_view text)
{
    return std::string(core::trim_white_space(text));
}

std::string shortened(const std::string& name)
{
    if (core::cut_to_characters(name, kLongestName) == name)
        return name;
    return core::cut_to_characters(name, kCutName) + "\u2026";
}

// Falls back from the title to the file's name without its extension, and then to the kind alone.
// The product and kind are cut from the front because the label starts with the kind anyway: a GIF
// titled "Tovrenic GIF demo" becomes "GIF · demo".
std::string recent_capture_label(const RecentCaptureEntry& capture)
{
    auto label = kind_label(capture.kind);
    auto name = trim_unicode(capture.title);
    if (name.empty())
        name = std::filesystem::path(capture.path).stem().string();
    auto prefix = std::string(kProductPrefix) + std::string(label);
    if (name.starts_with(prefix)) {
        auto rest = trim_unicode(std::string_view(name).substr(prefix.size()));
        // A title that is nothing but the prefix is kept, so the label does not lose its name.
        if (!rest.empty())
            name = rest;
    }
    // Shortened after the prefix is gone, so the prefix does not use up any of the 48 characters.
    name = shortened(name);
    if (name.empty())
        return std::string(label);
    return std::string(label) + " \u00B7 " + name;
}

TrayMenuEntry recent_captures_submenu(const TrayRow& row, const std::vector<RecentCaptureEntry>& captures)
{
    // With no captures the submenu stays in the menu but is disabled, so the other rows keep their
    // places.
    auto submenu = menu_item(std::string(row.id), std::string(row.label), !captures.empty());
    submenu.kind = TrayMenuEntry::Kind::Submenu;
    for (size_t index = 0; index < captures.size() && index < kRecentCaptureItems; ++index) {
        const auto& capture = captures[index];
        // The prefix keeps capture ids apart from the table's ids; tray_action_for_id strips it
        // again.
        submenu.children.push_back(
            menu_item(std::string(kRecentCapturePrefix) + capture.id, recent_capture_label(capture)));
    }
    return submenu;
}

// Gives nothing when the shortcuts are not loaded or are switched off, when the action has no
// keys, or when its text does not validate. The row itself still appears and can be picked.
std::optional<std::string> shortcut_accelerator(const TrayMenuState& state, ShortcutAction action)
{
    if (!state.shortcuts || !state.shortcuts->enabled)
        return std::nullopt;
    auto text = shortcut_for_action(*state.shortcuts, action);
    if (!text || !std::holds_alternative<platform::Accelerator>(validate_accelerator(*text)))
        return std::nullopt;
    return menu_accelerator_text(*text);
}

}

TrayMenu build_tray_menu(const TrayMenuState& state)
{
    TrayMenu menu;
    if (state.upload_target) {
        // Only informs: the row is disabled, and its id leads to TrayDoNothing.
        menu.push_back(menu_item("uploads-to", "Uploads go to: " + *state.upload_target, false));
        menu.push_back(separator());
    }
    for (const auto& row : kRows) {
        auto item = menu_item(std::string(row.id), std::string(row.label));
        switch (row.kind) {
        case RowKind::Separator:
            menu.push_back(separator());
            continue;
        case RowKind::RecentCaptures:
            menu.push_back(recent_captures_submenu(row, state.recent_captures));
            continue;
        case RowKind::FixedAccelerator:
            item.accelerator = std::string(row.accelerator);
            break;
        case RowKind::Shortcut:
            item.accelerator = shortcut_accelerator(state, *row.action);
            break;
        case RowKind::Plain:
            break;
        }
        menu.push_back(std::move(item));
    }
    return menu;
}

TrayAction tray_action_for_id(std::string_view id)
{
    if (id == "quit")
        return TrayQuit {};
    if (id == "settings")
        return TrayOpenSettings { "general" };
    if (id == "check-updates")
        return TrayCheckForUpdates {};
    if (id == "open-library")
        return TrayOpenLibrary {};
    // Has to come before the table search: "open-recorder" is a Shortcut row there, and would
    // otherwise run its toggle action instead of showing the recorder.
    if (id == "open-recorder")
        return TrayShowRecorder {};
    // The mode is what follows "record-", so "record-gif" gives "gif". "record-screen" is left to
    // the table.
    if (id == "record-gif" || id == "record-studio")
        return TrayShowRecorder { std::string(id.substr(std::string_view("record-").size())) };
    // The colon matters: the submenu's own id, "recent-captures", does not match and ends as
    // TrayDoNothing.
    if (id.starts_with(kRecentCapturePrefix))
        return TrayReopenCapture { std::string(id.substr(kRecentCapturePrefix.size())) };
    for (const auto& row : kRows) {
        if (row.kind == RowKind::Shortcut && row.id == id)
            return TrayRunShortcut { *row.action };
    }
    return TrayDoNothing {};
}

bool is_tray_action(std::string_view id)
{
    return !std::holds_alternative<TrayDoNothing>(tray_action_for_id(id));
}

core::Json settings_section_payload(std::string_view section)
{
    return core::Json { { "section", std::string(section) } };
}

uint64_t TrayMenuRebuilds::begin()
{
    // The first ticket is 1, above the initial m_applied of 0, so the first rebuild to finish is
    // let through.
    return ++m_issued;
}

bool TrayMenuRebuilds::finish(uint64_t ticket, const std::function<void()>& apply)
{
    // If ticket 2 finishes before ticket 1, m_applied is 2 and ticket 1 is turned away. `apply`
    // runs with the lock held, so it must not call finish on the same object.
    std::lock_guard lock(m_mutex);
    if (ticket <= m_applied)
        return false;
    apply();
    // Set only after `apply` returns: when it throws, the ticket does not count as shown and an
    // older rebuild may still put up its menu.
    m_applied = ticket;
    return true;
}

void rebuild_tray_menu(TrayMenuRebuilds& rebuilds, const std::function<TrayMenuState()>& read_state,
    const std::function<void(const TrayMenu&)>& set_menu)
{
    // Taken before the state is read, so a higher ticket means state read later than the moment
    // this one began.
    auto ticket = rebuilds.begin();
    try {
        auto menu = build_tray_menu(read_state());
        rebuilds.finish(ticket, [&] { set_menu(menu); });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not rebuild the tray menu: %s\n", error.what());
    }
}

}
