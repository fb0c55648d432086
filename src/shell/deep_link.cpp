/*
 * Turns command-line arguments into desktop links that ask to edit a video, and delivers them to
 * the pages. A link is parsed strictly, kept in a mutex-guarded slot, and then announced by
 * showing the main window and sending an event. A page that missed the event can still collect the
 * link from the slot, once, through take_desktop_link.
 */
#include "shell/deep_link.h"

#include "core/url.h"

#include <cstdio>
#include <exception>

namespace tovrenic::shell {

namespace {

constexpr size_t kMaxVideoIdLength = 64;

// Compares ranges directly because std::isalpha depends on the locale and is undefined for
// negative char values.
bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// An absolute http or https address with a host, by the URL rules for those schemes.
bool is_web_address(std::string_view value)
{
    auto url = core::parse_url(value);
    return url && (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty();
}

// Accepts 1 to 64 ASCII letters, digits or underscores: "abc_12" passes, while "a-b", "a/b" and an
// empty id fail.
bool is_valid_video_id(std::string_view id)
{
    if (id.empty() || id.size() > kMaxVideoIdLength)
        return false;
    for (char c : id) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '_')
            return false;
    }
    return true;
}

// Returns a view into the caller's text, so "/abc_1/" gives "abc_1" without a copy. Slashes inside
// stay, and later make the id invalid.
std::string_view trim_slashes(std::string_view text)
{
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> server_from_query(std::string_view query)
{
    // The first "server" pair decides: if its value is not a web address the result is empty, even
    // when a later pair would be valid.
    for (auto& [name, value] : core::form_urldecode(query)) {
        if (name != "server")
            continue;
        while (!value.empty() && value.back() == '/')
            value.pop_back();
        if (is_web_address(value))
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

void report(const char* what, const std::exception& error)
{
    std::fprintf(stderr, "tovrenic: %s: %s\n", what, error.what());
}

}

core::Json write_desktop_link(const DesktopLink& link)
{
    core::Json json;
    json["action"] = link.action;
    json["videoId"] = link.video_id;
    // The key is written even without a server, with null as its value, so readers always find it.
    json["server"] = link.server ? core::Json(*link.server) : core::Json(nullptr);
    return json;
}

std::optional<DesktopLink> parse_desktop_link(std::string_view argument)
{
    auto url = core::parse_url(argument);
    // A link without a host fails here too, since an empty optional is unequal to "edit".
    if (!url || url->scheme != "tovrenic" || url->host != "edit")
        return std::nullopt;
    auto video_id = trim_slashes(url->path);
    if (!is_valid_video_id(video_id))
        return std::nullopt;

    DesktopLink link;
    link.video_id = std::string(video_id);
    // An unusable server does not reject the link; it is merely left empty.
    if (url->query)
        link.server = server_from_query(*url->query);
    return link;
}

std::optional<DesktopLink> last_desktop_link(const std::vector<std::string>& arguments)
{
    std::optional<DesktopLink> found;
    for (const auto& argument : arguments) {
        // Arguments that are not links, such as the program's own path, are skipped, and a later
        // valid link replaces an earlier one.
        if (auto link = parse_desktop_link(argument))
            found = std::move(link);
    }
    return found;
}

void PendingDesktopLink::put(DesktopLink link)
{
    std::lock_guard lock(m_mutex);
    // An earlier link that nobody has taken yet is overwritten; the slot holds one.
    m_link = std::move(link);
}

std::optional<DesktopLink> PendingDesktopLink::take()
{
    std::lock_guard lock(m_mutex);
    // Reading and clearing happen under one lock, so two callers cannot both receive the same
    // link.
    return std::exchange(m_link, std::nullopt);
}

void handle_deep_links(
    PendingDesktopLink& pending, const std::vector<std::string>& arguments, const DeepLinkHooks& hooks)
{
    auto link = last_desktop_link(arguments);
    if (!link)
        return;
    // Stored before the window is shown or the event sent, so a page still loading when the event
    // goes out finds the link waiting.
    pending.put(*link);
    try {
        if (hooks.show_main_window)
            hooks.show_main_window();
    } catch (const std::exception& error) {
        report("could not show the main window for a link", error);
    }
    // Has its own try block, so the event is still sent when showing the window failed.
    try {
        if (hooks.emit_to_all)
            hooks.emit_to_all("desktop-link", write_desktop_link(*link));
    } catch (const std::exception& error) {
        report("could not send desktop-link", error);
    }
}

core::Json take_desktop_link(PendingDesktopLink& pending)
{
    auto link = pending.take();
    return link ? write_desktop_link(*link) : core::Json(nullptr);
}

}
