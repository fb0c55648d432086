#pragma once

#include <string>
#include <string_view>

namespace tovrenic::framework {

enum class Navigation {
    Allow,
    // Handed to the system's URL opener instead; the window stays where it is.
    OpenExternally,
    Refuse,
};

// "scheme://host[:port]" of an absolute address, lower case; empty when it has none.
std::string origin_of(std::string_view url);

// Where a window may go. A window showing the program's own page (served at `page_origin`) never
// leaves that origin: web, mail and phone addresses go to the system's opener, anything else is
// refused. A window that was opened on a remote address (the sign-in window) may follow http(s)
// links and redirects, since it never carries the bridge.
Navigation decide_navigation(bool window_is_local, std::string_view page_origin, std::string_view target);

}
