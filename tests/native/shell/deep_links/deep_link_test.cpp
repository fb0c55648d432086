#include "shell/deep_link.h"
#include "private_session_bus.h"
#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <unistd.h>

using namespace tovrenic;
using namespace tovrenic::shell;

namespace {

// One row of the parse table. The server is compared only when a video id is expected, and its
// default lets a two-value row mean "a link without a server".
struct LinkCase {
    std::string argument;
    std::optional<std::string> video_id; // nothing: not a link
    std::optional<std::string> server {};
};

}

TEST(DeepLink, ParsesTheLinkTable)
{
    // The two ids sit on either side of the length limit: 64 characters are accepted and 65 are
    // refused.
    std::string id64(64, 'a');
    std::string id65(65, 'a');
    // The scheme matches in either letter case, but "edit" must be lower case. Empty and "." path
    // segments are dropped and ".." removes the one before it, so "x/../abc" leaves just "abc";
    // exactly one segment must remain, which is why "abc/def" is refused. A server that cannot be
    // used costs the link its server and nothing else: the video id is still expected.
    std::vector<LinkCase> cases = {
        { "tovrenic://edit/abc_123", "abc_123" },
        { "tovrenic://edit//abc_123///", "abc_123" },
        { "TOVRENIC://edit/abc", "abc" },
        { "  tovrenic://edit/ab\tc\n ", "abc" },
        { "tovrenic://edit/x/../abc", "abc" },
        { "tovrenic://edit/./abc/%2e", "abc" },
        { "tovrenic://user@edit:8080/abc#part", "abc" },
        { "tovrenic://edit/" + id64, id64 },
        { "tovrenic://edit/" + id65, std::nullopt },
        { "tovrenic://edit/abc/def", std::nullopt },
        { "tovrenic://edit/", std::nullopt },
        { "tovrenic://edit", std::nullopt },
        { "tovrenic://EDIT/abc", std::nullopt },
        { "tovrenic://edit.example/abc", std::nullopt },
        { "tovrenic://edit:99999/abc", std::nullopt },
        { "tovrenic:edit/abc", std::nullopt },
        { "tovrenic://edit/abc%5F1", std::nullopt },
        { "tovrenic://edit/abc-1", std::nullopt },
        { "tovrenic://edit/ab c", std::nullopt },
        { "tovrenic://edit/\xc3\xa9t\xc3\xa9", std::nullopt },
        { "https://edit/abc", std::nullopt },
        { "--minimized", std::nullopt },
        { "", std::nullopt },
        { "tovrenic://edit/abc?server=https%3A%2F%2Fapp.example.com%2F%2F", "abc", "https://app.example.com" },
        { "tovrenic://edit/abc?server=http://localhost:3000/", "abc", "http://localhost:3000" },
        { "tovrenic://edit/abc?other=1&server=https://a.example&server=https://b.example", "abc", "https://a.example" },
        { "tovrenic://edit/abc?server=https://a.example/team+one", "abc", "https://a.example/team one" },
        { "tovrenic://edit/abc?server=ftp://files.example.com", "abc", std::nullopt },
        { "tovrenic://edit/abc?server=javascript:alert(1)", "abc", std::nullopt },
        { "tovrenic://edit/abc?server=https://", "abc", std::nullopt },
        { "tovrenic://edit/abc?server=https://user@", "abc", std::nullopt },
        { "tovrenic://edit/abc?server=https://a%20b.example", "abc", std::nullopt },
        { "tovrenic://edit/abc?server=https://1.2.3.999", "abc", std::nullopt },
        { "tovrenic://edit/abc?server=https://app.example.com:70000", "abc", std::nullopt },
        { "tovrenic://edit/abc?server=https://[::1]:8443", "abc", "https://[::1]:8443" },
        { "tovrenic://edit/abc?server=not a url", "abc", std::nullopt },
        { "tovrenic://edit/abc?server=", "abc", std::nullopt },
    };
    for (const auto& c : cases) {
        auto link = parse_desktop_link(c.argument);
        // Rows that expect no link stop here, since there is nothing to dereference below.
        if (!c.video_id) {
            EXPECT_FALSE(link) << c.argument;
            continue;
        }
        // An assertion, not an expectation, because the following lines dereference the link.
        ASSERT_TRUE(link) << c.argument;
        EXPECT_EQ(link->action, "edit");
        EXPECT_EQ(link->video_id, *c.video_id) << c.argument;
        // Both sides are optionals, so an unusable server has to come back as absent; an empty
        // string would fail.
        EXPECT_EQ(link->server, c.server) << c.argument;
    }
}

TEST(DeepLink, WritesServerAsNullWhenAbsent)
{
    // The whole text is compared, so the order of the keys counts, and a missing server must
    // appear as an explicit null instead of a missing key.
    EXPECT_EQ(core::to_compact_json(write_desktop_link({ "edit", "abc_123", std::nullopt })),
        R"({"action":"edit","videoId":"abc_123","server":null})");
    EXPECT_EQ(core::to_compact_json(write_desktop_link({ "edit", "v", "https://app.example.com" })),
        R"({"action":"edit","videoId":"v","server":"https://app.example.com"})");
}

TEST(DeepLink, LastValidArgumentWins)
{
    // The last two arguments are no links, one for lack of an id and one for lack of the scheme,
    // so the second argument wins although it is not the last. Its server must come along with its
    // id.
    auto link = last_desktop_link(
        { "tovrenic://edit/first", "tovrenic://edit/second?server=https://s.example", "tovrenic://edit/", "--flag" });
    ASSERT_TRUE(link);
    EXPECT_EQ(link->video_id, "second");
    EXPECT_EQ(link->server, "https://s.example");
    EXPECT_FALSE(last_desktop_link({ "--flag", "tovrenic://EDIT/abc" }));
}

TEST(DeepLink, HandlingShowsTheWindowSendsTheEventAndIsTakenOnce)
{
    PendingDesktopLink pending;
    int shown = 0;
    std::vector<std::pair<std::string, core::Json>> events;
    // The hooks write to locals by reference, and the checks read them as soon as
    // handle_deep_links returns, so both hooks must have run by then.
    DeepLinkHooks hooks { [&] { ++shown; },
        [&](const std::string& event, const core::Json& payload) { events.emplace_back(event, payload); } };
    handle_deep_links(pending, { "tovrenic://edit/one", "tovrenic://edit/two" }, hooks);

    // Two links in one set of arguments still give one show and one event, with the later link.
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "desktop-link");
    EXPECT_EQ(events[0].second["videoId"], "two");
    // The first take returns the same JSON the event carried and empties the slot, so the second
    // take answers null.
    EXPECT_EQ(take_desktop_link(pending), events[0].second);
    EXPECT_TRUE(take_desktop_link(pending).is_null());
}

TEST(DeepLink, FailingWindowAndEventStillLeaveTheLinkPending)
{
    PendingDesktopLink pending;
    // Both hooks throw. Neither exception may leave handle_deep_links, and neither may keep the
    // link from being stored for a later take.
    DeepLinkHooks hooks { [] { throw std::runtime_error("no window"); },
        [](const std::string&, const core::Json&) { throw std::runtime_error("no bus"); } };
    handle_deep_links(pending, { "tovrenic://edit/abc" }, hooks);
    EXPECT_EQ(take_desktop_link(pending)["videoId"], "abc");
}

TEST(DeepLink, ArgumentsWithoutALinkChangeNothing)
{
    PendingDesktopLink pending;
    bool touched = false;
    DeepLinkHooks hooks { [&] { touched = true; }, [&](const std::string&, const core::Json&) { touched = true; } };
    handle_deep_links(pending, { "--host", "browser" }, hooks);
    EXPECT_FALSE(touched);
    EXPECT_TRUE(take_desktop_link(pending).is_null());
}

TEST(DeepLink, ConcurrentTakesDeliverTheLinkOnce)
{
    // Whether the takers really collide depends on the scheduler, so the race is run 50 times with
    // a fresh slot.
    for (int round = 0; round < 50; ++round) {
        PendingDesktopLink pending;
        pending.put({ "edit", "abc", std::nullopt });
        std::atomic<int> delivered = 0;
        std::vector<std::thread> takers;
        for (int i = 0; i < 4; ++i)
            takers.emplace_back([&] { delivered += take_desktop_link(pending).is_null() ? 0 : 1; });
        for (auto& taker : takers)
            taker.join();
        // Each taker adds 1 when it got something other than null. A sum of 2 would mean a link
        // delivered twice, and 0 a link that was lost.
        EXPECT_EQ(delivered, 1);
    }
}

TEST(SingleInstanceName, TheAccountsOwnHomeHasThePlainNameAndEveryOtherHomeOneOfItsOwn)
{
    const std::optional<std::string> account = "/home/ada";
    // A trailing slash and an empty home both count as the account's own home, so the three calls
    // give the plain name.
    EXPECT_EQ(instance_bus_name("/home/ada", account), "com.tovrenic.desktop");
    EXPECT_EQ(instance_bus_name("/home/ada/", account), "com.tovrenic.desktop");
    EXPECT_EQ(instance_bus_name("", account), "com.tovrenic.desktop");

    auto test_home = instance_bus_name("/tmp/tovrenic-home-a1", account);
    EXPECT_TRUE(test_home.starts_with("com.tovrenic.desktop.home_")) << test_home;
    // The name depends on the home alone: asking again, or asking without a known account home,
    // gives the same one. Two programs with the same home therefore meet under one name.
    EXPECT_EQ(instance_bus_name("/tmp/tovrenic-home-a1", account), test_home);
    EXPECT_EQ(instance_bus_name("/tmp/tovrenic-home-a1", std::nullopt), test_home);
    EXPECT_NE(instance_bus_name("/tmp/tovrenic-home-b2", account), test_home);
    // A bus name element: letters, digits and "_", not starting with a digit; 255 bytes at most.
    auto last = test_home.substr(test_home.rfind('.') + 1);
    // The cast matters because isdigit and isalnum are undefined for negative values, which a
    // plain char can hold.
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(last[0])));
    for (char c : last)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << test_home;
    EXPECT_LE(test_home.size(), 255u);
}

TEST(SingleInstance, AProgramThatEndsAtOnceAfterClaimingItsNameEndsEveryTime)
{
    tovrenic::test_support::PrivateSessionBus bus;
    if (!bus.running())
        GTEST_SKIP() << "no dbus-daemon to run a session bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // A start that fails right away (no display) lets go of its name as soon as it has it; the bus
    // thread may not have begun serving by then, and the program must end all the same.
    auto ended = std::make_shared<std::promise<int>>();
    auto ending = ended->get_future();
    // Detached, so that a hang cannot also block the test in a join. The promise is shared with
    // the thread and stays alive until the thread has let go of it.
    std::thread([ended] {
        int claimed = 0;
        for (int round = 0; round < 300; ++round) {
            SingleInstance::Options options;
            // The process id keeps runs side by side apart, while all rounds of one run use the
            // same name and folder.
            options.name = "com.tovrenic.desktop.test_" + std::to_string(::getpid());
            options.library = std::filesystem::temp_directory_path() / ("tovrenic-instance-" + std::to_string(::getpid()));
            options.arguments = { "tovrenic" };
            // The instance is destroyed at the end of each pass, which releases the name before
            // the next round asks for it. A round counts only when it became the primary one, so
            // 300 also shows that no earlier holder was still in the way.
            auto instance = SingleInstance::start(options);
            claimed += instance->role() == SingleInstance::Role::Primary ? 1 : 0;
        }
        ended->set_value(claimed);
    }).detach();
    if (ending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "letting go of the name hung";
        // _Exit runs no destructors, which could wait on the stuck thread, and it need not write
        // out buffered output, so the failure text is flushed first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(ending.get(), 300);
}
