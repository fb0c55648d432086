/*
 * Moves a path to the trash through GIO and turns a failure into an AppError that carries GLib's
 * reason.
 */
#include "platform/linux/glib_trash.h"

#include "core/app_error.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace tovrenic::platform {

namespace {

struct ObjectUnref {
    void operator()(GFile* file) const { g_object_unref(file); }
};

std::string sentence(std::string text)
{
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

}

void glib_move_to_trash(const std::filesystem::path& path)
{
    std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error))
        return;
    // The text is copied and the code compared before g_clear_error frees the error they are read
    // from.
    std::string description = error && error->message ? error->message : "the desktop did not say why";
    bool no_trash = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
    g_clear_error(&error);
    if (no_trash)
        throw core::AppError("this computer has no Trash on the drive of " + path.string() + " (" + description + ").");
    // "Permission denied" becomes "Permission denied."; a text that already ends in a full stop
    // stays as it is.
    throw core::AppError(sentence(description));
}

}
