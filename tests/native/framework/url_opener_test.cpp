// Revealing files: the file manager's D-Bus interface on a bus of the test's own, the default
// application for folders when no file manager answers, and the sentence when nothing can show it.
#include "core/app_error.h"
#include "framework/facilities/url_opener.h"
#include "private_session_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace tovrenic;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that is missing or cannot be opened reads as empty text, not as an error. The polling
// tests and children() rely on that.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is closed, and its text written out, before the function
// returns.
void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// What a folder application was handed: an address or, for a local file, maybe its path.
std::string path_of(const std::string& opened)
{
    if (!opened.starts_with("file://"))
        return opened;
    // This undoes the percent escapes and answers null for a malformed address. Null becomes an
    // empty path, so the test's comparison fails instead of the program crashing.
    gchar* name = g_filename_from_uri(opened.c_str(), nullptr, nullptr);
    std::string path = name ? name : "";
    g_free(name);
    return path;
}

std::string uri_of(const fs::path& path)
{
    // The path must be absolute, or GLib answers null, which a std::string cannot be made from.
    // Escaping matters here: a space becomes %20 and "#" becomes %23.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri;
    g_free(uri);
    return text;
}

// A desktop of the test's own: no session bus, no applications but the ones a test adds.
class Reveal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at once apart. Tests in one process share the
        // folder, so whatever an earlier one left is cleared first.
        m_folder = fs::temp_directory_path() / ("tovrenic-reveal-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        // This folder stays empty of a bus socket. With DBUS_SESSION_BUS_ADDRESS unset, GLib would
        // otherwise look for one called "bus" in the runtime folder and could reach the real
        // desktop.
        fs::create_directories(m_folder / "runtime");
        fs::create_directories(m_folder / "data");
        fs::create_directories(m_folder / "config");
        ::setenv("XDG_DATA_HOME", (m_folder / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (m_folder / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (m_folder / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_folder / "runtime").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Spaces, quotes, letters outside ASCII and a "#" all have to survive the trip through an
        // address. Unescaped, the "#" would begin a fragment and cut the name short.
        m_item = m_folder / "Shots" / "It's a “shot” #1.png";
        write_text(m_item, "png");
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // An application for folders that writes the address it was given to a file.
    fs::path add_folder_application()
    {
        auto out = m_folder / "opened.txt";
        // In an Exec line "%" starts a field code, so "%%s" reaches printf as "%s". The word
        // "opener" fills $0, which leaves the address in $1. Writing to a ".part" file and
        // renaming it means that once opened.txt exists, its text is complete.
        write_text(m_folder / "data" / "applications" / "folder-opener.desktop",
            "[Desktop Entry]\nType=Application\nName=Folder Opener\nExec=sh -c 'printf %%s \"$1\" > \"" + out.string()
                + ".part\" && mv \"" + out.string() + ".part\" \"" + out.string()
                + "\"' opener %u\nMimeType=inode/directory;\n");
        write_text(
            m_folder / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=folder-opener.desktop\n");
        // Nothing exists at this path until the application has run, so tests take its appearance
        // as the sign that a folder was opened.
        return out;
    }

    // Empty text means that reveal() threw nothing. Exceptions of types other than AppError pass
    // through and fail the test.
    std::string reveal_failure(const fs::path& path)
    {
        try {
            framework::make_system_url_opener()->reveal(path);
        } catch (const core::AppError& error) {
            return error.what();
        }
        return "";
    }

    fs::path m_folder;
    fs::path m_item;
};

// A file manager on a private session bus that keeps the items it was asked to show.
class FakeFileManager {
public:
    FakeFileManager()
    {
        // Without a bus no thread is started and the pointers stay null. The destructor checks
        // each of them for this case.
        if (!m_bus.running())
            return;
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        std::promise<bool> ready;
        auto owned = ready.get_future();
        m_thread = std::thread([this, &ready] {
            // GDBus delivers an object's method calls to the context that was the thread's default
            // when the object was registered. This must therefore come before serve(), or called()
            // would wait on a context that this loop does not run.
            g_main_context_push_thread_default(m_context);
            ready.set_value(serve());
            // The loop runs even when serve() failed, so the destructor can stop the thread the
            // same way in both cases.
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
        // Blocks until the thread has connected and asked for its name, so a test may reveal an
        // item as soon as ready() is true.
        m_ready = owned.get();
    }

    ~FakeFileManager()
    {
        if (m_thread.joinable()) {
            // Quit from inside the loop: a quit before the thread began to run it would be lost.
            GSource* stop = g_idle_source_new();
            g_source_set_callback(stop, +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, m_loop, nullptr);
            g_source_attach(stop, m_context);
            g_source_unref(stop);
            // The thread still uses the context and the loop, so it must have ended before they
            // are released below.
            m_thread.join();
        }
        if (m_connection)
            g_object_unref(m_connection);
        if (m_loop)
            g_main_loop_unref(m_loop);
        if (m_context)
            g_main_context_unref(m_context);
    }

    bool ready() const { return m_ready; }
    const std::string& address() const { return m_bus.address(); }

    std::vector<std::string> shown()
    {
        // called() appends on the loop's thread while the test reads on its own, hence the lock
        // and the copy.
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    bool serve()
    {
        // Connects by explicit address because the test sets DBUS_SESSION_BUS_ADDRESS only after
        // this object is made. The message bus flag makes GDBus say Hello to the daemon, which a
        // bus requires before other calls.
        m_connection = g_dbus_connection_new_for_address_sync(m_bus.address().c_str(),
            GDBusConnectionFlags(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!m_connection)
            return false;
        static const char* xml
            = "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
              "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
              "</method></interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable { &FakeFileManager::called, nullptr, nullptr, {} };
        // The object is registered before the name is requested, so whoever finds the name on the
        // bus also finds the object behind it.
        guint object = g_dbus_connection_register_object(
            m_connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        return object != 0 && reply != nullptr;
    }

    static void called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeFileManager*>(data);
        if (std::string(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // The iterator is allocated here and freed below. With "&s" the strings are borrowed
            // from the parameters, so they are not freed, and m_shown keeps copies.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            std::lock_guard lock(self->m_mutex);
            while (g_variant_iter_loop(uris, "&s", &uri))
                self->m_shown.push_back(uri);
            g_variant_iter_free(uris);
        }
        // Null stands for an empty reply, which fits ShowItems as it declares no results. The
        // items are stored before the reply goes out, so a caller that waited for it finds them in
        // shown().
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Declared first and so destroyed last: the bus outlasts the thread and the connection that
    // use it.
    tovrenic::test_support::PrivateSessionBus m_bus;
    bool m_ready { false };
    GMainContext* m_context { nullptr };
    GMainLoop* m_loop { nullptr };
    GDBusConnection* m_connection { nullptr };
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_shown;
};

}

TEST_F(Reveal, AsksTheFileManagerToShowTheItemByItsAddress)
{
    FakeFileManager manager;
    if (!manager.ready())
        GTEST_SKIP() << "no dbus-daemon to run a file manager on";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", manager.address().c_str(), 1);
    // Registered although it should stay idle: if reveal() also fell back to opening the folder,
    // this application would leave a trace.
    auto opened = add_folder_application();
    framework::make_system_url_opener()->reveal(m_item);
    EXPECT_EQ(manager.shown(), std::vector<std::string> { uri_of(m_item) });
    // The application would run as a separate process, so it gets a moment to write its file
    // before its absence counts.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(opened)) << "the folder was opened as well";
}

TEST_F(Reveal, OpensTheFolderHoldingTheItemWhenNoFileManagerAnswers)
{
    auto opened = add_folder_application();
    framework::make_system_url_opener()->reveal(m_item);
    // The application may finish after reveal() returns. This waits at most 100 times 50 ms, 5
    // seconds; after that the text reads as empty and the comparison fails.
    for (int i = 0; i < 100 && !fs::exists(opened); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(path_of(read_text(opened)), m_item.parent_path().string());
}

TEST_F(Reveal, OpensAFolderItselfWhenNoFileManagerAnswers)
{
    auto opened = add_folder_application();
    framework::make_system_url_opener()->reveal(m_item.parent_path());
    for (int i = 0; i < 100 && !fs::exists(opened); ++i)
        std::this_thread::sleep_for(50ms);
    // The folder passed in is expected back, not the one that holds it.
    EXPECT_EQ(path_of(read_text(opened)), m_item.parent_path().string());
}

TEST_F(Reveal, SaysWhyWhenNothingCanShowTheItem)
{
    auto failure = reveal_failure(m_item);
    // The reason after the colon is left open here, and just the sentence's beginning and final
    // full stop are checked. The missing file below has a fixed reason.
    EXPECT_TRUE(failure.starts_with("Could not show “It's a “shot” #1.png” in the file manager: ")) << failure;
    EXPECT_TRUE(failure.ends_with(".")) << failure;
    EXPECT_EQ(
        reveal_failure(m_folder / "gone.png"), "Could not show “gone.png” in the file manager: it is no longer there.");
}

namespace {

// An xdg-open of the test's own, first on PATH for the test's length.
class FakeXdgOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("tovrenic-opener-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "bin");
        // Kept for TearDown(). The old value also stays behind the test's folder on PATH, so that
        // scripts still find programs such as sleep.
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((m_folder / "bin").string() + ":" + m_path).c_str(), 1);
    }

    void TearDown() override
    {
        ::setenv("PATH", m_path.c_str(), 1);
        fs::remove_all(m_folder);
    }

    void write_script(const std::string& body)
    {
        auto script = m_folder / "bin" / "xdg-open";
        write_text(script, "#!/bin/sh\n" + body + "\n");
        // A newly written file is not executable, and without that permission the script could not
        // be started.
        fs::permissions(script, fs::perms::owner_all);
    }

    // Children of this process that are still there, running or not yet collected.
    static size_t children()
    {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            auto stat = read_text(entry.path() / "stat");
            auto close = stat.rfind(')');
            // Entries of /proc that are not processes have no stat file, and a process may end
            // during the walk. Both read as empty text and are skipped.
            if (close == std::string::npos)
                continue;
            // The program's name stands in parentheses and may itself hold spaces or parentheses,
            // so reading starts after the last one. From "42 (a) b) S 7 1" this leaves "S 7 1":
            // state S, parent 7.
            std::istringstream rest(stat.substr(close + 2));
            char state = 0;
            long parent = 0;
            rest >> state >> parent;
            if (parent == ::getpid())
                ++count;
        }
        return count;
    }

    fs::path m_folder;
    std::string m_path;
};

}

TEST_F(FakeXdgOpen, AnOpenerThatFailsIsToldWithItsStatus)
{
    write_script("exit 3");
    std::promise<std::string> told;
    auto opener = framework::make_system_url_opener();
    opener->open_url("https://example.com/", [&](const std::string& sentence) { told.set_value(sentence); });
    // get() blocks until the callback has run, so no polling is needed.
    EXPECT_EQ(told.get_future().get(), "Could not open the browser: xdg-open ended with status 3.");
}

TEST_F(FakeXdgOpen, ABrowserThatStaysInTheForegroundIsNotWaitedForAndIsCollectedWhenItEnds)
{
    // Ends only once the test says so, after open_url has returned.
    auto release = m_folder / "release";
    write_script("while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done; echo \"$1\" > '"
        + (m_folder / "opened").string() + "'");
    auto opener = framework::make_system_url_opener();
    bool failed = false;
    opener->open_url("https://example.com/sign-in", [&](const std::string&) { failed = true; });
    // The script waits for the release file, so it must still be running here. Its sleep commands
    // are children of the shell, not of this process, and do not count.
    EXPECT_EQ(children(), 1u);
    write_text(release, "");
    // An ended child keeps its /proc entry until its parent collects it, so zero proves collection
    // and not just the end. The bound is 600 times 50 ms, 30 seconds.
    for (int wait = 0; wait < 600 && children() > 0; ++wait)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(children(), 0u);
    // The line break comes from the script's echo.
    EXPECT_EQ(read_text(m_folder / "opened"), "https://example.com/sign-in\n");
    EXPECT_FALSE(failed);
}

TEST_F(FakeXdgOpen, AnOpenerThatCannotStartIsASentence)
{
    ::setenv("PATH", (m_folder / "bin").c_str(), 1);
    try {
        // No script was written and PATH holds just the empty bin folder, so the start itself
        // fails. That failure arrives as an exception from the call, unlike a bad exit status,
        // which goes to the callback.
        framework::make_system_url_opener()->open_url("https://example.com/");
        FAIL() << "no error";
    } catch (const core::AppError& error) {
        EXPECT_STREQ(error.what(), "Could not open the browser: xdg-open: No such file or directory.");
    }
}
