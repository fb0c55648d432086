#pragma once

#include "framework/hosts/desktop/desktop_state.h"

#include <string_view>

namespace tovrenic::framework {

// Serves the "tovrenic" scheme on the shared web context: the page from the asset table and
// "ipc/<command>" for calls
// (POST, x-invoke-key header, JSON or application/octet-stream body).
void register_scheme(DesktopHost::State& state);

// Whether the address is a page of the program's own origin.
bool is_own_page(std::string_view url);

// One call from a remote page's bridge, through the script message handler.
void handle_script_message(NativeWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);

}
