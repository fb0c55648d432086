/*
 * Upper-cases UTF-8 text through GLib, repairing invalid bytes first because g_utf8_strup expects
 * valid UTF-8.
 */
#include "platform/keyboard_observer.h"

#include <glib.h>

namespace tovrenic::platform {

std::string upper_case_text(std::string_view utf8)
{
    gchar* valid = g_utf8_make_valid(utf8.data(), gssize(utf8.size()));
    gchar* upper = g_utf8_strup(valid, -1);
    std::string result = upper ? upper : "";
    g_free(upper);
    g_free(valid);
    return result;
}

}
