/*
 * Declares the Linux desktop entry points for accessible elements, focused text and the
 * applications behind processes.
 */
#pragma once

#include "platform/accessibility.h"

namespace tovrenic::platform::linux_desktop {

std::optional<AxElementInfo> lookup_ax_element(const AxTarget& target);
std::unique_ptr<FocusedTextReader> make_focused_text_reader();
ProcessAppInfo process_app_info(uint32_t pid);
std::optional<ProcessAppInfo> foreground_app_info();

}
