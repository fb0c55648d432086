/*
 * Drives a TrayIndicator from both of its sides, GTK widgets and D-Bus, and checks what comes out.
 * The fixture builds an indicator whose callback appends picked ids to m_picked, and the first
 * tests give it menus and read the resulting widgets back. The later tests put a fake watcher on
 * the private bus, build the indicator anew so that it registers there, and then read its
 * properties and menu as a desktop would. Indicator, watcher and test share one thread, so replies
 * are handled while run_main_loop_until turns the main loop.
 */
#include "framework/hosts/desktop/tray_indicator.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <optional>

using namespace tovrenic::framework;
using Kind = IndicatorMenuItem::Kind;

namespace {

// Each process gets a session bus of its own, so no status-notifier host of another test (or of
// the machine) is seen unless a test starts one.
class PrivateSessionBus : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        // Copied at once, because the pointer from getenv may go stale when the environment
        // changes, and starting the test bus changes it.
        std::string kept = display ? display : "";
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
        // The test bus unsets DISPLAY (so that no bus is launched for it); the windows still need it.
        if (display)
            g_setenv("DISPLAY", kept.c_str(), TRUE);
    }
    void TearDown() override
    {
        // Taking the bus down also waits for the process's shared session connection to be
        // released, so a reference to it that is still held would delay the end of the run.
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
    }

private:
    GTestDBus* m_bus = nullptr;
};

// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest owns the object from here on, which is why nothing deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// Runs the main loop until `done` or `limit` has passed; answers `done`.
bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the first iteration, so one that already holds costs no time.
    // A condition that never holds turns this into a plain wait that keeps the main loop running
    // for the whole limit, and some tests use it that way.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // The iteration does not block: with nothing to dispatch it returns at once and the loop
        // sleeps 10 ms. A blocking one could sit past the deadline when no event comes.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(10'000);
    }
    // Asked once more, so a condition met by the very last iteration still counts as success.
    return done();
}

// Answers the direct children in menu order. Only the list belongs to the caller and is freed; the
// widgets stay the menu's own, so the result must not be used after the menu is replaced.
std::vector<GtkWidget*> children_of(void* menu)
{
    std::vector<GtkWidget*> result;
    GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* node = list; node; node = node->next)
        result.push_back(GTK_WIDGET(node->data));
    g_list_free(list);
    return result;
}

std::string label_of(GtkWidget* item)
{
    return gtk_menu_item_get_label(GTK_MENU_ITEM(item));
}

// The accelerator the item's label shows (as GTK writes it, "<Primary><Shift>2"), found the way
// the status-notifier menu export finds it: through the label's accelerator closure.
std::string accelerator_of(GtkWidget* item)
{
    GClosure* closure = nullptr;
    // Reading the property hands over a reference to the closure, which the unref further down
    // gives back. A label without an accelerator leaves the pointer null.
    g_object_get(gtk_bin_get_child(GTK_BIN(item)), "accel-closure", &closure, nullptr);
    if (!closure)
        return {};
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    // The group is searched by closure identity, not by key, so two rows with the same shortcut
    // would not be mixed up. The found key belongs to the group and is not freed here.
    GtkAccelKey* key = group
        ? gtk_accel_group_find(
            group, [](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean { return found == wanted; }, closure)
        : nullptr;
    g_closure_unref(closure);
    // A key that is registered but not marked visible counts as no accelerator, since the row
    // would not show it.
    if (!key || !(key->accel_flags & GTK_ACCEL_VISIBLE))
        return {};
    gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
    std::string result = name;
    g_free(name);
    return result;
}

// Builds a row whose kind, enabled state and children stay at their defaults; callers change those
// fields afterwards, as sample_menu does for its submenu.
IndicatorMenuItem item(std::string id, std::string label, std::optional<std::string> accelerator = std::nullopt)
{
    IndicatorMenuItem entry;
    entry.id = std::move(id);
    entry.label = std::move(label);
    entry.accelerator = std::move(accelerator);
    return entry;
}

IndicatorMenuItem separator()
{
    IndicatorMenuItem entry;
    entry.kind = Kind::Separator;
    return entry;
}

class TrayIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // DISPLAY is checked first, so GTK is not initialised without one. A skip here leaves
        // m_indicator null, which is harmless because GoogleTest then does not run the test body.
        if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "needs the test X server (./dev with-services)";
        // The callback runs on the main thread when a row is activated, so m_picked needs no lock
        // and holds the ids in the order of picking.
        m_indicator = std::make_unique<TrayIndicator>("tovrenic-test", "Tovrenic", TrayIconLook { "image-missing", "Tovrenic", "" },
            [this](const std::string& id) { m_picked.push_back(id); });
    }

    // Eight top-level rows that the tests address by index: 0 is the disabled row, 1 the
    // separator, 2 to 5 the rows with accelerator texts, 6 the submenu and 7 the quit row.
    // Inserting a row moves these indexes and the expected count.
    std::vector<IndicatorMenuItem> sample_menu()
    {
        auto uploads = item("uploads-to", "Uploads go to: Personal");
        uploads.enabled = false;
        auto recent = item("recent-captures", "Recent Captures");
        recent.kind = Kind::Submenu;
        recent.children.push_back(item("recent-capture:a1", "Screenshot \u00B7 2025-03-04 at 10.11.12"));
        return {
            uploads,
            separator(),
            item("open-recorder", "All-In-One", "CmdOrCtrl+Shift+Digit2"),
            item("capture-area", "Capture Area", "Alt+CmdOrCtrl+Shift+Digit4"),
            item("self-timer", "Self-Timer", "Super+F8"),
            item("record-gif", "Record GIF\u2026", "not an accelerator"),
            recent,
            item("quit", "Quit Tovrenic", "CmdOrCtrl+KeyQ"),
        };
    }

    std::unique_ptr<TrayIndicator> m_indicator;
    std::vector<std::string> m_picked;
};

TEST_F(TrayIndicatorTest, ShowsTheMenuRowsWithTheirAccelerators)
{
    m_indicator->set_menu(sample_menu());
    auto rows = children_of(m_indicator->gtk_menu());
    // Fatal, because the lines below index into the vector and would read past its end if rows
    // were missing.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(label_of(rows[0]), "Uploads go to: Personal");
    EXPECT_FALSE(gtk_widget_get_sensitive(rows[0]));
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(rows[1]));
    EXPECT_EQ(label_of(rows[2]), "All-In-One");
    EXPECT_TRUE(gtk_widget_get_sensitive(rows[2]));
    EXPECT_EQ(accelerator_of(rows[2]), "<Primary><Shift>2");
    // The text lists Alt before CmdOrCtrl, but GTK writes modifiers in an order of its own, so the
    // expected name does not follow the input.
    EXPECT_EQ(accelerator_of(rows[3]), "<Primary><Shift><Alt>4");
    EXPECT_EQ(accelerator_of(rows[4]), "<Super>F8");
    // A text that can't be read as an accelerator costs the row its shortcut and nothing else: the
    // row is still there with its label.
    EXPECT_EQ(accelerator_of(rows[5]), "");
    EXPECT_EQ(label_of(rows[5]), "Record GIF\u2026");
    EXPECT_EQ(accelerator_of(rows[7]), "<Primary>q");

    auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(rows[6]));
    ASSERT_NE(submenu, nullptr);
    auto recent = children_of(submenu);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(label_of(recent[0]), "Screenshot \u00B7 2025-03-04 at 10.11.12");
    for (auto* row : rows)
        EXPECT_TRUE(gtk_widget_get_visible(row));
}

TEST_F(TrayIndicatorTest, PickingARowHandsOverItsId)
{
    m_indicator->set_menu(sample_menu());
    auto rows = children_of(m_indicator->gtk_menu());
    // Activating the item emits the same signal as a click, without the menu having to be open.
    // Row 3 is a top-level row and recent[0] lies in the submenu, so both levels are shown to
    // reach the one callback.
    gtk_menu_item_activate(GTK_MENU_ITEM(rows[3]));
    auto recent = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(rows[6])));
    gtk_menu_item_activate(GTK_MENU_ITEM(recent[0]));
    gtk_menu_item_activate(GTK_MENU_ITEM(rows[7]));
    EXPECT_EQ(m_picked, (std::vector<std::string> { "capture-area", "recent-capture:a1", "quit" }));
}

TEST_F(TrayIndicatorTest, ADisabledEmptySubmenuStaysInTheMenu)
{
    auto recent = item("recent-captures", "Recent Captures");
    recent.kind = Kind::Submenu;
    recent.enabled = false;
    m_indicator->set_menu({ recent, item("open-library", "Open Library") });
    auto rows = children_of(m_indicator->gtk_menu());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(gtk_widget_get_sensitive(rows[0]));
    auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(rows[0]));
    // A submenu without children still gets a menu attached; the row is greyed out instead of
    // losing its submenu.
    ASSERT_NE(submenu, nullptr);
    EXPECT_TRUE(children_of(submenu).empty());
}

TEST_F(TrayIndicatorTest, ANewMenuReplacesTheWholeOldOne)
{
    m_indicator->set_menu(sample_menu());
    auto* first = m_indicator->gtk_menu();
    m_indicator->set_menu({ item("quit", "Quit Tovrenic") });
    EXPECT_NE(m_indicator->gtk_menu(), first);
    auto rows = children_of(m_indicator->gtk_menu());
    ASSERT_EQ(rows.size(), 1u);
    // One activation must add exactly one id. A handler left over from the first menu would show
    // up as an extra entry in m_picked.
    gtk_menu_item_activate(GTK_MENU_ITEM(rows[0]));
    EXPECT_EQ(m_picked, (std::vector<std::string> { "quit" }));
}

TEST_F(TrayIndicatorTest, WithoutAStatusNotifierHostNothingIsShownAndNothingBreaks)
{
    m_indicator->set_menu(sample_menu());
    // The condition is never true, so this gives the indicator 300 ms of main loop in which to
    // find out that nobody answers.
    run_main_loop_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(m_indicator->shown());
    // The optional has three states: empty while the answer is not known yet, then true or false.
    // The test wants a definite false, not an empty value.
    EXPECT_EQ(m_indicator->host_present(), std::optional<bool>(false));
    m_indicator->set_menu({ item("quit", "Quit Tovrenic") });
    EXPECT_EQ(children_of(m_indicator->gtk_menu()).size(), 1u);
}

// A stand-in for the desktop's status-notifier watcher on the private bus, recording the items that
// register with it.
class StatusNotifierWatcher {
public:
    StatusNotifierWatcher()
    {
        static const char* kInterface = R"(
            <node><interface name="org.kde.StatusNotifierWatcher">
              <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
              <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
              <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
              <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
              <property name="ProtocolVersion" type="i" access="read"/>
              <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
              <signal name="StatusNotifierHostRegistered"/>
            </interface></node>)";
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        m_info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        // The third slot, the property setter, stays null because the interface above declares its
        // properties as read-only.
        static const GDBusInterfaceVTable vtable
            = { &StatusNotifierWatcher::call, &StatusNotifierWatcher::property, nullptr, {} };
        // The object is put on the connection before the name is requested, so whoever sees the
        // name appear finds the object already there. `this` goes along as user data for the
        // static callbacks.
        m_object = g_dbus_connection_register_object(
            m_bus, "/StatusNotifierWatcher", m_info->interfaces[0], &vtable, this, nullptr, nullptr);
        m_name = g_bus_own_name_on_connection(
            m_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    }
    ~StatusNotifierWatcher()
    {
        // Undone in reverse: the name goes first, which tells clients that the watcher has left,
        // then the object. The object holds a bare `this`, so it has to be unregistered before the
        // watcher's memory goes.
        g_bus_unown_name(m_name);
        g_dbus_connection_unregister_object(m_bus, m_object);
        g_dbus_node_info_unref(m_info);
        g_object_unref(m_bus);
    }

    // Each registered item as "<sender> <path or name>".
    std::vector<std::string> items;

    GDBusConnection* bus() const { return m_bus; }

private:
    static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* watcher = static_cast<StatusNotifierWatcher*>(data);
        const gchar* item = nullptr;
        // The "&s" form borrows the string from `parameters`, so it is copied into `items` before
        // the call is answered.
        g_variant_get(parameters, "(&s)", &item);
        if (std::string_view(method) == "RegisterStatusNotifierItem")
            watcher->items.push_back(std::string(sender) + " " + item);
        // Both methods get an empty reply, though only an item registration is recorded. Without a
        // reply the caller would wait until its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* property(
        GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer)
    {
        std::string_view wanted = name;
        // Says that a host is there for as long as the watcher exists, so in these tests a host
        // comes and goes with the watcher itself.
        if (wanted == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(TRUE);
        if (wanted == "ProtocolVersion")
            return g_variant_new_int32(0);
        // RegisteredStatusNotifierItems is what remains, and it is answered as an empty string
        // array.
        return g_variant_new_strv(nullptr, 0);
    }

    GDBusConnection* m_bus = nullptr;
    GDBusNodeInfo* m_info = nullptr;
    guint m_object = 0;
    guint m_name = 0;
};

// The item is served by this same thread, so the call is made asynchronously and the main loop runs
// until the reply is in.
GVariant* call_sync(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
    const char* method, GVariant* parameters)
{
    // Lives on this stack frame and is written by the callback, so the callback must have run
    // before the function returns. The call's own timeout of 2000 ms sees to that: it ends the
    // call, with an error if need be, before the 3 seconds of main loop below are over.
    struct Pending {
        bool done = false;
        GVariant* reply = nullptr;
    } pending;
    g_dbus_connection_call(
        bus, name.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            // A failed or timed-out call gives null here. Otherwise the reply belongs to whoever
            // called call_sync, and the callers hold it in a g_autoptr.
            pending->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            pending->done = true;
        },
        &pending);
    run_main_loop_until([&] { return pending.done; }, std::chrono::seconds(3));
    return pending.reply;
}

// The labels of the top level of the exported menu, with the shortcut of each row after a tab.
std::vector<std::string> exported_rows(GDBusConnection* bus, const std::string& name, const std::string& item_path)
{
    g_autoptr(GVariant) menu_property = call_sync(bus, name, item_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!menu_property)
        return {};
    // Get wraps its answer twice, as a tuple holding a variant, so child 0 is taken and then
    // unboxed to reach the object path of the menu.
    g_autoptr(GVariant) boxed = g_variant_get_child_value(menu_property, 0);
    g_autoptr(GVariant) menu_path = g_variant_get_variant(boxed);

    const gchar* wanted[] = { "label", "shortcut", nullptr };
    // Asks for the root, id 0, and one level below it, with just the two named properties. The
    // reply is a revision number followed by the layout, hence child 1 below; a layout is id,
    // properties and children, hence child 2 for the rows.
    g_autoptr(GVariant) reply = call_sync(bus, name, g_variant_get_string(menu_path, nullptr), "com.canonical.dbusmenu",
        "GetLayout", g_variant_new("(ii^as)", 0, 1, wanted));
    if (!reply)
        return {};
    std::vector<std::string> rows;
    g_autoptr(GVariant) layout = g_variant_get_child_value(reply, 1);
    g_autoptr(GVariant) children = g_variant_get_child_value(layout, 2);
    for (gsize index = 0; index < g_variant_n_children(children); ++index) {
        g_autoptr(GVariant) boxed_child = g_variant_get_child_value(children, index);
        g_autoptr(GVariant) child = g_variant_get_variant(boxed_child);
        g_autoptr(GVariant) properties = g_variant_get_child_value(child, 1);
        // A row exported without a label stays an empty string and is not left out, so the indexes
        // still match the menu that was set.
        const gchar* label = "";
        g_variant_lookup(properties, "label", "&s", &label);
        std::string row = label;
        g_autoptr(GVariant) shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"));
        // The shortcut is a list of key presses, each a list of key names, and the first press is
        // used. Control, Shift and 2 become "Control+Shift+2" after the tab.
        if (shortcut && g_variant_n_children(shortcut) > 0) {
            g_autoptr(GVariant) keys = g_variant_get_child_value(shortcut, 0);
            // Only the array is allocated; the strings in it belong to `keys`, so freeing the
            // array alone is right.
            g_autofree const gchar** parts = g_variant_get_strv(keys, nullptr);
            row += "\t";
            for (size_t key = 0; parts[key]; ++key)
                row += std::string(key ? "+" : "") + parts[key];
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_F(TrayIndicatorTest, RegistersWithAStatusNotifierHostAndExportsTheMenu)
{
    // The fixture's indicator goes first. It would otherwise register with the new watcher too,
    // and the check for exactly one item would fail.
    m_indicator.reset();
    StatusNotifierWatcher watcher;
    m_indicator = std::make_unique<TrayIndicator>(
        "tovrenic-test", "Tovrenic", TrayIconLook { "image-missing", "Tovrenic", "" }, [](const std::string&) {});
    m_indicator->set_menu({ item("open-recorder", "All-In-One", "CmdOrCtrl+Shift+Digit2"), separator(),
        item("open-library", "Open Library") });
    ASSERT_TRUE(run_main_loop_until([&] { return m_indicator->shown(); }, std::chrono::seconds(5)));
    ASSERT_EQ(watcher.items.size(), 1u);
    ASSERT_TRUE(run_main_loop_until([&] { return m_indicator->host_present().has_value(); }, std::chrono::seconds(5)));
    EXPECT_EQ(m_indicator->host_present(), std::optional<bool>(true));

    auto space = watcher.items[0].find(' ');
    auto sender = watcher.items[0].substr(0, space);
    auto path = watcher.items[0].substr(space + 1);
    // An item may register with a bus name instead of an object path. The calls below need a path,
    // so the test stops here if it got something else.
    ASSERT_TRUE(path.starts_with("/")) << path;
    auto rows = exported_rows(watcher.bus(), sender, path);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "All-In-One\tControl+Shift+2");
    EXPECT_EQ(rows[2], "Open Library");
}

// The answer follows the watcher: a host that goes with it leaves the icon unshown, and each change
// is told once.
TEST_F(TrayIndicatorTest, TellsWhenTheHostComesAndGoes)
{
    m_indicator.reset();
    std::vector<bool> told;
    {
        auto watcher = std::make_unique<StatusNotifierWatcher>();
        // The name is taken once the bus has answered.
        run_main_loop_until([] { return false; }, std::chrono::milliseconds(200));
        m_indicator = std::make_unique<TrayIndicator>(
            "tovrenic-test", "Tovrenic", TrayIconLook { "image-missing", "Tovrenic", "" }, [](const std::string&) {});
        // Set before the main loop turns again, so the first answer is not missed.
        m_indicator->on_host_changed([&](bool present) { told.push_back(present); });
        // Comparing the optional with true fails while it is empty, so the wait goes on until
        // there is a definite answer.
        ASSERT_TRUE(run_main_loop_until([&] { return m_indicator->host_present() == true; }, std::chrono::seconds(5)));
    }
    // The block's end has destroyed the watcher and given up its name. The indicator stays alive
    // and has to notice that by itself.
    ASSERT_TRUE(run_main_loop_until([&] { return m_indicator->host_present() == false; }, std::chrono::seconds(5)));
    EXPECT_EQ(told, (std::vector<bool> { true, false }));
}

// A string property of the registered item, as a status-notifier host reads it.
std::string item_property(GDBusConnection* bus, const std::string& registered, const char* property)
{
    // Splits at the first space. The sender is a bus name and can't contain one, so the rest is
    // the whole path.
    auto space = registered.find(' ');
    g_autoptr(GVariant) reply = call_sync(bus, registered.substr(0, space), registered.substr(space + 1),
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
    if (!reply)
        return "<no reply>";
    g_autoptr(GVariant) boxed = g_variant_get_child_value(reply, 0);
    g_autoptr(GVariant) value = g_variant_get_variant(boxed);
    return g_variant_get_string(value, nullptr);
}

// A host learns the icon by its theme name with a description for screen readers; the folder with
// the build's own picture is offered only when the desktop's theme has no icon of that name.
TEST_F(TrayIndicatorTest, NamesAThemedIconWithADescriptionAndOffersTheFallbackOnlyWhenTheThemeLacksIt)
{
    struct Case {
        std::string icon_name;
        std::string expected_theme_path;
    };
    // Both cases offer the same fallback folder, so only the icon name decides the outcome:
    // "image-missing" must leave the theme path empty, the made-up name must bring the folder out.
    for (const auto& [icon_name, expected_theme_path] :
        { Case { "image-missing", "" }, Case { "tovrenic-absent-from-every-theme", "/tmp/tovrenic-tray-fallback" } }) {
        m_indicator.reset();
        StatusNotifierWatcher watcher;
        m_indicator = std::make_unique<TrayIndicator>("tovrenic-test", "Tovrenic",
            TrayIconLook { icon_name, "Tovrenic: record the screen", "/tmp/tovrenic-tray-fallback" },
            [](const std::string&) {});
        ASSERT_TRUE(run_main_loop_until([&] { return m_indicator->shown(); }, std::chrono::seconds(5)));
        ASSERT_EQ(watcher.items.size(), 1u);
        EXPECT_EQ(item_property(watcher.bus(), watcher.items[0], "IconName"), icon_name);
        EXPECT_EQ(item_property(watcher.bus(), watcher.items[0], "IconAccessibleDesc"), "Tovrenic: record the screen");
        EXPECT_EQ(item_property(watcher.bus(), watcher.items[0], "IconThemePath"), expected_theme_path) << icon_name;
        // Dropped while the watcher is still there. The next round then starts with no indicator,
        // and its new watcher sees a single registration.
        m_indicator.reset();
    }
}

}
