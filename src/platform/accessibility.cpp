/*
 * Checks web addresses and passes questions about controls, focus, processes and clicks to the
 * Linux desktop code. On the scripted desktop, lookups answer nothing and the functions that make
 * readers or observers throw, so callers must handle both. process_app_info goes to the Linux code
 * on either desktop.
 */
#include "platform/accessibility.h"

#include "core/app_error.h"
#include "core/text.h"
#include "core/url.h"
#include "platform/linux/atspi_lookup.h"
#include "platform/linux/x11_pointer_observer.h"
#include "platform/platform_kind.h"
#include "platform/pointer_observer.h"

namespace tovrenic::platform {

std::optional<std::string> web_page_address(std::string_view text)
{
    auto url = core::parse_url(core::trim_white_space(text));
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host)
        return std::nullopt;
    // An address with credentials is refused whole, not stripped of them.
    if (!url->username.empty() || !url->password.empty())
        return std::nullopt;
    auto address = url->href();
    // Measured on the normalised form, which is what gets returned and can be longer than the text
    // given, as when a space becomes "%20".
    if (address.size() > 2000)
        return std::nullopt;
    return address;
}

// The scripted desktop has no accessibility service and no pointer of its own.

std::optional<AxElementInfo> lookup_ax_element(const AxTarget& target)
{
    if (sim_platform())
        return std::nullopt;
    return linux_desktop::lookup_ax_element(target);
}

// Throws instead of returning null, so a caller that gets past this call need not allow for a
// scripted desktop.
std::unique_ptr<FocusedTextReader> make_focused_text_reader()
{
    if (sim_platform())
        throw core::AppError("The scripted desktop has no accessibility service.");
    return linux_desktop::make_focused_text_reader();
}

ProcessAppInfo process_app_info(uint32_t pid) { return linux_desktop::process_app_info(pid); }

std::optional<ProcessAppInfo> foreground_app_info()
{
    if (sim_platform())
        return std::nullopt;
    return linux_desktop::foreground_app_info();
}

// The scripted desktop is tested first, so its message wins even when the program itself runs in a
// Wayland session.
std::unique_ptr<PointerObserver> make_pointer_observer()
{
    if (sim_platform())
        throw core::AppError("The scripted desktop has no pointer to observe.");
    // Through Xwayland, XInput2 hears only the clicks that go to X11 programs.
    if (wayland_session())
        throw core::AppError("Wayland does not let a program observe clicks in other programs, so guide steps "
                             "are not taken from clicks on this desktop.");
    return x11::make_pointer_observer();
}

}
