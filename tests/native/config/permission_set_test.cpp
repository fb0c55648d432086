/*
 * Pins down which window may call which command, and from which origin, by putting questions to a
 * permission set built from fixed options. An answer depends on the name of the call, the label of
 * the window and the origin together, so each table changes one of them at a time. The sign-in
 * tests also change a set in place with `allow_sign_in_origin`, where each call acts on what the
 * earlier ones left, so the order of their lines matters. The last tests check the lists behind
 * the set and which addresses a page may open.
 */
#include "config/build_values.h"
#include "config/permission_lists.h"
#include "config/permission_set.h"

#include "framework/facilities/url_opener.h"
#include "framework/operations.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace tovrenic;
using framework::CallOrigin;
namespace op = framework::op;

namespace {

const CallOrigin kLocal { true, {} };

CallOrigin remote(std::string url)
{
    return CallOrigin { false, std::move(url) };
}

// Fixed values, used instead of those of the current build, so the results do not depend on how
// the tests were compiled. The flag turns development origins off.
config::PermissionOptions release_options()
{
    return { "https://app.tovrenic.com", false };
}

TEST(PermissionSet, GrantsWhatEachWindowMayCall)
{
    auto set = config::permission_set(release_options());
    struct Case {
        const char* name;
        const char* label;
        bool allowed;
    };
    // Labels ending in a number are matched by their prefix, and "area-picker-" with nothing after
    // it still counts. A label that no rule knows gets nothing, not even listening for events. The
    // same command can differ by window: `copy_text` works from the capture stack but not from the
    // teleprompter. The operation names are passed with `data()`, which relies on their text
    // ending in a null character.
    for (const auto& [name, label, allowed] : std::vector<Case> {
             { "start_recording", "recorder", true },
             { "start_recording", "capture-stack", false },
             { "agent_undo", "main", true },
             { "agent_undo", "recorder", false },
             { "agent_undo", "screenshot-editor", false },
             { "area_selected", "area-picker-7", true },
             { "area_selected", "area-picker-", true },
             { "get_capture_prefs", "area-picker-7", true },
             { op::kEventListen.data(), "area-picker-7", true },
             { "show_main", "area-picker-7", false },
             { "area_selected", "main", false },
             { op::kEventListen.data(), "recording-mask-0", false },
             { op::kEventEmit.data(), "recording-mask-0", false },
             { "platform_info", "recording-mask-0", false },
             { op::kEventListen.data(), "some-other-window", false },
             { "copy_text", "capture-stack", true },
             { "copy_text", "main", true },
             { "copy_text", "text-toast", true },
             { "copy_text", "sop-pill", false },
             { "get_shortcuts", "sop-pill", true },
             { "copy_text", "teleprompter", false },
             { op::kRevealItem.data(), "main", true },
             { op::kRevealItem.data(), "capture-stack", true },
             { op::kRevealItem.data(), "text-toast", false },
             { op::kOpenUrl.data(), "main", true },
             { op::kOpenUrl.data(), "sop-pill", false },
             { op::kWindowClose.data(), "main", true },
             { op::kWindowClose.data(), "capture-stack", false },
             { op::kWindowStartDragging.data(), "teleprompter", true },
             { op::kWindowStartDragging.data(), "sop-pill", true },
             { op::kWindowStartDragging.data(), "text-toast", false },
             { "save_project_script", "teleprompter", true },
             { "hide_teleprompter", "teleprompter", true },
             { "get_project", "teleprompter", false },
             { "auth_token_ready", "tovrenic-auth", true },
             { "auth_token_ready", "main", false },
             { op::kEventListen.data(), "tovrenic-auth", false },
             { "platform_info", "tovrenic-auth", false },
         }) {
        EXPECT_EQ(set.allows(name, label, kLocal), allowed) << name << " from " << label;
    }
}

TEST(PermissionSet, AMainWindowOnAnotherOriginMayCallNothing)
{
    auto set = config::permission_set(release_options());
    // Even the address of the sign-in site gives the main window no rights, since that grant
    // belongs to the sign-in window alone.
    for (auto url : { "https://evil.example/", "https://app.tovrenic.com/", "http://127.0.0.1:1420/" }) {
        EXPECT_FALSE(set.allows("platform_info", "main", remote(url))) << url;
        EXPECT_FALSE(set.allows(op::kEventListen, "main", remote(url))) << url;
        // `covers` asks about the window and its origin without naming a command, and must agree
        // with the refusals above.
        EXPECT_FALSE(set.covers("main", remote(url))) << url;
    }
}

TEST(PermissionSet, TheSignInPageMayCallInOnlyFromItsOwnOrigins)
{
    struct Case {
        const char* url;
        bool release;
        bool development;
    };
    // Two sets that differ only in the development flag answer the same addresses, so a difference
    // between the columns comes from that flag.
    auto release = config::permission_set(release_options());
    auto development = config::permission_set({ "https://app.tovrenic.com", true });
    for (const auto& [url, in_release, in_development] : std::vector<Case> {
             { "https://app.tovrenic.com/auth/desktop?x=1", true, true },
             { "https://APP.tovrenic.com:443/", true, true },
             { "https://app.tovrenic.com.evil.example/", false, false },
             { "https://app.tovrenic.com:8443/", false, false },
             { "http://app.tovrenic.com/", false, false },
             { "https://evil.example/?https://app.tovrenic.com/", false, false },
             { "https://app.tovrenic.com@evil.example/", false, false },
             { "http://localhost:3000/sign-in", false, true },
             { "http://localhost:3001/sign-in", false, false },
             { "https://localhost:3000/sign-in", false, false },
             { "not an address", false, false },
         }) {
        EXPECT_EQ(release.allows("auth_token_ready", "tovrenic-auth", remote(url)), in_release) << url;
        EXPECT_EQ(development.allows("auth_token_ready", "tovrenic-auth", remote(url)), in_development) << url;
        // Tested on the wider development set: a page allowed to hand over its token still gets no
        // events and no account command.
        EXPECT_FALSE(development.allows(op::kEventListen, "tovrenic-auth", remote(url))) << url;
        EXPECT_FALSE(development.allows("account", "tovrenic-auth", remote(url))) << url;
    }
    // Ties the options of the real build to its development constant, as the sets above were made
    // from fixed values.
    EXPECT_EQ(config::build_permission_options().development, config::kDevelopmentBuild);
}

TEST(PermissionSet, TheConfiguredSignInAddressIsAddedAtRunTimeAndReplacedWhenItChanges)
{
    // A single set is used for the whole test, because each step checks what the one before it
    // left.
    auto set = config::permission_set(release_options());
    auto other = remote("https://sites.example:8443/sign-in");
    // Asked before the grant, to show that the later yes comes from the call below.
    EXPECT_FALSE(set.allows("auth_token_ready", "tovrenic-auth", other));
    EXPECT_TRUE(config::allow_sign_in_origin(set, "https://sites.example:8443/"));
    EXPECT_TRUE(set.allows("auth_token_ready", "tovrenic-auth", other));
    // The origin is added for the sign-in window only, and only for its one command, as the next
    // line shows.
    EXPECT_FALSE(set.allows("auth_token_ready", "main", other));
    EXPECT_FALSE(set.allows(op::kEventListen, "tovrenic-auth", other));

    // A second address replaces the first, so there is at most one added origin at a time.
    EXPECT_TRUE(config::allow_sign_in_origin(set, "https://next.example"));
    EXPECT_FALSE(set.allows("auth_token_ready", "tovrenic-auth", other));
    EXPECT_TRUE(set.allows("auth_token_ready", "tovrenic-auth", remote("https://next.example/x")));

    // A refused address still removes the earlier grant: next.example loses its access below
    // although nothing takes its place. The origin given in the options is separate and stays.
    EXPECT_FALSE(config::allow_sign_in_origin(set, "http://plain.example"));
    EXPECT_FALSE(set.allows("auth_token_ready", "tovrenic-auth", remote("http://plain.example/")));
    EXPECT_FALSE(set.allows("auth_token_ready", "tovrenic-auth", remote("https://next.example/x")));
    EXPECT_TRUE(set.allows("auth_token_ready", "tovrenic-auth", remote("https://app.tovrenic.com/")));

    // After a refusal the set can still take a new address, and plain http is accepted here
    // because the host is the machine itself.
    EXPECT_TRUE(config::allow_sign_in_origin(set, "http://127.0.0.1:4000"));
    EXPECT_TRUE(set.allows("auth_token_ready", "tovrenic-auth", remote("http://127.0.0.1:4000/cb")));
}

// The grant goes under the identifier made for its site, also covers the window's own pages, and a
// grant for another site replaces it.
TEST(PermissionSet, TheSignInGrantCarriesItsSitesIdentifier)
{
    auto set = config::permission_set(release_options());
    // Collects the groups by the prefix with its trailing dash, along with whether each also
    // covers local pages. Returning the full list lets the checks notice a leftover group as well
    // as a wrong name.
    auto sign_in_groups = [&] {
        std::vector<std::pair<std::string, bool>> found;
        for (const auto& group : set.groups()) {
            if (group.identifier.starts_with("tovrenic-auth-"))
                found.emplace_back(group.identifier, group.local);
        }
        return found;
    };
    EXPECT_TRUE(
        config::allow_sign_in_origin(set, "https://sites.example:8443", "tovrenic-auth-https---sites-example-8443"));
    EXPECT_EQ(sign_in_groups(),
        (std::vector<std::pair<std::string, bool>> { { "tovrenic-auth-https---sites-example-8443", true } }));
    EXPECT_TRUE(set.allows("auth_token_ready", "tovrenic-auth", remote("https://sites.example:8443/videos")));

    // The new group has a different identifier, so replacing by equal names would not be enough.
    // The list must hold just the new one.
    EXPECT_TRUE(config::allow_sign_in_origin(set, "https://next.example", "tovrenic-auth-https---next-example"));
    EXPECT_EQ(sign_in_groups(),
        (std::vector<std::pair<std::string, bool>> { { "tovrenic-auth-https---next-example", true } }));
    EXPECT_FALSE(set.allows("auth_token_ready", "tovrenic-auth", remote("https://sites.example:8443/videos")));

    // The refusal leaves no group behind, neither the refused one nor the one granted before it.
    EXPECT_FALSE(config::allow_sign_in_origin(set, "http://plain.example", "tovrenic-auth-http---plain-example"));
    EXPECT_TRUE(sign_in_groups().empty());
}

// Plain http is granted only to the machine itself, named exactly.
TEST(PermissionSet, PlainHttpSignInAddressesMustBeExactlyLoopback)
{
    struct Case {
        const char* address;
        bool granted;
    };
    const Case cases[] = {
        { "http://127.0.0.1:4000", true },
        { "http://[::1]:4000", true },
        { "http://localhost:3001", true },
        { "http://127.evil.example", false },
        { "http://127.0.0.1.evil.example", false },
        { "http://127.0.0.2", false },
        { "http://localhost.evil.example", false },
        { "https://127.evil.example", true },
    };
    for (const auto& c : cases) {
        // A new set for each row, so that no grant or removal carries over from the row before.
        auto set = config::permission_set(release_options());
        EXPECT_EQ(config::allow_sign_in_origin(set, c.address), c.granted) << c.address;
        // Checks the effect along with the returned value: a call that reports a refusal must also
        // leave the address without access.
        EXPECT_EQ(set.allows("auth_token_ready", "tovrenic-auth", remote(std::string(c.address) + "/cb")), c.granted)
            << c.address;
    }
}

// The lists by who may call them, with their sizes.
TEST(PermissionSet, EveryCommandOfTheTableIsGrantedAndAuthTokenReadyOnlyToTheSignInWindow)
{
    // Turns the definitions around, from the commands of a group to the groups of a command, so
    // that commands with the same callers can be counted together.
    std::map<std::string, std::set<std::string>> groups_of;
    for (const auto& group : config::group_definitions()) {
        for (auto command : group.commands)
            groups_of[std::string(command)].insert(std::string(group.name));
    }
    // The key is the whole set of groups. A command shared by two groups is counted once under the
    // pair and not under either group alone.
    std::map<std::set<std::string>, size_t> sizes;
    for (const auto& [command, groups] : groups_of)
        ++sizes[groups];
    // Adding a command, or moving it to other windows, changes a number here and has to be done on
    // purpose. The sizes add up to the 197 distinct commands checked below.
    std::map<std::set<std::string>, size_t> expected {
        { { "app-windows" }, 126 },
        { { "main-only" }, 26 },
        { { "app-windows", "capture-stack-window" }, 13 },
        { { "app-windows", "sop-pill-window" }, 10 },
        { { "capture-stack-window" }, 7 },
        { { "area-picker-windows" }, 4 },
        { { "app-windows", "area-picker-windows" }, 2 },
        { { "app-windows", "teleprompter-window" }, 2 },
        { { "text-toast-window" }, 4 },
        { { "app-windows", "capture-stack-window", "text-toast-window" }, 1 },
        { { "sign-in-window" }, 1 },
        { { "app-windows", "area-picker-windows", "capture-stack-window", "sop-pill-window", "teleprompter-window",
              "text-toast-window" },
            1 },
    };
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(groups_of.size(), 197u);
    EXPECT_EQ(groups_of["auth_token_ready"], (std::set<std::string> { "sign-in-window" }));
    for (const auto& group : config::group_definitions()) {
        if (group.name == "sign-in-window") {
            // The counts above work on sets and would hide a command listed twice, so the length
            // of the list itself is checked.
            EXPECT_EQ(group.commands.size(), 1u);
        }
    }
    // The group used for grants at run time is defined apart from the others and must not offer
    // more than they do.
    auto runtime = config::sign_in_group_definition();
    ASSERT_EQ(runtime.commands.size(), 1u);
    EXPECT_EQ(runtime.commands[0], "auth_token_ready");
}

TEST(PermissionSet, NamesOnlyFrameworkOperationsThisFrameworkHas)
{
    // Collecting the names in a set drops repeats, so 92 is the number of different names.
    std::set<std::string_view> listed(config::framework_basics_names().begin(), config::framework_basics_names().end());
    EXPECT_EQ(listed.size(), 92u);
    // One direction only: each basic operation of the framework must be listed, while the list may
    // name others.
    for (auto operation : framework::framework_basics())
        EXPECT_TRUE(listed.contains(operation)) << operation;
    for (const auto& group : config::group_definitions()) {
        // A name in a group that leads to no grant fails here, for example after an operation has
        // been renamed.
        for (auto name : group.framework)
            EXPECT_TRUE(config::framework_grant(name)) << name;
    }
    // Shows that the lookup can fail, without which the loop above would prove nothing.
    EXPECT_FALSE(config::framework_grant("framework:window.set_position"));
}

TEST(OpenerScope, OpensMailPhoneAndWebAddressesOnly)
{
    std::vector<std::string_view> scope(config::opener_scope().begin(), config::opener_scope().end());
    // The order counts in this comparison, so moving an entry fails the test as well.
    EXPECT_EQ(scope, (std::vector<std::string_view> { "mailto:*", "tel:*", "http://*", "https://*" }));
    for (auto url : { "mailto:someone@example.com", "tel:+123", "https://example.com/a", "http://example.com" })
        EXPECT_TRUE(framework::page_may_open(url)) << url;
    // The program's own scheme is refused along with files, scripts and network shares. The empty
    // address matches none of the four patterns.
    for (auto url : { "file:///etc/passwd", "tovrenic://edit/abc", "javascript:alert(1)", "smb://host/share", "" })
        EXPECT_FALSE(framework::page_may_open(url)) << url;
}

}
