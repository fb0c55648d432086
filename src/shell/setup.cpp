/*
 * Starts the program: setup_app prepares the folders, repairs what is on disk, registers the
 * shared objects in app.state() and then opens the tray, recorder bar, hot keys and update loop.
 * The components do not know the windows; they get hooks, small lambdas that call back into the
 * application. These hold a reference to it, so it must outlive the objects that keep them.
 * Objects find each other by type through try_get, often only when a hook runs, so the order of
 * registration matters for whatever is used during the start itself. A later start of the program
 * enters through open_later_start instead.
 */
#include "shell/setup.h"

#include "account/cloud.h"
#include "agent/local_mcp_server.h"
#include "agent/local_mcp_state.h"
#include "config/build_values.h"
#include "config/permission_set.h"
#include "core/app_error.h"
#include "core/clock.h"
#include "core/settings_folder.h"
#include "core/strict_json.h"
#include "framework/facilities/global_shortcuts.h"
#include "framework/facilities/url_opener.h"
#include "framework/permissions.h"
#include "guide_capture/interrupted_drafts.h"
#include "guide_capture/sop_capture.h"
#include "guide_capture/sop_pill.h"
#include "library/exports.h"
#include "library/library.h"
#include "library/library_commands.h"
#include "library/project_repair.h"
#include "platform/global_shortcuts.h"
#include "platform/known_folders.h"
#include "platform/screen_reader.h"
#include "platform/screen_sharing_file.h"
#include "platform/trash.h"
#include "recording/keystroke_settings.h"
#include "recording/recorder.h"
#include "screenshots/capture_stack.h"
#include "screenshots/capture_stack_hooks.h"
#include "screenshots/capture_stack_window.h"
#include "screenshots/recent_captures.h"
#include "screenshots/screenshot_folder.h"
#include "screenshots/screenshot_repair.h"
#include "screenshots/scroll_session.h"
#include "shell/capture_prefs.h"
#include "shell/capture_services.h"
#include "shell/commands/area_picker_commands.h"
#include "shell/deep_link.h"
#include "shell/masks.h"
#include "shell/recorder_bar.h"
#include "shell/shortcut_settings.h"
#include "shell/shortcuts.h"
#include "shell/tray.h"
#include "shell/updater.h"
#include "shell/updater_install.h"
#include "shell/windows.h"
#include "transcription/transcriber.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace tovrenic::shell {

namespace {

namespace fs = std::filesystem;

// Creates missing parents too, and an existing folder is no error. A failure becomes an AppError
// naming the folder and the system's reason.
void create_folder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw core::AppError::file("Could not create " + folder.string() + ": " + error.message());
}

// A missing folder is no error, and a failed removal is dropped, so clearing leftovers cannot stop
// the start.
void remove_quietly(const fs::path& folder)
{
    std::error_code error;
    fs::remove_all(folder, error);
}

// The JSON files of the settings folder with how each is read at start: one its reader would
// replace with the defaults is kept aside as damaged before anything reads it, so that the next
// save does not destroy what it held.
constexpr core::SettingsFileReader kSettingsFileReaders[] = {
    { account::kSettingsFileName, [](std::string_view text) { return account::read_settings_text(text).has_value(); } },
    { account::kTenantsFileName,
        [](std::string_view text) {
            // What read_tenant_map takes whole: one object of texts (an entry of a bad id is dropped alone).
            auto json = core::parse_json_value(text);
            // An empty object passes the check, while one value that is not a text, such as a
            // number, makes the whole file count as damaged.
            if (!json || !json->is_object())
                return false;
            for (const auto& [user, organization] : json->items()) {
                if (!organization.is_string())
                    return false;
            }
            return true;
        } },
    { agent::kLocalMcpSettingsFileName,
        [](std::string_view text) { return agent::read_local_mcp_settings_text(text).has_value(); } },
    { guide_capture::kSopSettingsFile,
        [](std::string_view text) { return guide_capture::parse_sop_settings(text).has_value(); } },
    { platform::kScreenSharingFileName, platform::screen_sharing_text_reads },
    { recording::kKeystrokeSettingsFileName,
        [](std::string_view text) {
            // The result is not looked at: any text the reader returns from counts as readable.
            recording::read_keystroke_settings(text);
            return true;
        } },
    { screenshots::kRecentCapturesFile,
        [](std::string_view text) { return screenshots::read_recent_captures(text).has_value(); } },
    { screenshots::kStackSettingsFile,
        [](std::string_view text) { return screenshots::read_stack_settings(text).has_value(); } },
    { screenshots::kStackStateFile,
        [](std::string_view text) { return screenshots::read_stack_collapsed(text).has_value(); } },
    { kCapturePrefsFileName, [](std::string_view text) { return read_capture_prefs(text).has_value(); } },
    { kShortcutsFileName, [](std::string_view text) { return shortcut_settings_from_text(text).has_value(); } },
    { transcription::kTranscriptionSettingsFileName,
        [](std::string_view text) { return transcription::read_transcription_settings(text).has_value(); } },
};

// The object is filed under T, and try_get must ask for that same type. Callers that want a base
// type as the key therefore declare their pointer as that base before passing it.
template<typename T> void register_state(framework::Application& app, std::shared_ptr<T> object)
{
    app.state().manage<T>(std::move(object));
}

// Reports a failed send on stderr and goes on, so the hooks built on it do not throw into the
// component that had news to tell.
void emit_to_all(framework::Application& app, const std::string& event, const core::Json& payload)
{
    try {
        app.events().emit(event, payload);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not send %s: %s\n", event.c_str(), error.what());
    }
}

std::vector<std::string> arguments_after_program(const std::vector<std::string>& arguments)
{
    // Without this check, begin() + 1 would step past the end of an empty list.
    if (arguments.empty())
        return {};
    return { arguments.begin() + 1, arguments.end() };
}

// Hands a desktop link among the arguments to handle_deep_links, with hooks to show the main
// window and send events. It serves both the first start and later ones, and does nothing until
// PendingDesktopLink is registered.
void take_deep_link(framework::Application& app, const std::vector<std::string>& arguments)
{
    auto pending = app.state().try_get<PendingDesktopLink>();
    if (!pending)
        return;
    DeepLinkHooks hooks;
    hooks.show_main_window = [&app] { show_main_window(app); };
    hooks.emit_to_all
        = [&app](const std::string& event, const core::Json& payload) { emit_to_all(app, event, payload); };
    handle_deep_links(*pending, arguments_after_program(arguments), hooks);
}

}

// Arguments with a desktop link go the same way as at the first start; without one, the main
// window is shown. A failure to show it is only reported, since the running program should carry
// on.
void open_later_start(framework::Application& app, const std::vector<std::string>& arguments)
{
    if (last_desktop_link(arguments_after_program(arguments))) {
        take_deep_link(app, arguments);
        return;
    }
    try {
        show_main_window(app);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not show the main window for a later start: %s\n", error.what());
    }
}

namespace {

// Leaves the decision about a close request to on_main_window_close, whose answer is passed on
// unchanged. Nothing is attached when the main window does not exist, so it must be created before
// setup_app gets here.
void guard_main_window(framework::Application& app)
{
    auto main = std::string(kMainLabel);
    if (!app.windows().exists(main))
        return;
    app.on_close_requested(
        main, [](framework::Application& app, const std::string&) { return on_main_window_close(app); });
}

// The program's hot keys held through the framework's global-shortcut facility, so that each host
// decides what holding a key means (key grabs on the desktop, a virtual keyboard in the browser host).
class FacilityHotKeys : public platform::GlobalShortcuts {
public:
    explicit FacilityHotKeys(framework::GlobalShortcuts& facility)
        : m_facility(facility)
    {
    }

    // The facility reports a refused key by throwing, while this interface answers with a bool, so
    // the exception is turned into false and its reason is dropped.
    bool register_shortcut(const platform::Accelerator& accelerator) override
    {
        try {
            m_facility.register_shortcut(accelerator_text(accelerator));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    void unregister_all() override { m_facility.unregister_all(); }

private:
    // Builds the text form the facility takes, with the modifiers in a fixed order whatever order
    // they were pressed or stored in. Ctrl and Shift with the key "R" give "Ctrl+Shift+R"; no
    // modifiers give the key alone.
    static std::string accelerator_text(const platform::Accelerator& accelerator)
    {
        std::string text;
        if (accelerator.modifiers & platform::kModifierCtrl)
            text += "Ctrl+";
        if (accelerator.modifiers & platform::kModifierAlt)
            text += "Alt+";
        if (accelerator.modifiers & platform::kModifierShift)
            text += "Shift+";
        if (accelerator.modifiers & platform::kModifierSuper)
            text += "Super+";
        return text + accelerator.key;
    }

    // Not owned: the application's facility must outlive this object, which is itself kept in the
    // application's state.
    framework::GlobalShortcuts& m_facility;
};

// Loads the shortcuts and registers them even when the host has no hot-key facility, so that their
// settings can still be looked up; only the holding of keys is left out then.
void register_shortcuts(framework::Application& app)
{
    std::shared_ptr<Shortcuts> shortcuts = Shortcuts::load(settings_folder(app));
    register_state(app, shortcuts);
    if (auto* facility = app.facility<framework::GlobalShortcuts>()) {
        // Declared as the interface, not as FacilityHotKeys, because the declared type is the key
        // under which register_state files it.
        std::shared_ptr<platform::GlobalShortcuts> hot_keys = std::make_shared<FacilityHotKeys>(*facility);
        register_state(app, hot_keys);
        shortcuts->register_global_shortcuts(*hot_keys, false);
    }
    // setup_app builds the tray icon before the shortcuts are loaded, so the menu is made again
    // now that they can be found.
    rebuild_tray_menu(app);
}

// The recorder state, with the masks and the page's capture-problem notice wired to the windows.
std::shared_ptr<recording::Recorder> make_recorder(framework::Application& app)
{
    recording::RecorderHooks hooks;
    hooks.show_recording_masks = [&app](const platform::CaptureSource& source) { show_recording_masks(app, source); };
    hooks.close_recording_masks = [&app] { close_recording_masks(app); };
    hooks.capture_problem = [&app](const std::string& project_id, const std::string& text) {
        // The notice is only for the page. If the bar cannot be reached, the error ends here and
        // does not run back into the recorder.
        try {
            app.events().emit_to(std::string(kRecorderLabel), std::string(kCaptureProblemEvent),
                core::Json { { "projectId", project_id }, { "message", text } });
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: could not tell the recorder bar: %s\n", error.what());
        }
    };
    // Tells the recorder bar which project's start is waiting on a dialog, with the same handling
    // of failures as the notice above.
    hooks.start_awaits_dialog = [&app](const std::string& project_id) {
        try {
            app.events().emit_to(std::string(kRecorderLabel), std::string(kStartAwaitsDialogEvent),
                core::Json { { "projectId", project_id } });
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: could not tell the recorder bar: %s\n", error.what());
        }
    };
    return std::make_shared<recording::Recorder>(recording::RecorderTimeouts {}, std::move(hooks));
}

// Finished scrolling captures are named in the screenshot folder and shown as capture cards.
std::shared_ptr<screenshots::ScrollCaptures> make_scroll_captures(framework::Application& app)
{
    auto captures = std::make_shared<screenshots::ScrollCaptures>();
    captures->services.save_new_screenshot
        = [](const fs::path& folder, const std::string& name, const std::function<void(const fs::path&)>& write) {
              // The saved result is repacked as a pair of full path and file name, the shape this
              // service is declared to return.
              auto saved = screenshots::save_new_screenshot(folder, name, write);
              return std::pair { saved.path, saved.file_name };
          };
    captures->services.push_screenshot_card
        = [&app](const screenshots::StitchedScreenshot& stitched, std::optional<platform::DisplayId> display) {
              // Only the path and size of the stitched picture go onto the card. The display is
              // passed along as it came and may be empty.
              screenshots::push_screenshot_card(
                  app, screenshots::ScreenshotCard { stitched.path, stitched.width, stitched.height }, display);
          };
    return captures;
}

// Model downloads go through a client of the program's own until the cloud connection's shared client is wired here.
std::shared_ptr<transcription::Transcriber> make_transcriber(framework::Application& app)
{
    transcription::TranscriberOptions options;
    options.config_dir = settings_folder(app);
    options.data_dir = local_data_folder(app);
    core::HttpClientOptions http;
    http.user_agent = std::string(config::kProductName) + "Desktop/" + std::string(config::kVersion);
    http.max_redirects = 10;
    // Shared and const: the transcriber gets a finished client whose options are no longer changed
    // here.
    options.http = std::make_shared<const core::HttpClient>(http);
    // Models from another host (a mirror, or a test's own): a file that lists what that host serves.
    if (const char* source = std::getenv("TOVRENIC_MODEL_SOURCE"); source && *source) {
        // An empty variable counts as unset. When the file cannot be read, model_source keeps its
        // default value and the start goes on, with the reason on stderr.
        try {
            options.model_source = transcription::read_model_source(source);
        } catch (const std::exception& error) {
            std::cerr << "tovrenic: models come from the usual host: " << error.what() << "\n";
        }
    }
    return transcription::load_transcriber(std::move(options));
}

// The guide-capture state, with its pill, events and finish wired to the windows, and the
// capture-sop shortcut's services.
void register_guide_capture(framework::Application& app, const fs::path& root)
{
    // Runs before the capture state of this run exists, so no draft closed here can belong to a
    // capture now in progress.
    guide_capture::close_interrupted_drafts(root / "sops");
    guide_capture::SopCaptureHooks hooks;
    hooks.emit_to_all
        = [&app](const std::string& event, const core::Json& payload) { emit_to_all(app, event, payload); };
    // Unlike emit_to_all above, this hook lets a failed send reach the capture code as an
    // exception.
    hooks.emit_to = [&app](const std::string& label, const std::string& event, const core::Json& payload) {
        app.events().emit_to(label, event, payload);
    };
    hooks.show_pill = [&app](bool error_layout) { guide_capture::show_sop_pill(app, error_layout); };
    hooks.close_pill = [&app] { guide_capture::close_sop_pill(app); };
    hooks.hide_helper_windows = [&app] { hide_helper_windows(app); };
    hooks.show_main_window = [&app] { show_main_window(app); };
    hooks.recording_running = [&app] { return recording_in_progress(app); };
    // The root is copied into the hook, because the hook lives on after this function's reference
    // is gone.
    hooks.library_root = [root] { return root; };
    hooks.move_to_trash = [](const fs::path& path) { platform::move_to_trash(path); };
    hooks.app_version = std::string(config::kVersion);
    // The keys are worked out on each call, so changed shortcuts are followed. The lookup also has
    // to wait: Shortcuts is registered only near the end of setup_app, after this function has
    // run.
    hooks.own_shortcut_keys = [&app] {
        std::vector<guide_capture::OwnShortcut> keys;
        auto settings = current_shortcut_settings(app.state().try_get<Shortcuts>().get());
        // With the shortcuts switched off, no key is the program's own, so the list is empty.
        if (!settings.enabled)
            return keys;
        for (auto action : all_shortcut_actions()) {
            // An action whose shortcut does not parse is left out and the others still count.
            if (auto chord = parse_accelerator(settings, action))
                keys.push_back({ chord->key_code, chord->modifier_flags });
        }
        return keys;
    };
    auto capture = std::make_shared<guide_capture::SopCapture>(
        settings_folder(app), std::move(hooks), guide_capture::desktop_capture_platform());
    register_state(app, capture);

    // The shortcut code reaches the capture through these functions. Each one holds its own shared
    // pointer to the capture, so the object stays alive as long as the services do.
    auto services = std::make_shared<GuideCaptureServices>();
    services->sop_capture_active = [capture](framework::Application&) { return capture->active(); };
    services->start_capture_session = [capture](framework::Application&) { capture->start(); };
    services->report_capture_start_error
        = [capture](framework::Application&, const std::string& error) { capture->report_start_error(error); };
    services->finish_capture_flow = [capture](framework::Application&) { capture->finish(); };
    register_state(app, services);
}

}

// Allows the pages to connect to the two cloud addresses by reducing each to its origin: scheme,
// host and, where needed, port. Paths are not carried over. make_cloud calls this with the loaded
// settings; it has to be called again when the addresses change, or the policy keeps the former
// ones.
void follow_cloud_addresses(framework::Application& app, const std::string& web_url, const std::string& convex_url)
{
    std::vector<std::string> sources;
    for (const auto& address : { web_url, convex_url }) {
        auto parts = framework::parse_web_origin(address);
        // An address that is not a web origin is skipped without an error. If neither one parses,
        // an empty list is set.
        if (!parts)
            continue;
        auto origin = parts->scheme + "://" + parts->host;
        // The port is left out only where it is the default of its own scheme. https on 443 gets
        // no port, while http on 8080 gets ":8080" and https on 80 gets ":80".
        bool default_port
            = (parts->scheme == "https" && parts->port == 443) || (parts->scheme == "http" && parts->port == 80);
        if (!default_port)
            origin += ":" + std::to_string(parts->port);
        sources.push_back(std::move(origin));
    }
    app.content_policy().set_connect_sources(std::move(sources));
}

namespace {

// The sign-in window through the framework's windows and permission set. It keeps its website
// data apart from the program's own windows, so clearing it at sign-out forgets only the site's.
account::AuthWindowHooks auth_window_hooks(framework::Application& app)
{
    // Copied into the hooks, since they are called long after this function has returned.
    auto label = std::string(account::kAuthWindowLabel);
    account::AuthWindowHooks hooks;
    hooks.exists = [&app, label] { return app.windows().exists(label); };
    hooks.create = [&app, label](const account::AuthWindowSpec& spec) {
        framework::WindowAttributes attributes;
        attributes.label = label;
        attributes.url = spec.url;
        attributes.title = spec.title;
        attributes.inner_size = framework::LogicalSize { spec.width, spec.height };
        attributes.visible = spec.visible;
        attributes.initialization_script = spec.initialization_script;
        attributes.own_website_data = true;
        app.windows().create(attributes);
        // Attached on every creation, because the window can be destroyed and made again. A close
        // request hides the window, which keeps it for the next sign-in, and the answer is false
        // even when hiding fails.
        app.on_close_requested(label, [](framework::Application& app, const std::string& label) {
            ignoring_failure([&] { app.windows().hide(label); });
            return false;
        });
    };
    hooks.show = [&app, label] { app.windows().show(label); };
    hooks.focus = [&app, label] { app.windows().focus(label); };
    hooks.hide = [&app, label] { app.windows().hide(label); };
    hooks.destroy = [&app, label] { app.windows().destroy(label); };
    hooks.eval = [&app, label](const std::string& script) { app.windows().evaluate_script(label, script); };
    hooks.clear_browsing_data = [&app, label] { app.windows().clear_website_data(label); };
    hooks.has_website_data = [&app] { return app.windows().holds_own_website_data(); };
    // Lets a remote origin use the program's commands only through the permission set's own
    // sign-in rule, under the identifier the grant carries.
    hooks.add_grant = [&app](const account::AuthWindowGrant& grant) {
        config::allow_sign_in_origin(app.permissions(), grant.remote_origin, grant.identifier);
    };
    return hooks;
}

// Loads the cloud state with its hooks, then opens the content policy for the addresses found in
// its settings. The policy step must come second, as the addresses are known only after loading.
std::shared_ptr<account::Cloud> make_cloud(framework::Application& app)
{
    account::CloudHooks hooks;
    hooks.emit
        = [&app](std::string_view event, const core::Json& payload) { emit_to_all(app, std::string(event), payload); };
    hooks.upload_label_changed = [&app](const std::optional<std::string>& label) {
        // The label object may not be registered, so it is looked up at the time of the change.
        // The tray menu is rebuilt either way.
        if (auto upload = app.state().try_get<UploadTargetLabel>())
            upload->set_text(label);
        rebuild_tray_menu(app);
    };
    hooks.open_url = [&app](const std::string& url, const std::function<void(const std::string&)>& failed) {
        auto* opener = app.facility<framework::UrlOpener>();
        // A host may come without this facility. The caller then gets an exception, and the failed
        // callback is not called.
        if (!opener)
            throw core::AppError("this program has no URL opener");
        opener->open_url(url, failed);
    };
    hooks.focus_main = [&app] {
        if (app.windows().exists(std::string(kMainLabel)))
            app.windows().focus(std::string(kMainLabel));
    };
    hooks.auth_window = auth_window_hooks(app);
    auto cloud = account::load_cloud_state(settings_folder(app), std::move(hooks));
    auto settings = account::snapshot_cloud_settings(*cloud);
    follow_cloud_addresses(app, settings.webUrl, settings.convexUrl);
    return cloud;
}

// Translates between the two enums by name, not by number, so neither depends on the other's
// order. The switch has no default, which lets the compiler warn when a new kind is added; a value
// outside the list ends up as a screenshot.
RecentCaptureKind recent_kind(screenshots::CaptureKind kind)
{
    switch (kind) {
    case screenshots::CaptureKind::Video:
        return RecentCaptureKind::Video;
    case screenshots::CaptureKind::Gif:
        return RecentCaptureKind::Gif;
    case screenshots::CaptureKind::Studio:
        return RecentCaptureKind::Studio;
    case screenshots::CaptureKind::Screenshot:
        break;
    }
    return RecentCaptureKind::Screenshot;
}

// The tray lists the recent captures and reopens them through the capture stack.
void offer_recent_captures(framework::Application& app)
{
    // Services already registered are extended, not replaced, so functions another part has put
    // there stay in place.
    auto services = app.state().try_get<ScreenshotServices>();
    if (!services) {
        services = std::make_shared<ScreenshotServices>();
        register_state(app, services);
    }
    // The list is read afresh on each call, so the tray gets the captures as they stand when it
    // asks. Each one is reduced to the four fields the menu entry has.
    services->recent_captures_snapshot = [](framework::Application& app) {
        std::vector<RecentCaptureEntry> entries;
        for (const auto& capture : screenshots::recent_captures(app))
            entries.push_back({ capture.id, recent_kind(capture.kind), capture.path, capture.title });
        return entries;
    };
    services->reopen_capture_card
        = [](framework::Application& app, const std::string& id) { screenshots::reopen_capture_card(app, id); };
}

void start_updates(framework::Application& app, const std::vector<std::string>& arguments)
{
    UpdatesHooks hooks;
    hooks.emit_to_all
        = [&app](const std::string& event, const core::Json& payload) { emit_to_all(app, event, payload); };
    hooks.app_is_busy = [&app] { return app_is_busy(app); };
    // The installed executable, not /proc/self/exe: after an install that names the replaced file.
    auto program = running_program();
    // The program and its arguments are copied in, because a restart may come long after
    // start_updates has returned. The new process gets the same arguments as this one, without the
    // program name.
    hooks.restart = [program, after_program = arguments_after_program(arguments)] {
        restart_program(program.executable(), after_program);
    };
    hooks.now = [] { return core::now_ms(); };
    std::shared_ptr<Updates> updates = updates_state(std::string(config::kVersion), std::move(hooks));
    // Registered before the loop starts, so that the state can already be found while the loop
    // runs.
    register_state(app, updates);
    updates->start_update_loop();
}

}

// The library lies in a folder with the product's name inside the Videos folder, or inside the
// home folder when there is no Videos folder. It only works out the path; setup_app creates it.
fs::path library_root_folder()
{
    auto base = platform::videos_folder();
    if (!base)
        base = platform::home_folder();
    if (!base)
        throw core::AppError("Could not find your Videos folder");
    return *base / std::string(config::kProductName);
}

// A folder of the program's own, named by the application's identifier, below the user's
// configuration folder. Throws when that base is unknown, so the start fails with a clear message
// instead of using a relative path.
fs::path settings_folder(const framework::Application& app)
{
    auto config = platform::config_home();
    if (!config)
        throw core::AppError("Could not find the folder for this computer's app settings");
    return *config / app.context().identifier;
}

// Holds larger data that is not settings, such as what the transcriber is given as its data_dir.
fs::path local_data_folder(const framework::Application& app)
{
    auto data = platform::data_home();
    if (!data)
        throw core::AppError("Could not find the folder for this computer's app data");
    return *data / app.context().identifier;
}

// For files that can be made again, such as the window previews; nothing that must last belongs
// here.
fs::path cache_folder(const framework::Application& app)
{
    auto cache = platform::cache_home();
    if (!cache)
        throw core::AppError("Could not find the folder for this computer's app caches");
    return *cache / app.context().identifier;
}

// The agent endpoint, listening already when it is switched on; its messages go to the main window.
std::shared_ptr<agent::LocalMcpState> make_local_mcp_state(framework::Application& app)
{
    auto state = agent::load_local_mcp_state(settings_folder(app), [&app](const core::Json& payload) {
        // A false answer means the main window did not get the request. It is turned into an
        // exception so that the endpoint learns of it.
        if (!app.events().emit_to("main", "local-mcp-request", payload))
            throw core::AppError(agent::kUnreachableText);
    });
    // Set before the settings are applied, since applying them can start the listening and a
    // request may then ask at once whether the page is there.
    state->bridge->page_present = [&app] { return app.events().reaches("main"); };
    agent::apply_local_mcp_settings(*state);
    return state;
}

// Runs once at the start, and its order is part of its meaning: folders and repairs first, then
// the registered states, then the parts that look those states up. Errors not caught on the way,
// such as a folder that cannot be created, leave this function and end the setup at that point.
void setup_app(framework::Application& app, const std::vector<std::string>& arguments)
{
    // Before any settings file is read, so that one a crash damaged is kept rather than replaced.
    core::prepare_settings_folder(
        settings_folder(app), { "local-mcp-tokens.json", agent::kLocalMcpSettingsFileName }, kSettingsFileReaders);
    auto root = library_root_folder();
    create_folder(root);
    auto library = std::make_shared<library::Library>(root);
    library::repair_projects(*library, library::screen_file_has_video);
    // After the start-up repair, so that only changes made while the windows are open are told.
    library->on_change([&app](std::string_view id, library::ProjectChange change) {
        emit_to_all(app, std::string(library::kLibraryChangedEvent), library::library_changed_payload(id, change));
    });
    // The pages may load files only from folders allowed here, so a new folder whose files they
    // show needs such a line too.
    app.asset_scope().allow_directory(root);

    auto previews = cache_folder(app) / "window-previews";
    create_folder(previews);
    app.asset_scope().allow_directory(previews);
    // The previews belong in the cache folder created above, so the folders for them in the
    // library and the data folder are cleared away.
    remove_quietly(root / ".window-previews");
    remove_quietly(local_data_folder(app) / "window-previews");
    // A folder registered before the setup is kept, so a host can supply its own.
    if (!app.state().try_get<WindowPreviewsDir>())
        register_state(app, std::make_shared<WindowPreviewsDir>(WindowPreviewsDir { previews }));

    // Removes the folder with everything in it at each start, so nothing that should last may be
    // written there. Screenshots are kept in the library's folder instead.
    remove_quietly(local_data_folder(app) / "screenshots");
    auto screenshots = root / "Screenshots";
    create_folder(screenshots);
    tovrenic::screenshots::repair_screenshot_folder(screenshots);
    app.asset_scope().allow_directory(screenshots);

    register_state(app, std::make_shared<ScreenshotDir>(ScreenshotDir { screenshots }));
    register_state(app, platform::keep_window_pictures());
    register_state(app, library);
    register_state(app, make_recorder(app));
    register_state(app, make_cloud(app));
    register_state(app, tovrenic::screenshots::load_capture_stack(settings_folder(app)));
    register_state(app, tovrenic::screenshots::make_capture_stack_hooks());
    // Must come before ensure_recorder_bar, which looks here for the remembered place and
    // otherwise uses the default one.
    register_state(app, CapturePrefsStore::load(settings_folder(app)));
    register_state(app, make_transcriber(app));
    register_area_picker_states(app, screenshots);
    register_state(app, recording::load_keystroke_settings(settings_folder(app)));
    register_guide_capture(app, root);
    register_state(app, make_scroll_captures(app));
    // The agent endpoint can be listening from here on, so the library and the recorder are
    // registered before it.
    register_state(app, make_local_mcp_state(app));
    register_state(app, std::make_shared<library::ExportState>());
    // Must be registered before take_deep_link below, which returns without doing anything when it
    // is missing, and the link of this start would be lost.
    register_state(app, std::make_shared<PendingDesktopLink>());

    // Comes before the tray is built, so that its menu can list the recent captures from the
    // beginning.
    offer_recent_captures(app);

    take_deep_link(app, arguments);
    guard_main_window(app);
    build_tray_icon(app);
    // Created now so that it is ready when first asked for. If the window cannot be opened, the
    // AppError is not caught here and the setup ends.
    ensure_recorder_bar(app);
    register_shortcuts(app);
    // Comes last: the update code asks app_is_busy, which should find the states above in place.
    start_updates(app, arguments);
}

}
