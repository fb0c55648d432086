/*
 * Checks what platform_info() reports about the session under different values of two environment
 * variables. Each case sets both variables through a scope guard, calls the function and lets the
 * guards restore the earlier values before the next case.
 */
#include "shell/platform_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets an environment variable (none unsets it) until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        // The old value is copied, because the pointer from getenv may no longer be valid once the
        // variable is changed.
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive the guard; string literals do.
    const char* m_name;
    // Empty optional means the variable was not set before, which differs from set to an empty
    // string.
    std::optional<std::string> m_old;
};

TEST(PlatformInfo, NamesAWaylandSessionAndLeavesAnX11OneAsItWas)
{
    struct Case {
        const char* wayland_display;
        const char* session_type;
        bool wayland;
    };
    // Either variable alone is enough to name a Wayland session, but an empty WAYLAND_DISPLAY
    // counts as none.
    for (const auto& c : { Case { nullptr, "x11", false }, Case { "", nullptr, false },
             Case { "wayland-0", nullptr, true }, Case { nullptr, "wayland", true } }) {
        SCOPED_TRACE(std::string(c.wayland_display ? c.wayland_display : "-") + " / "
            + (c.session_type ? c.session_type : "-"));
        // Both variables are set or unset in every case, so the session the tests run in cannot
        // influence the result.
        ScopedEnv display("WAYLAND_DISPLAY", c.wayland_display);
        ScopedEnv type("XDG_SESSION_TYPE", c.session_type);
        auto info = tovrenic::shell::platform_info();
        EXPECT_EQ(info["os"], "linux");
        EXPECT_EQ(info["features"].size(), 7u);
        if (c.wayland) {
            EXPECT_EQ(info["session"], "wayland");
            // Where the windows of other programs come from: the portal's dialog or Xwayland.
            EXPECT_TRUE(info["windows"] == "portal" || info["windows"] == "xwayland") << info.dump();
        } else {
            // Outside Wayland the keys must be absent altogether, not present with a null value.
            EXPECT_FALSE(info.contains("session")) << info.dump();
            EXPECT_FALSE(info.contains("windows")) << info.dump();
        }
    }
}

}
