/*
 * Checks key making, label and permission matching, compressed assets, windows, events, replies
 * and navigation decisions on the test's own thread, with no real window system. The window and
 * event tests share ManualHost, which serves as main loop, window backend and event sink at once.
 * Calls on Windows and EventBus end in its overrides, which log to vectors that tests compare
 * whole, so order and count matter as well as content. Posted work waits until run_queued() is
 * called. Each of those tests builds the host first, then Windows on it, then the bus on both, so
 * that each outlives what is built on it.
 */
#include "test_support.h"

#include "core/app_error.h"
#include "framework/events.h"
#include "framework/invoke_key.h"
#include "framework/navigation.h"
#include "framework/operations.h"
#include "framework/permissions.h"
#include "framework/windows.h"

#include <gtest/gtest.h>

#include <deque>

using namespace tovrenic;
using namespace tovrenic::framework;

namespace {

TEST(InvokeKey, IsTwentyZ85CharactersAndNewEachTime)
{
    // Ten digits, 52 letters and 23 signs make the 85 symbols. Five of them encode four bytes, so
    // a key of 20 characters corresponds to 16 bytes.
    constexpr std::string_view kAlphabet
        = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    auto first = make_invoke_key();
    auto second = make_invoke_key();
    EXPECT_NE(first, second);
    for (const auto& key : { first, second }) {
        EXPECT_EQ(key.size(), 20u);
        EXPECT_EQ(key.find_first_not_of(kAlphabet), std::string::npos) << key;
    }
    EXPECT_TRUE(invoke_key_matches(first, first));
    EXPECT_FALSE(invoke_key_matches(first, second));
    EXPECT_FALSE(invoke_key_matches(first, ""));
    // Two empty strings are equal but must not match, or a key that was never set would accept a
    // call that sends none.
    EXPECT_FALSE(invoke_key_matches("", ""));
}

TEST(Glob, MatchesStarsAsAnyRun)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    for (const auto& [pattern, text, matches] : std::vector<Case> {
             { "area-picker-*", "area-picker-7", true },
             { "area-picker-*", "area-picker-", true },
             { "area-picker-*", "area-picker", false },
             { "main", "main", true },
             { "main", "Main", false },
             { "main", "main ", false },
             { "https://app.example/*", "https://app.example/videos", true },
             { "https://app.example/*", "https://app.example.evil/x", false },
             { "*a*b", "xxaxxb", true },
             { "*a*b", "xxaxxbc", false },
         }) {
        EXPECT_EQ(glob_matches(pattern, text), matches) << pattern << " / " << text;
    }
}

TEST(Permissions, GrantByLabelPatternAndOrigin)
{
    // A group passes a call only when label, origin and command all fit. The flag after the labels
    // admits local pages, and the list behind it holds URL patterns for remote ones. Empty
    // patterns admit no remote page.
    PermissionSet set({
        { "windows", { "main", "recorder" }, true, {}, { "start_recording", std::string(kFrameworkBasics) } },
        { "pickers", { "area-picker-*" }, true, {}, { "area_selected" } },
        { "sign-in", { "tovrenic-auth" }, true, { "https://app.example/*" }, { "auth_token_ready" } },
    });
    CallOrigin local { true, {} };
    EXPECT_TRUE(set.allows("start_recording", "recorder", local));
    EXPECT_FALSE(set.allows("start_recording", "capture-stack", local));
    EXPECT_TRUE(set.allows("area_selected", "area-picker-12", local));
    EXPECT_FALSE(set.allows("start_recording", "area-picker-12", local));
    // Listening is not listed by name in the group; it comes in through kFrameworkBasics. A label
    // that no group covers does not get even that.
    EXPECT_TRUE(set.allows(op::kEventListen, "main", local));
    EXPECT_FALSE(set.allows(op::kEventListen, "recording-mask-1", local));
    // Label and command both fit the first group here, but it has no URL patterns, so the remote
    // origin alone decides the refusal.
    EXPECT_FALSE(set.allows("start_recording", "main", CallOrigin { false, "https://app.example/x" }));
    EXPECT_TRUE(set.allows("auth_token_ready", "tovrenic-auth", CallOrigin { false, "https://app.example/x" }));
    EXPECT_FALSE(set.allows("auth_token_ready", "tovrenic-auth", CallOrigin { false, "https://other.example/x" }));
    // Repeats the call refused just above. Groups add up: the new one widens what the label may do
    // from the next check on, without changing the sign-in group.
    set.add_group({ "added", { "tovrenic-auth" }, false, { "https://other.example/*" }, { "auth_token_ready" } });
    EXPECT_TRUE(set.allows("auth_token_ready", "tovrenic-auth", CallOrigin { false, "https://other.example/x" }));
    EXPECT_EQ(not_allowed_text("start_recording"), "Command start_recording not allowed by ACL");
}

TEST(AssetTable, ServesTheEntryDocumentForRootEmptyAndUnknownPaths)
{
    // Owns the compressed streams that the table reads, so it has to stay in scope as long as the
    // table is used.
    test_support::CompressedFiles files({
        { "/index.html", "<html>home</html>" },
        { "/about.html", "<html>about</html>" },
        { "/docs/index.html", "<html>docs</html>" },
        { "/sfx/pop.m4a", "m4a" },
        { "/a b.txt", "spaced" },
    });
    auto table = files.table();
    struct Case {
        const char* path;
        const char* key;
    };
    // The key in the answer is that of the entry served, not the path asked for. "/about" is found
    // by adding ".html", "/docs/" by adding "index.html", and "%20" is decoded before the lookup.
    // Whatever still finds nothing gets the entry document, even a path that ends in ".js".
    for (const auto& [path, key] : std::vector<Case> {
             { "/", "/index.html" },
             { "", "/index.html" },
             { "/index.html", "/index.html" },
             { "/about", "/about.html" },
             { "/docs/", "/docs/index.html" },
             { "/sfx/pop.m4a", "/sfx/pop.m4a" },
             { "/a%20b.txt", "/a b.txt" },
             { "/nothing/here.js", "/index.html" },
         }) {
        EXPECT_EQ(table->serve(path).key, key) << path;
    }
    // The entry is stored compressed, so getting the three original bytes back shows that serve()
    // decodes. They are no real audio, so the type has to come from the ".m4a" ending.
    auto pop = table->serve("/sfx/pop.m4a");
    EXPECT_EQ(std::string(pop.bytes.begin(), pop.bytes.end()), "m4a");
    EXPECT_EQ(pop.mime_type, "audio/mp4");
}

TEST(AssetTable, ReportsAMissingEntryDocumentAndABrokenStream)
{
    test_support::CompressedFiles files(std::map<std::string, std::string> { { "/app.js", "x" } });
    auto table = files.table();
    try {
        // Without "/index.html" the fallback has nothing to serve. The error names the path that
        // was asked for, not the entry document.
        table->serve("/other");
        // Reached only if serve() returned; without it, a missing exception would let the test
        // pass.
        FAIL() << "served without an entry document";
    } catch (const core::AppError& error) {
        EXPECT_STREQ(error.what(), "asset not found: /other");
    }
    // A copy, so cutting it leaves the stream held by the table whole. Half a stream starts out
    // valid and then runs out, whereas the bytes below are no valid stream at all.
    auto stream = files.stream(0);
    stream.resize(stream.size() / 2);
    EXPECT_THROW(brotli_decode(stream), core::AppError);
    std::vector<uint8_t> garbage { 0xff, 0xff, 0xff, 0xff };
    EXPECT_THROW(brotli_decode(garbage), core::AppError);
}

// A host whose loop is a queue the test runs by hand, recording what reaches the pages.
class ManualHost : public MainLoop, public WindowBackend, public EventSink {
public:
    void post(std::function<void()> work) override { m_queue.push_back(std::move(work)); }
    bool on_main_thread() const override { return true; }
    void quit(int) override { }
    void run_queued()
    {
        // Each item leaves the queue before it runs, so it may post more work. That work runs in
        // the same call, which returns only once the queue is empty.
        while (!m_queue.empty()) {
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            work();
        }
    }

    void create(const WindowAttributes& attributes, WindowInfo&) override
    {
        // Throws before the label is logged, which lets a test see how Windows handles a backend
        // that refuses a window.
        if (attributes.title == "fail")
            throw core::AppError("no room for it");
        created.push_back(attributes.label);
    }
    void update(const WindowInfo& info) override { updated.push_back(info.label + (info.focused ? " focused" : "")); }
    LogicalRect screen_area() const override { return primary; }
    // Logs the instance number and not the label, since by the time a queued destroy runs the
    // label may belong to a newer window.
    void destroy(const WindowInfo& info) override { destroyed.push_back(info.instance); }

    void deliver(const std::string& window, const std::string& event, const core::Json& payload,
        const std::optional<std::string>&) override
    {
        delivered.push_back(window + ":" + event + ":" + payload.dump());
    }

    std::vector<std::string> created;
    std::vector<uint64_t> destroyed;
    std::vector<std::string> updated;
    std::vector<std::string> delivered;
    LogicalRect primary { 0, 0, 1920, 1080 };

private:
    std::deque<std::function<void()>> m_queue;
};

// The rest keeps its defaults, among them taking the focus on creation, which the focus test
// relies on.
WindowAttributes window(const std::string& label)
{
    WindowAttributes attributes;
    attributes.label = label;
    return attributes;
}

TEST(Windows, ADestroyIsQueuedAndFreesTheLabelAtOnce)
{
    ManualHost host;
    Windows windows(host, host);
    windows.create(window("picker"));
    // Must be read before the destroy, because afterwards the label leads to nothing or to the
    // successor.
    auto first = windows.get("picker")->instance;
    windows.destroy("picker");
    EXPECT_FALSE(windows.exists("picker"));
    windows.create(window("picker"));
    // The label is already in use again while the backend still holds the first window, as its
    // destroy is only queued.
    EXPECT_TRUE(host.destroyed.empty());
    host.run_queued();
    // Had the queued work looked its window up by label, it would have closed the second one.
    EXPECT_EQ(host.destroyed, std::vector<uint64_t> { first });
    ASSERT_TRUE(windows.exists("picker"));
    EXPECT_NE(windows.get("picker")->instance, first);
}

TEST(Windows, TellsOnceThatTheWindowItListensToIsGoneAndNotItsSuccessor)
{
    ManualHost host;
    Windows windows(host, host);
    std::vector<std::string> heard;
    // With no such window open the callback is dropped, not kept for later: neither this call nor
    // the destroy of "nobody" further down makes it run.
    windows.on_gone("nobody", [&] { heard.push_back("nobody"); });
    windows.create(window("editor"));
    // Runs inside destroy() itself, as this test never runs the queue. The label is free by then,
    // so exists() gives false, written as 0.
    windows.on_gone("editor",
        [&] { heard.push_back("first editor, with the label free: " + std::to_string(windows.exists("editor"))); });
    windows.destroy("editor");
    windows.create(window("editor"));
    windows.on_gone("editor", [&] { heard.push_back("second editor"); });
    windows.destroy("nobody");
    EXPECT_EQ(heard, std::vector<std::string> { "first editor, with the label free: 0" });
    // The route for a window that the host closed by itself. It tells the listener once; the
    // second report and the destroy after it find no window and do nothing.
    windows.host_closed("editor");
    windows.host_closed("editor");
    windows.destroy("editor");
    EXPECT_EQ(heard, (std::vector<std::string> { "first editor, with the label free: 0", "second editor" }));
}

TEST(Windows, RecordsGeometryAndRefusesUnknownLabelsAndDuplicates)
{
    ManualHost host;
    Windows windows(host, host);
    auto centred = window("picker");
    centred.inner_size = LogicalSize { 960, 660 };
    centred.centered = true;
    windows.create(centred);
    EXPECT_EQ(windows.get("picker")->x, (1920 - 960) / 2.0);
    windows.set_position("picker", { 10, 20 });
    windows.set_always_on_top("picker", true);
    auto info = *windows.get("picker");
    EXPECT_EQ(info.x, 10);
    EXPECT_EQ(info.y, 20);
    EXPECT_TRUE(info.always_on_top);
    // The label is still taken by the open picker, so a second create is refused.
    EXPECT_THROW(windows.create(centred), core::AppError);
    EXPECT_THROW(windows.show("nobody"), core::AppError);
    auto failing = window("broken");
    failing.title = "fail";
    try {
        windows.create(failing);
        FAIL();
    } catch (const core::AppError& error) {
        EXPECT_STREQ(error.what(), "no room for it");
    }
    // A failed create must leave no entry behind, or the label would stay taken by a window that
    // the backend never made.
    EXPECT_FALSE(windows.exists("broken"));
}

TEST(Windows, CentresAWindowOnThePrimaryDisplayWhereverThatDisplayLies)
{
    struct Case {
        const char* layout;
        LogicalRect primary;
        double x;
        double y;
    };
    // The display's own corner is added to half the space left over. For the second case x is 2560
    // + (1920 - 960) / 2 = 3040; for the third x is -1280 + (1280 - 960) / 2 = -1120 and y is 300
    // + (1024 - 660) / 2 = 482.
    for (const auto& test : std::vector<Case> {
             { "alone at the origin", { 0, 0, 1920, 1080 }, 480, 210 },
             { "right of another display", { 2560, 0, 1920, 1080 }, 3040, 210 },
             { "left of and lower than another", { -1280, 300, 1280, 1024 }, -1120, 482 },
         }) {
        ManualHost host;
        // Has to be set before the create, which works out the position from it.
        host.primary = test.primary;
        Windows windows(host, host);
        auto centred = window("picker");
        centred.inner_size = LogicalSize { 960, 660 };
        centred.centered = true;
        windows.create(centred);
        EXPECT_EQ(windows.get("picker")->x, test.x) << test.layout;
        EXPECT_EQ(windows.get("picker")->y, test.y) << test.layout;
    }
}

TEST(Windows, OnlyOneWindowHasTheFocus)
{
    ManualHost host;
    Windows windows(host, host);
    windows.create(window("main"));
    auto quiet = window("countdown");
    quiet.focus = false;
    windows.create(quiet);
    EXPECT_TRUE(windows.get("main")->focused);
    EXPECT_FALSE(windows.get("countdown")->focused);
    windows.create(window("picker"));
    EXPECT_FALSE(windows.get("main")->focused);
    windows.focus("main");
    EXPECT_TRUE(windows.get("main")->focused);
    EXPECT_FALSE(windows.get("picker")->focused);
    // Creating a window logs no update for it, only for the one that loses the focus, hence the
    // first "main". focus("main") then reports the gain before the picker's loss. The countdown
    // never had the focus, so it does not appear.
    EXPECT_EQ(host.updated, (std::vector<std::string> { "main", "main focused", "picker" }));
}

TEST(Events, ReachOnlyTheTargetLabelOrEveryWindow)
{
    ManualHost host;
    Windows windows(host, host);
    windows.create(window("main"));
    windows.create(window("recorder"));
    EventBus bus(windows, host);
    std::vector<std::string> heard;
    // Registered without a label, this listener hears every "open-project", whichever window it is
    // sent to. The next one hears only what is sent to "recorder" or to all windows.
    bus.listen("open-project", [&](const core::Json& payload) { heard.push_back("any " + payload.dump()); });
    bus.listen("open-project", [&](const core::Json& payload) { heard.push_back("recorder " + payload.dump()); }, "recorder");
    bus.emit_to("main", "open-project", 1);
    bus.emit("open-project", 2);
    EXPECT_EQ(host.delivered, (std::vector<std::string> { "main:open-project:1", "main:open-project:2", "recorder:open-project:2" }));
    EXPECT_EQ(heard, (std::vector<std::string> { "any 1", "any 2", "recorder 2" }));
}

TEST(Events, SendingToAWindowThatIsNotOpenSaysSo)
{
    ManualHost host;
    Windows windows(host, host);
    windows.create(window("main"));
    EventBus bus(windows, host);
    std::vector<std::string> heard;
    bus.listen("local-mcp-request", [&](const core::Json& payload) { heard.push_back(payload.dump()); });
    EXPECT_TRUE(bus.emit_to("main", "local-mcp-request", 1));
    windows.destroy("main");
    EXPECT_FALSE(bus.reaches("main"));
    // False says that no page got the event. Listeners in the program still hear it, which is why
    // 2 shows up in `heard` but not in `delivered`.
    EXPECT_FALSE(bus.emit_to("main", "local-mcp-request", 2));
    EXPECT_EQ(host.delivered, (std::vector<std::string> { "main:local-mcp-request:1" }));
    EXPECT_EQ(heard, (std::vector<std::string> { "1", "2" }));
}

TEST(ReplyChannel, AnswersOnceAndAnswersADroppedCall)
{
    std::vector<std::string> replies;
    auto sink = [&](InvokeResponse response) {
        if (auto* error = std::get_if<InvokeError>(&response))
            replies.push_back("error " + error->message);
        else
            replies.push_back("ok");
    };
    {
        // The end of this scope destroys a channel that has already answered, which must add
        // nothing; the error after the first reply is dropped too.
        ReplyChannel channel(sink);
        channel.json(1);
        channel.error("late");
    }
    { ReplyChannel dropped(sink); }
    // A channel destroyed without an answer sends an error by itself, so a page waiting on the
    // call is not left hanging.
    EXPECT_EQ(replies, (std::vector<std::string> { "ok", "error The command ended without a reply." }));
}

}

namespace {

TEST(Navigation, LocalPagesStayOnTheProgramsOrigin)
{
    struct Case {
        bool local;
        const char* target;
        Navigation expected;
    };
    constexpr auto kOrigin = "tovrenic://localhost";
    // The origin is compared as a whole and without regard to case, so "localhost.evil" is not
    // "localhost". From a local page, web and mail addresses are handed to the system, while other
    // schemes are refused. A remote page may go on to another web address in place, but not to a
    // file.
    for (const auto& [local, target, expected] : std::vector<Case> {
             { true, "tovrenic://localhost/index.html#recorder", Navigation::Allow },
             { true, "TOVRENIC://LOCALHOST/", Navigation::Allow },
             { true, "tovrenic://localhost.evil/", Navigation::Refuse },
             { true, "https://example.com/help", Navigation::OpenExternally },
             { true, "mailto:help@example.com", Navigation::OpenExternally },
             { true, "file:///etc/passwd", Navigation::Refuse },
             { true, "javascript:alert(1)", Navigation::Refuse },
             { false, "https://id.example/login", Navigation::Allow },
             { false, "file:///etc/passwd", Navigation::Refuse },
         }) {
        EXPECT_EQ(decide_navigation(local, kOrigin, target), expected) << target;
    }
    // The port belongs to the origin; path and fragment do not. An address without a host, such as
    // a mail address, has no origin and gives an empty string.
    EXPECT_EQ(origin_of("http://127.0.0.1:4000/w/x/#a"), "http://127.0.0.1:4000");
    EXPECT_EQ(origin_of("mailto:x"), "");
}

}
