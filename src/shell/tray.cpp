/*
 * Puts up the tray icon, keeps its menu in step with the app's state and carries out what a picked
 * row asks for. A menu starts as a TrayMenuState read from the managed services, is laid out by
 * build_tray_menu and goes up through put_up, which also keeps the copy that tray_status reports.
 * pick_tray_row and quit_app both go through on_tray_menu_event, which turns a row's id into an
 * action. build_tray_icon has to run first, since rebuilds do nothing until it has stored the
 * TrayIcon.
 */
#include "shell/tray.h"

#include "core/atomic_write.h"
#include "core/thread_pool.h"
#include "framework/facilities/tray.h"
#include "shell/capture_services.h"
#include "shell/recorder_bar.h"
#include "shell/setup.h"
#include "shell/shortcut_actions.h"
#include "shell/shortcuts.h"
#include "shell/updater.h"
#include "shell/windows.h"

#include <cstdint>
#include <filesystem>
#include <type_traits>
#include <variant>

namespace tovrenic::shell {

namespace {

// 44 x 44, 8-bit RGBA: a black frame of about 32 x 28 with rounded corners and a filled dot 12 wide
// in its centre, on a transparent background.
// clang-format off
constexpr uint8_t kTrayIconPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x2c, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1e, 0x84, 0x5a,
    0x01, 0x00, 0x00, 0x00, 0xd2, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0x98, 0xcd, 0x0d, 0xc3,
    0x30, 0x08, 0x85, 0x33, 0x42, 0x47, 0xf0, 0x08, 0x19, 0x29, 0x23, 0x78, 0x04, 0x6f, 0xe0, 0xd1,
    0x18, 0xc5, 0x23, 0xa4, 0x3e, 0x70, 0xb0, 0x50, 0xa5, 0xd6, 0xf1, 0x8f, 0x78, 0xd5, 0xfb, 0x24,
    0x2e, 0x51, 0x04, 0x4f, 0x09, 0x18, 0xf0, 0x71, 0x10, 0x42, 0x08, 0x41, 0x20, 0x54, 0xcb, 0xd5,
    0xa4, 0xda, 0x3d, 0xd9, 0x44, 0x7d, 0x87, 0x59, 0x62, 0xaf, 0x6a, 0x65, 0x81, 0x50, 0x6b, 0x45,
    0x63, 0x0d, 0x8b, 0xbd, 0x37, 0xdb, 0x35, 0x92, 0x06, 0xc5, 0x7c, 0x81, 0x34, 0xf3, 0xd7, 0xa9,
    0xaf, 0xf4, 0x21, 0xce, 0xa3, 0x18, 0xd9, 0x38, 0x39, 0x17, 0xd6, 0xc8, 0x69, 0x44, 0xe7, 0x27,
    0x4e, 0xda, 0x02, 0x4b, 0x1b, 0x0a, 0x3b, 0x99, 0x42, 0xec, 0xa6, 0xcd, 0xab, 0xb0, 0xe9, 0x24,
    0x6a, 0x63, 0x0e, 0x09, 0xde, 0xc5, 0x76, 0xc1, 0xd1, 0xa4, 0x92, 0xe8, 0x33, 0x77, 0x82, 0x5f,
    0x5f, 0x9a, 0x8a, 0xe8, 0x3b, 0x6e, 0x04, 0xff, 0xd2, 0x01, 0xc5, 0x8b, 0xe0, 0xd8, 0xd1, 0x14,
    0xa2, 0x07, 0xc1, 0x3d, 0xf3, 0x85, 0x78, 0x10, 0xdc, 0xdb, 0x7a, 0x29, 0xf8, 0xef, 0x53, 0x02,
    0xae, 0xe8, 0xe0, 0x8e, 0x35, 0xc8, 0xc6, 0x01, 0xd7, 0x9a, 0xdd, 0x0d, 0x3f, 0x10, 0xe3, 0x25,
    0xdc, 0x00, 0x0f, 0xb7, 0x22, 0xc1, 0x2d, 0xa1, 0x70, 0x6b, 0x3e, 0xe4, 0x45, 0x0a, 0xe4, 0x55,
    0x15, 0x21, 0x84, 0x90, 0x75, 0xbc, 0x01, 0x69, 0x27, 0x9a, 0xf8, 0xc7, 0x33, 0x65, 0x8f, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};
// clang-format on

TrayMenuState tray_menu_state(framework::Application& app, bool with_upload_target)
{
    // Each of the three services may be absent from the app's state; its part then keeps the empty
    // default and the menu is built without it.
    TrayMenuState state;
    if (auto label = app.state().try_get<UploadTargetLabel>(); label && with_upload_target)
        state.upload_target = label->text();
    if (auto shortcuts = app.state().try_get<Shortcuts>())
        state.shortcuts = shortcuts->current_settings();
    if (auto services = app.state().try_get<ScreenshotServices>(); services && services->recent_captures_snapshot)
        state.recent_captures = services->recent_captures_snapshot(app);
    return state;
}

// The tray gets the menu before the copy changes, so when set_menu throws, icon.menu still holds
// the menu put up before. set_menu runs outside menu_mutex, which guards the copy alone.
void put_up(framework::Tray& tray, TrayIcon& icon, const TrayMenu& menu)
{
    tray.set_menu(menu);
    std::lock_guard lock(icon.menu_mutex);
    icon.menu = menu;
}

void rebuild_now(framework::Application& app)
{
    auto icon = app.state().try_get<TrayIcon>();
    auto* tray = app.facility<framework::Tray>();
    if (!icon || !tray)
        return;
    // This overload takes a ticket before it reads the state, and calls put_up only if no newer
    // rebuild has put up its menu already.
    rebuild_tray_menu(
        icon->rebuilds, [&app] { return tray_menu_state(app, true); },
        [tray, icon](const TrayMenu& menu) { put_up(*tray, *icon, menu); });
}

// Calls itself for the rows of a submenu. A row without children gets an empty array and one
// without an accelerator gets null, so a reader finds the same six keys in each row.
core::Json row_json(const TrayMenuEntry& row)
{
    using Kind = TrayMenuEntry::Kind;
    core::Json json = {
        { "kind", row.kind == Kind::Separator ? "separator" : row.kind == Kind::Submenu ? "submenu" : "item" },
        { "id", row.id },
        { "label", row.label },
        { "accelerator", row.accelerator ? core::Json(*row.accelerator) : core::Json(nullptr) },
        { "enabled", row.enabled },
    };
    core::Json children = core::Json::array();
    for (const auto& child : row.children)
        children.push_back(row_json(child));
    json["children"] = std::move(children);
    return json;
}

void check_for_update_in_background(framework::Application& app)
{
    auto updates = app.state().try_get<Updates>();
    if (!updates)
        return;
    // A check may go on to download a whole package, so it runs on a worker thread and the menu
    // pick returns at once. The job holds its own copy of `updates`.
    core::worker_pool().post([updates] {
        // Its outcome reaches the About section through the update status.
        ignoring_failure([&] { updates->check_for_update_now(); });
    });
}

void reopen_capture(framework::Application& app, const std::string& id)
{
    auto services = app.state().try_get<ScreenshotServices>();
    if (services && services->reopen_capture_card)
        ignoring_failure([&] { services->reopen_capture_card(app, id); });
}

}

std::optional<std::string> UploadTargetLabel::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void UploadTargetLabel::set_text(std::optional<std::string> text)
{
    std::lock_guard lock(m_mutex);
    m_text = std::move(text);
}

std::string_view tray_icon_png()
{
    // The size comes from the array because the PNG contains zero bytes, where a C string would
    // end. The array is static, so the view stays valid for the whole run.
    return { reinterpret_cast<const char*>(kTrayIconPng), sizeof(kTrayIconPng) };
}

void build_tray_icon(framework::Application& app)
{
    // A label that is managed already is kept, along with the text written to it.
    if (!app.state().try_get<UploadTargetLabel>())
        app.state().manage(std::make_shared<UploadTargetLabel>());
    // The first menu leaves out the upload target even when the label has a text; the first
    // rebuild adds it, because rebuild_now passes true.
    auto menu = build_tray_menu(tray_menu_state(app, false));
    // Listens on a host without a tray as well; rebuild_now then finds no tray and returns.
    app.events().listen(
        std::string(kRecentCapturesChangedEvent), [&app](const core::Json&) { rebuild_tray_menu(app); });
    auto* tray = app.facility<framework::Tray>();
    if (!tray)
        return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing, so a leftover file cannot stop
    // the icon from going up.
    std::filesystem::remove(local_data_folder(app) / "tray-icon.png", ignored);
    auto fallback = cache_folder(app) / "icons";
    // Has to be written before create, which is given this folder together with the icon's name.
    core::write_file_atomic(fallback / (std::string(kTrayIconName) + ".png"), tray_icon_png(), { .create_folders = true });
    // Set before create, so an answer that comes while the icon is being made is passed on too.
    tray->on_shown_changed([&app](bool shown) {
        ignoring_failure(
            [&] { app.events().emit_to(std::string(kMainLabel), std::string(kTrayStatusEvent), core::Json { { "shown", shown } }); });
    });
    tray->create(std::string(kTrayIconId), std::string(kTrayTitle),
        { std::string(kTrayIconName), std::string(kTrayIconDescription), fallback.string() });
    // The icon is managed last: until then rebuild_now finds none and returns, so the first menu
    // to go up is the one built above.
    auto icon = std::make_shared<TrayIcon>();
    put_up(*tray, *icon, menu);
    app.state().manage(icon);
}

core::Json tray_status(framework::Application& app)
{
    auto* tray = app.facility<framework::Tray>();
    auto icon = app.state().try_get<TrayIcon>();
    // Without a tray the answer is a firm false; with one, an empty optional means the desktop has
    // not answered and becomes null below.
    auto shown = tray ? tray->shown() : std::optional<bool> { false };
    core::Json rows = core::Json::array();
    if (icon) {
        // Held for the whole loop, so put_up cannot replace the rows while they are being read.
        std::lock_guard lock(icon->menu_mutex);
        for (const auto& row : icon->menu)
            rows.push_back(row_json(row));
    }
    return { { "shown", shown ? core::Json(*shown) : core::Json(nullptr) }, { "menu", std::move(rows) } };
}

core::Json pick_tray_row(framework::Application& app, const std::string& id)
{
    on_tray_menu_event(app, id);
    return nullptr;
}

core::Json quit_app(framework::Application& app)
{
    on_tray_menu_event(app, "quit");
    return nullptr;
}

void rebuild_tray_menu(framework::Application& app)
{
    // Built and put up on the main thread, one rebuild after the other: the tray attaches menus
    // there, and a rebuild that waited for the main thread while holding the order of rebuilds
    // could wait on a main thread that waits for that order.
    if (app.loop().on_main_thread())
        return rebuild_now(app);
    // On other threads this returns before the rebuild has run; the menu changes once the main
    // loop reaches the job.
    app.loop().post([&app] { rebuild_now(app); });
}

void open_settings_section(framework::Application& app, std::string_view section)
{
    // Wrapped apart from the event, so the section is still sent when showing the window fails.
    ignoring_failure([&] { show_main_window(app); });
    ignoring_failure([&] {
        app.events().emit_to(
            std::string(kMainLabel), std::string(kOpenSettingsEvent), settings_section_payload(section));
    });
}

void on_tray_menu_event(framework::Application& app, const std::string& id)
{
    // An id that names no action gives TrayDoNothing, which matches no branch below, so nothing
    // happens.
    std::visit(
        [&](const auto& action) {
            using Action = std::decay_t<decltype(action)>;
            // The branches must be chosen at compile time: the lambda is instantiated for each
            // action type, and only some of them have a `section`, `mode`, `id` or `action` to
            // read.
            if constexpr (std::is_same_v<Action, TrayQuit>) {
                app.exit(0);
            } else if constexpr (std::is_same_v<Action, TrayOpenSettings>) {
                open_settings_section(app, action.section);
            } else if constexpr (std::is_same_v<Action, TrayCheckForUpdates>) {
                // The section opens first, so the user is already looking at the update status
                // when the check starts to change it.
                open_settings_section(app, "about");
                check_for_update_in_background(app);
            } else if constexpr (std::is_same_v<Action, TrayOpenLibrary>) {
                ignoring_failure([&] { show_main_window(app); });
            } else if constexpr (std::is_same_v<Action, TrayShowRecorder>) {
                ignoring_failure([&] { show_recorder(app, action.mode); });
            } else if constexpr (std::is_same_v<Action, TrayReopenCapture>) {
                reopen_capture(app, action.id);
            } else if constexpr (std::is_same_v<Action, TrayRunShortcut>) {
                run_shortcut_action(app, action.action);
            }
        },
        tray_action_for_id(id));
}

}
