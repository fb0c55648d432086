/*
 * Obtains a shared screen or window stream from the desktop portal over D-Bus and keeps the
 * restore tokens that let a later session skip the dialog. The constructor runs share() once with
 * the stored token and, if that token does not serve, once more without it. Each run builds a
 * fresh Bus with its own main context and connection, then makes the CreateSession, SelectSources
 * and Start calls in that order, each waiting for its Response signal. The stream that comes back
 * is matched to a display before its token is stored. The Bus must outlive the stream, since
 * destroying it closes the portal session.
 */
#include "platform/linux/portal_screencast.h"
#include "platform/linux/portal_request.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"
#include "platform/frame_capture.h"
#include "platform/known_folders.h"
#include "platform/screen_sharing_file.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace tovrenic::platform::portal {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// The source and cursor values are bit flags: the portal's Available... properties hold them
// combined, while SelectSources is sent exactly one of each. A property value of 3 for the sources
// means both displays and windows are offered.
constexpr uint32_t kMonitorSource = 1;
constexpr uint32_t kWindowSource = 2;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kCursorMetadata = 4;
// Kept until the user takes the permission back.
constexpr uint32_t kPersistUntilRevoked = 2;
// A step that has not answered in this long is waiting on the desktop's dialog.
constexpr auto kDialogAfter = std::chrono::milliseconds(700);
// How long a wait that nothing can end waits on the dialog.
constexpr auto kLongestAnswer = std::chrono::minutes(3);

// Takes ownership of the error: the message is copied before the free, and the caller must not
// touch the pointer afterwards. Null is accepted and gives the fallback text.
std::string error_text(GError* error)
{
    std::string text = error && error->message ? error->message : "no reason given";
    if (error)
        g_error_free(error);
    return text;
}

// The token becomes the last element of a D-Bus object path, so it holds only letters, digits and
// an underscore. Process 4242 gets "tovrenic4242_1", then "tovrenic4242_2"; the atomic counter
// keeps tokens distinct when several threads open sessions.
std::string fresh_token()
{
    static std::atomic<unsigned> counter = 0;
    return "tovrenic" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// A step the portal did not carry out: refused outright (an error reply), or answered with a
// failure; the text is the user's.
class StepFailed : public core::AppError {
public:
    using core::AppError::AppError;
};

std::string describe(const MonitorRecord& display)
{
    std::string size = std::to_string(display.width()) + "x" + std::to_string(display.height());
    std::string place = std::to_string(display.left) + "," + std::to_string(display.top);
    if (display.name.empty())
        return "the display of " + size + " at " + place;
    return "\"" + display.name + "\" (" + size + " at " + place + ")";
}

// What cannot happen without the shared screen.
std::string nothing_can(SharePurpose purpose)
{
    return purpose == SharePurpose::Picture ? "no screenshot can be taken" : "nothing can be recorded";
}

std::string declined(const ShareRequest& asked)
{
    bool picture = asked.purpose == SharePurpose::Picture;
    if (asked.source == ShareSource::Window)
        return "Sharing a window was declined in the desktop's dialog, so " + nothing_can(asked.purpose)
            + ". Choose the window there and share it to " + (picture ? "take one." : "record it.");
    return "Sharing the screen was declined, so " + nothing_can(asked.purpose) + ". Allow it in the desktop's dialog to "
        + (picture ? "take one." : "record.");
}

// The number the ScreenCast property `name` holds, 0 when the portal gives none.
uint32_t uint_property(GDBusConnection* connection, const char* name)
{
    // The call blocks for up to five seconds and its error is dropped, so a missing portal, a
    // missing property and a timeout all look the same to the caller: 0.
    GVariant* reply = g_dbus_connection_call_sync(connection, kPortal, kPortalPath, "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (!reply)
        return 0;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The variant's type is checked first because g_variant_get_uint32() may only be used on a
    // uint32; a value of another type counts as 0.
    uint32_t result = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    return result;
}

bool has_size(const MonitorRecord& display, const PixelPoint& size)
{
    if (display.width() == size.x && display.height() == size.y)
        return true;
    // Streams give logical units; a scaled display has fewer of them than pixels.
    if (display.scale <= 0)
        return false;
    // Rounded, because a fractional scale rarely divides evenly: 2560x1440 pixels at scale 1.5 is
    // 1706.67x960, which matches a stream of 1707x960.
    return std::lround(display.width() / display.scale) == size.x
        && std::lround(display.height() / display.scale) == size.y;
}

bool same_display(const MonitorRecord& a, const MonitorRecord& b)
{
    // Only the rectangle counts, not the name or the scale, so a record built from a stream's
    // place and size can equal a listed display.
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}

ShareCancelled::ShareCancelled()
    : core::AppError(kStartCancelled)
{
}

std::optional<MonitorRecord> shared_display(const SharedStream& stream, const std::vector<MonitorRecord>& displays)
{
    // A place decides alone and the size is not compared, since two displays side by side may well
    // have the same size but not the same corner.
    if (stream.position) {
        for (const auto& display : displays) {
            if (display.left == stream.position->x && display.top == stream.position->y)
                return display;
        }
        // No listed display starts at that place, so a record is made from the stream itself. The
        // answer is then still "some display", which lets share() treat it as another one than
        // asked for and describe it in its error.
        MonitorRecord placed;
        placed.left = stream.position->x;
        placed.top = stream.position->y;
        if (stream.size) {
            placed.right = placed.left + stream.size->x;
            placed.bottom = placed.top + stream.size->y;
        }
        return placed;
    }
    if (!stream.size)
        return std::nullopt;
    std::optional<MonitorRecord> found;
    for (const auto& display : displays) {
        if (!has_size(display, *stream.size))
            continue;
        // A second display of that size makes the answer ambiguous: with two 1920x1080 displays a
        // stream of 1920x1080 names neither, and the result is none rather than the first match.
        if (found)
            return std::nullopt;
        found = display;
    }
    return found;
}

struct ScreenCastSession::Bus {
    // Signals subscribed while this context is the thread's default are queued here and run only
    // when someone iterates it, which request() does while waiting and closed() does when asked.
    GMainContext* context = g_main_context_new();
    GDBusConnection* connection = nullptr;
    std::string sender;
    std::string session;
    guint closed_subscription = 0;
    // Set by the session's Closed signal. The callback holds a raw pointer to this Bus, so the
    // object must not move and the subscription must end before it is freed.
    bool closed = false;

    ~Bus() { close(); }

    // The order matters: the subscription goes while the connection still exists, the session is
    // closed through that connection, and the context is released last. Every handle is reset once
    // it is released, so a second call does nothing.
    void close()
    {
        if (connection) {
            if (closed_subscription)
                g_dbus_connection_signal_unsubscribe(connection, closed_subscription);
            closed_subscription = 0;
            // A session the desktop has already closed is not closed again. The reply is waited
            // for at most two seconds and its failure ignored, because the connection is closed
            // right after in either case.
            if (!session.empty() && !closed) {
                GVariant* reply = g_dbus_connection_call_sync(connection, kPortal, session.c_str(),
                    "org.freedesktop.portal.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                    nullptr, nullptr);
                if (reply)
                    g_variant_unref(reply);
            }
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            connection = nullptr;
        }
        session.clear();
        if (context) {
            g_main_context_unref(context);
            context = nullptr;
        }
    }

    uint32_t property(const char* name) { return uint_property(connection, name); }

    // Withdraws a request that is still waiting, which takes the desktop's dialog down. Only
    // request() uses it, just before it throws ShareCancelled, so an error here is ignored.
    void close_request(const std::string& path)
    {
        GVariant* reply = g_dbus_connection_call_sync(connection, kPortal, path.c_str(), "org.freedesktop.portal.Request",
            "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }

    // Calls a ScreenCast method that answers through a Request object, and waits for its Response.
    // `options` gets the handle token; the results are the caller's to unref.
    GVariant* request(const char* method, const std::string& session_path, GVariantBuilder* options,
        const std::string& step, const ShareRequest& asked)
    {
        auto token = fresh_token();
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        // The portal builds the Request object's path from the caller's bus name and the handle
        // token, so it is known before the call. Subscribing to it first means a Response sent
        // right after the method's reply cannot be missed.
        std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
        PortalAnswer answer;
        guint subscription = subscribe_to_response(connection, path, answer);
        // Watches the portal's own bus name. When its process ends, the new owner in the signal is
        // an empty string; without this the wait below would go on for an answer that can no
        // longer come.
        guint owner = g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
            "NameOwnerChanged", "/org/freedesktop/DBus", kPortal, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
                const char* name = nullptr;
                const char* before = nullptr;
                const char* after = nullptr;
                g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
                if (after && !*after)
                    static_cast<PortalAnswer*>(data)->portal_gone = true;
            },
            &answer, nullptr);
        // Both callbacks write into `answer`, which lives on this stack frame. Being declared
        // after it, this guard is destroyed first, so the subscriptions end before `answer` does,
        // also when an exception leaves the method.
        struct Unsubscribe {
            GDBusConnection* connection;
            guint a;
            guint b;
            ~Unsubscribe()
            {
                g_dbus_connection_signal_unsubscribe(connection, a);
                g_dbus_connection_signal_unsubscribe(connection, b);
            }
        } unsubscribe { connection, subscription, owner };
        // Three signatures are needed: CreateSession has no session yet and takes the options
        // alone, Start takes a parent window as well (empty here, for none), and SelectSources
        // takes the session and the options. g_variant_new() uses up the builder, so a caller must
        // initialise it again before the next request.
        GVariant* arguments = session_path.empty()
            ? g_variant_new("(a{sv})", options)
            : (std::string(method) == "Start" ? g_variant_new("(osa{sv})", session_path.c_str(), "", options)
                                              : g_variant_new("(oa{sv})", session_path.c_str(), options));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, kPortal, kPortalPath, kScreenCast, method, arguments,
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        // An error reply means the step never began and no Response will follow. It is a
        // StepFailed, so share() can take it as a refusal of the stored token.
        if (!reply)
            throw StepFailed("The desktop refused to share the screen (" + step + ": " + error_text(error) + ").");
        g_variant_unref(reply);

        // Wakes the loop now and then to look at the time and at a stop request.
        GSource* tick = g_timeout_source_new(50);
        g_source_set_callback(tick, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr, nullptr);
        g_source_attach(tick, context);
        struct Detach {
            GSource* source;
            ~Detach()
            {
                // Destroying the source detaches it from the context; the unref then gives up the
                // reference g_timeout_source_new() returned.
                g_source_destroy(source);
                g_source_unref(source);
            }
        } detach { tick };
        auto asked_at = std::chrono::steady_clock::now();
        bool told = false;
        // Each turn handles one batch of events or the 50 ms tick, so a stop request is noticed
        // within about that time even when the desktop sends nothing.
        while (!answer.arrived && !answer.portal_gone) {
            auto waited = std::chrono::steady_clock::now() - asked_at;
            if (asked.stop.stop_requested()) {
                close_request(path);
                throw ShareCancelled();
            }
            // The three-minute limit holds only for a caller whose stop token can never fire, such
            // as a default-constructed one. A caller that can stop the wait is left to decide for
            // itself how long the dialog may stand.
            if (!asked.stop.stop_possible() && waited > kLongestAnswer)
                break;
            // An answer within 700 ms, as a restored permission may give, never triggers the
            // callback. `told` keeps it to one call per request, however long the dialog stays
            // open.
            if (!told && waited > kDialogAfter) {
                told = true;
                if (asked.dialog_open)
                    asked.dialog_open();
            }
            g_main_context_iteration(context, TRUE);
        }
        // An answer that arrived before the portal went away still counts, so this is an error
        // only when both are true: the portal is gone and nothing was received.
        if (answer.portal_gone && !answer.arrived)
            throw core::AppError("The desktop's portal ended before it answered the request to share the screen.");
        if (!answer.arrived)
            throw core::AppError("The desktop did not answer the request to share the screen.");
        // Response 1 means the person cancelled. It is thrown as a plain AppError, not a
        // StepFailed, so share() does not take it for a bad token and the dialog is not shown a
        // second time.
        if (answer.response == 1) {
            if (answer.results)
                g_variant_unref(answer.results);
            throw core::AppError(declined(asked));
        }
        if (answer.response != 0) {
            if (answer.results)
                g_variant_unref(answer.results);
            throw StepFailed("The desktop could not share the screen (" + step + " failed).");
        }
        return answer.results;
    }
};


ScreenCastSession::ScreenCastSession(const ShareRequest& request)
{
    if (request.source == ShareSource::Window) {
        // Without a stored token this first call already shows the dialog. TryWithoutToken comes
        // back only when a token was actually sent, so the erase and the second call below happen
        // only after a token failed.
        if (share(request, stored_window_token(request.tokens)) == Outcome::Shared)
            return;
        store_window_token(request.tokens, std::nullopt);
        share(request, std::nullopt);
        return;
    }
    auto key = display_key(request.monitor);
    auto restore = stored_restore_token(request.tokens, key);
    if (share(request, restore) == Outcome::Shared)
        return;
    // The stored token was refused, or brought back another display: it is dropped, and the dialog
    // asked once without it.
    store_restore_token(request.tokens, key, std::nullopt);
    // The outcome can be ignored: with no token share() either returns Shared or throws.
    share(request, std::nullopt);
}

ScreenCastSession::Outcome ScreenCastSession::share(
    const ShareRequest& request, const std::optional<std::string>& stored)
{
    // On a second try the assignment destroys the first try's Bus, which closes that session and
    // its connection. The stream is reset too, so that a place or size from the first try cannot
    // remain when the new stream names none.
    m_bus = std::make_unique<Bus>();
    m_stream = {};
    // GDBus delivers a signal to the context that was the thread's default when it was subscribed.
    // The push therefore has to come before any subscription, or the loop in request() would
    // iterate a context that receives nothing.
    g_main_context_push_thread_default(m_bus->context);
    struct Pop {
        GMainContext* context;
        ~Pop() { g_main_context_pop_thread_default(context); }
    } pop { m_bus->context };

    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address)
        throw core::AppError("Screen capture on Wayland needs the session bus, and none can be reached ("
            + error_text(error) + ").");
    // A connection made from the address is private to this session, unlike the shared one
    // g_bus_get_sync() returns, so Bus::close() may close it without cutting off other users of
    // the bus.
    m_bus->connection = g_dbus_connection_new_for_address_sync(address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!m_bus->connection)
        throw core::AppError("Screen capture on Wayland needs the session bus, and none can be reached ("
            + error_text(error) + ").");
    std::string unique = g_dbus_connection_get_unique_name(m_bus->connection);
    for (char& c : unique) {
        if (c == '.')
            c = '_';
    }
    // Request paths use the unique name without its colon and with dots turned into underscores:
    // ":1.42" becomes "1_42". If this differed from the portal's own form, request() would listen
    // on the wrong path.
    m_bus->sender = unique.substr(unique.starts_with(':') ? 1 : 0);

    uint32_t sources = m_bus->property("AvailableSourceTypes");
    bool window = request.source == ShareSource::Window;
    // Tested before the general check so that a portal offering displays only (value 1) gets the
    // advice to capture the display. A value of 0, which also stands for no portal at all, falls
    // through to the message below.
    if (window && (sources & kMonitorSource) && !(sources & kWindowSource))
        throw core::AppError(request.purpose == SharePurpose::Picture
                ? "This desktop's portal shares whole displays only, not single windows, so a window of a Wayland "
                  "program cannot be captured. Capture its display or an area of it instead."
                : "This desktop's portal shares whole displays only, not single windows, so a window of a Wayland "
                  "program cannot be recorded. Record its display or an area of it instead.");
    if (!(sources & kMonitorSource))
        throw core::AppError("This desktop does not share its screen through the desktop portal, so "
            + nothing_can(request.purpose)
            + " on Wayland. Install the desktop's portal (xdg-desktop-portal with the portal of your desktop).");
    uint32_t version = m_bus->property("version");
    uint32_t cursors = m_bus->property("AvailableCursorModes");

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(fresh_token().c_str()));
    GVariant* created = m_bus->request("CreateSession", {}, &options, "creating the session", request);
    const char* session = nullptr;
    // "&s" lends a pointer into `created`, so the handle is copied into the Bus before that
    // variant is released.
    if (g_variant_lookup(created, "session_handle", "&s", &session) && session)
        m_bus->session = session;
    g_variant_unref(created);
    if (m_bus->session.empty())
        throw core::AppError("The desktop could not share the screen (it named no session).");
    m_bus->closed_subscription = g_dbus_connection_signal_subscribe(m_bus->connection, nullptr,
        "org.freedesktop.portal.Session", "Closed", m_bus->session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
            static_cast<Bus*>(data)->closed = true;
        },
        m_bus.get(), nullptr);

    // Restore tokens came with version 4 of the interface. For an older portal the stored one is
    // set aside here, and a failed step is then reported instead of being retried.
    auto restore = version >= 4 ? stored : std::nullopt;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(window ? kWindowSource : kMonitorSource));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    // The pointer's metadata tells where it is over every window, which Xwayland cannot.
    uint32_t cursor = kCursorHidden;
    // Metadata is preferred to a pointer drawn into the picture. With a pointer wanted, modes of 7
    // give 4, modes of 3 give 2, and modes of 1 leave it hidden.
    if (request.with_pointer && (cursors & kCursorMetadata))
        cursor = kCursorMetadata;
    else if (request.with_pointer && (cursors & kCursorEmbedded))
        cursor = kCursorEmbedded;
    // A mode the portal does not list is not sent. When the property gave 0 the option is left out
    // altogether and the portal uses its default.
    if (cursors & cursor)
        g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursor));
    bool pointer_metadata = cursor == kCursorMetadata;
    if (version >= 4) {
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
        if (restore)
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restore->c_str()));
    }
    GVariant* started = nullptr;
    // Only StepFailed is caught, and only a sent token turns it into another try. A declined
    // dialog, a stop request and a portal that went away pass straight through to the
    // constructor's caller.
    try {
        g_variant_unref(m_bus->request(
            "SelectSources", m_bus->session, &options, window ? "choosing the window" : "choosing the display", request));
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        started = m_bus->request("Start", m_bus->session, &options, "starting the screen cast", request);
    } catch (const StepFailed& failed) {
        if (!restore)
            throw;
        std::fprintf(stderr, "tovrenic: the stored screen-sharing permission was refused: %s\n", failed.what());
        return Outcome::TryWithoutToken;
    }
    // Stays empty when the portal gives no token. Storing it then erases the one kept before, so
    // the file holds only what the latest Start answered.
    std::optional<std::string> new_token;
    const char* token_text = nullptr;
    if (g_variant_lookup(started, "restore_token", "&s", &token_text) && token_text && *token_text)
        new_token = std::string(token_text);
    GVariant* streams = g_variant_lookup_value(started, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    bool found = false;
    if (streams) {
        GVariantIter iter;
        g_variant_iter_init(&iter, streams);
        uint32_t node = 0;
        GVariant* properties = nullptr;
        // Only the first stream is used, as "multiple" was sent as false. Each step of the
        // iterator hands out a new reference to `properties`, which is why it is released inside
        // the loop.
        while (!found && g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
            m_stream.node = node;
            m_stream.pointer_metadata = pointer_metadata;
            int32_t x = 0;
            int32_t y = 0;
            if (g_variant_lookup(properties, "position", "(ii)", &x, &y))
                m_stream.position = PixelPoint { x, y };
            if (g_variant_lookup(properties, "size", "(ii)", &x, &y))
                m_stream.size = PixelPoint { x, y };
            g_variant_unref(properties);
            found = true;
        }
        g_variant_unref(streams);
    }
    g_variant_unref(started);
    if (!found)
        throw core::AppError(std::string("The desktop shared no ") + (window ? "window" : "display") + ", so "
            + nothing_can(request.purpose) + ".");
    if (window) {
        // Whichever window the stream shows is the one chosen: the person's in the dialog, or the
        // desktop's for a restored token.
        store_window_token(request.tokens, new_token);
        return Outcome::Shared;
    }

    auto key = display_key(request.monitor);
    auto displays = request.displays;
    // Adds the requested display when the caller's list lacks it, so a match by place or size can
    // still find it even with an empty list.
    if (std::none_of(displays.begin(), displays.end(), [&](const auto& d) { return same_display(d, request.monitor); }))
        displays.push_back(request.monitor);
    auto shown = shared_display(m_stream, displays);
    // The token is stored only here, after the stream is known to show the requested rectangle;
    // stored any earlier, it could bring back a wrong display under this key.
    if (shown && same_display(*shown, request.monitor)) {
        store_restore_token(request.tokens, key, new_token);
        return Outcome::Shared;
    }
    if (!shown) {
        // Nothing tells which display the stream shows (no place, and its size fits several): its
        // token is kept under no display, so the next recording asks again.
        store_restore_token(request.tokens, key, std::nullopt);
        std::fprintf(stderr, "tovrenic: the desktop did not say which display it shared; its permission is not kept\n");
        return Outcome::Shared;
    }
    // Another display. Its token would bring it back under this display's key, so it is never kept.
    if (restore)
        return Outcome::TryWithoutToken;
    // Reached only when no token was sent, so the display was not brought back by a stored
    // permission, and trying again without a token would change nothing.
    throw core::AppError("The desktop shared " + describe(*shown) + ", not the display chosen, " + describe(request.monitor)
        + ". Choose that display in the desktop's dialog.");
}

// Defined here because unique_ptr needs the complete Bus to delete it, and the header only
// declares that type.
ScreenCastSession::~ScreenCastSession() = default;

bool ScreenCastSession::closed()
{
    if (!m_bus || !m_bus->context)
        return true;
    // The signal waits in the session's own context until that is run.
    while (g_main_context_iteration(m_bus->context, FALSE)) {
    }
    return m_bus->closed;
}

int ScreenCastSession::open_pipewire_remote()
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(m_bus->connection, kPortal, kPortalPath,
        kScreenCast, "OpenPipeWireRemote", g_variant_new("(oa{sv})", m_bus->session.c_str(), &options),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &fds, nullptr, &error);
    if (!reply)
        throw core::AppError("The desktop shared the screen but not its stream (" + error_text(error) + ").");
    int32_t handle = 0;
    g_variant_get(reply, "(h)", &handle);
    g_variant_unref(reply);
    // The reply carries an index into the descriptor list, not a descriptor. g_unix_fd_list_get()
    // returns a duplicate, so releasing the list leaves the caller's descriptor open. Without a
    // list `error` stays null and the message falls back to "no reason given".
    int fd = fds ? g_unix_fd_list_get(fds, handle, &error) : -1;
    if (fds)
        g_object_unref(fds);
    if (fd < 0)
        throw core::AppError("The desktop shared the screen but not its stream (" + error_text(error) + ").");
    return fd;
}

std::filesystem::path restore_token_file()
{
    auto home = config_home();
    // An empty path means there is nowhere to keep tokens: reading then finds none and storing
    // does nothing.
    if (!home)
        return {};
    return *home / "com.tovrenic.desktop" / std::string(kScreenSharingFileName);
}

std::string display_key(const MonitorRecord& monitor)
{
    // Gives for example "-1920,0 1920x1080". A display that is moved or changes its resolution
    // gets another key, so its earlier token is no longer found and the dialog appears again.
    return std::to_string(monitor.left) + "," + std::to_string(monitor.top) + " " + std::to_string(monitor.width())
        + "x" + std::to_string(monitor.height());
}

namespace {

std::optional<nlohmann::json> read_tokens_text(std::string_view text)
{
    auto document = core::parse_json_document(text);
    if (!document || !document->is_object())
        return std::nullopt;
    // A document without a "displays" object does not count as a token file, even if it holds a
    // window token. The same test answers screen_sharing_text_reads().
    auto displays = document->find("displays");
    if (displays == document->end() || !displays->is_object())
        return std::nullopt;
    return document;
}

// The result is a JSON object in every case, so callers can search it without checking; a missing
// or malformed file looks like one without tokens.
nlohmann::json read_tokens(const std::filesystem::path& file)
{
    if (file.empty())
        return nlohmann::json::object();
    auto text = core::read_whole_file(file);
    if (!text)
        return nlohmann::json::object();
    return read_tokens_text(*text).value_or(nlohmann::json::object());
}

// Reads the file, lets `change` edit its document and writes it back whole. A file that cannot be
// written keeps what it held: the capture goes on, and the next one asks again.
void change_tokens(const std::filesystem::path& file, const std::function<void(nlohmann::json&)>& change)
{
    if (file.empty())
        return;
    auto document = read_tokens(file);
    // Added even when only the window token changes, since read_tokens_text() would reject the
    // written file without it. It also lets store_restore_token() index into it directly.
    if (!document.contains("displays"))
        document["displays"] = nlohmann::json::object();
    change(document);
    try {
        core::write_file_atomic(file, document.dump(2) + "\n", { .owner_only = true, .create_folders = true });
    } catch (const core::AppError& error) {
        std::fprintf(stderr, "tovrenic: the screen-sharing permission was not kept: %s\n", error.what());
    }
}

}

std::optional<std::string> stored_window_token(const std::filesystem::path& file)
{
    auto document = read_tokens(file);
    auto found = document.find("window");
    // The type is tested before get(), which throws for a value that is not a string. An empty
    // string counts as no token.
    if (found == document.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

void store_window_token(const std::filesystem::path& file, const std::optional<std::string>& token)
{
    change_tokens(file, [&](nlohmann::json& document) {
        if (token)
            document["window"] = *token;
        else
            document.erase("window");
    });
}

// Uses a connection of its own that is closed before returning, and opens no session, so no dialog
// appears. It blocks the calling thread while it connects and waits for the reply.
uint32_t portal_source_types()
{
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return 0;
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection) {
        g_clear_error(&error);
        return 0;
    }
    uint32_t types = uint_property(connection, "AvailableSourceTypes");
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return types;
}

std::optional<std::string> stored_restore_token(const std::filesystem::path& file, const std::string& display)
{
    auto document = read_tokens(file);
    if (!document.contains("displays"))
        return std::nullopt;
    // operator[] would insert a missing key, which the check above rules out. That the value is an
    // object was already settled by read_tokens_text().
    auto& displays = document["displays"];
    auto found = displays.find(display);
    if (found == displays.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

void store_restore_token(
    const std::filesystem::path& file, const std::string& display, const std::optional<std::string>& token)
{
    // Only this display's entry is touched; the other displays' tokens and the window's are
    // written back as they were read. Erasing a key that is not there changes nothing.
    change_tokens(file, [&](nlohmann::json& document) {
        if (token)
            document["displays"][display] = *token;
        else
            document["displays"].erase(display);
    });
}

}

namespace tovrenic::platform {

bool screen_sharing_text_reads(std::string_view text)
{
    return portal::read_tokens_text(text).has_value();
}

}
