/*
 * Saves pictures outside the screenshot folder, either from image bytes sent by the page or as a
 * copy of an existing screenshot. An export is validated first, then written to the place picked
 * in a dialog or to the first free name on the Desktop or in the home folder. A plain copy asks
 * for a destination every time. Both share ask_where for the dialog, and a cancelled dialog ends
 * in a null answer with nothing written.
 */
#include "screenshots/screenshot_export.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/opened_path.h"
#include "core/text.h"
#include "library/blocking_job.h"
#include "screenshots/screenshot_folder.h"

#include <array>
#include <system_error>
#include <vector>

namespace tovrenic::screenshots {

namespace fs = std::filesystem;
using core::AppError;

namespace {

constexpr int kMaxNameNumber = 9999;

// The views point at string literals, so they stay valid however the struct is copied.
struct ExportFormat {
    std::string_view extension;
    std::string_view filter_name;
    std::vector<std::string> filter_extensions;
    std::string_view signature;
};

// Any value but "jpeg" means PNG. An unknown format is therefore refused later by the signature
// check, unless the bytes really are a PNG.
ExportFormat export_format(std::string_view x_format)
{
    if (x_format == "jpeg")
        return { "jpg", "JPEG image", { "jpg", "jpeg" }, "\xFF\xD8\xFF" };
    return { "png", "PNG image", { "png" }, "\x89PNG\r\n\x1A\n" };
}

bool is_folder(const std::optional<fs::path>& path)
{
    std::error_code error;
    // With the error_code overload, a path that cannot be examined counts as no folder instead of
    // throwing.
    return path && fs::is_directory(*path, error);
}

fs::path export_folder(const std::optional<fs::path>& desktop, const std::optional<fs::path>& home)
{
    if (is_folder(desktop))
        return *desktop;
    if (is_folder(home))
        return *home;
    throw AppError("No Desktop folder");
}

// The name, then "<stem> 2.<ext>" to "<stem> 9999.<ext>".
std::vector<fs::path> numbered_names(const fs::path& folder, const std::string& stem, std::string_view extension)
{
    // The extension is appended as text, so a stem with a dot survives: "v1.2" becomes "v1.2.png".
    // With the plain name first and numbers from 2, the list holds 9999 names.
    std::vector<fs::path> names { folder / (stem + "." + std::string(extension)) };
    for (int n = 2; n <= kMaxNameNumber; ++n)
        names.push_back(folder / (stem + " " + std::to_string(n) + "." + std::string(extension)));
    return names;
}

std::optional<fs::path> ask_where(const library::FileChooser& choose_destination, library::FileDialogRequest request)
{
    // The request is copied into the job, but the chooser is captured by reference and must
    // outlive it.
    auto chosen = library::wait_for_blocking_job([&choose_destination, request] { return choose_destination(request); },
        "The save dialog closed unexpectedly: ", library::JobFailure::AnswerAppErrors);
    // Nothing chosen passes through as a cancel; a relative path is refused, as it would be
    // resolved against the process's working directory.
    if (chosen && !chosen->is_absolute())
        throw AppError("Unusable location: " + path_text(*chosen) + " is not a local file path");
    return chosen;
}

std::string export_stem(std::string_view name)
{
    // Kept in a local because stem is a view into it until the return.
    auto characters = core::file_name_characters(name);
    std::string_view stem = core::trim_white_space(characters);
    for (std::string_view ending : { ".png", ".jpg", ".jpeg" }) {
        // One ending at most is removed, and only in lower case: "shot.png.jpg" gives "shot.png",
        // while "shot.PNG" stays whole.
        if (stem.ends_with(ending)) {
            stem.remove_suffix(ending.size());
            break;
        }
    }
    // Trimmed again, since removing the ending can expose a space, as in "shot .png". Leading dots
    // go last: "..png" loses its ending, then its dot, and takes the fallback name.
    stem = core::trim_white_space(stem);
    while (stem.starts_with('.'))
        stem.remove_prefix(1);
    return stem.empty() ? std::string("Tovrenic Screenshot") : std::string(stem);
}

}

std::string export_file_name(std::string_view name, std::string_view extension)
{
    // The extension comes without its dot: "shot.png" with "jpg" gives "shot.jpg".
    return export_stem(name) + "." + std::string(extension);
}

core::Json export_screenshot(const library::RequestBody& body, const library::RequestHeaders& headers,
    const std::optional<fs::path>& desktop, const std::optional<fs::path>& home,
    const library::FileChooser& choose_destination)
{
    auto format = export_format(library::read_header_text(headers, "x-format"));
    auto stem = export_stem(library::read_header_text(headers, "x-file-name"));
    // A missing header or any value other than "1" saves directly, without a dialog.
    bool dialog = headers.contains("x-dialog") && library::read_header_text(headers, "x-dialog") == "1";
    auto bytes = library::body_bytes(body, "Expected image bytes");
    if (bytes.empty())
        throw AppError("The image is empty");
    // Only the leading bytes are compared; the image is not decoded.
    if (!bytes.starts_with(format.signature))
        throw AppError("The exported image is not the chosen format");
    // Needed even with a dialog, as its start folder, so having neither Desktop nor home fails in
    // both cases.
    auto folder = export_folder(desktop, home);
    auto name = stem + "." + std::string(format.extension);
    if (dialog) {
        library::FileDialogRequest request;
        request.start_folder = folder;
        request.filter_name = format.filter_name;
        request.filter_extensions = format.filter_extensions;
        request.file_name = name;
        auto chosen = ask_where(choose_destination, request);
        if (!chosen)
            return nullptr;
        // Written to exactly the picked path: no number is tried and no extension added.
        core::write_file_atomic(*chosen, bytes);
        return path_text(*chosen);
    }
    auto candidates = numbered_names(folder, stem, format.extension);
    // The candidates are in order of preference, and an empty result means that none of them could
    // be taken.
    auto written = core::write_file_atomic_new(candidates, bytes);
    if (!written) {
        throw AppError("The folder already holds " + name + " and every numbered name up to "
            + path_text(candidates.back().filename()) + ". Rename or move some of them, then try again.");
    }
    return path_text(*written);
}

core::Json save_screenshot(const fs::path& folder, std::string_view path, const std::optional<fs::path>& desktop,
    const library::FileChooser& choose_destination)
{
    // Held open from the check on: the dialog may stay open long, and the copy is of this file.
    auto opened = open_screenshot(folder, fs::path(path));
    const auto& screenshot = opened.path;
    auto source = core::open_regular_file_at(opened.parent.get(), opened.name);
    if (source.get() < 0)
        throw AppError("Not a Tovrenic screenshot");
    library::FileDialogRequest request;
    // Without a Desktop the dialog gets no start folder; unlike export_folder, this neither tries
    // the home folder nor throws.
    request.start_folder = is_folder(desktop) ? desktop : std::nullopt;
    request.filter_name = "PNG image";
    request.filter_extensions = { "png" };
    request.file_name = screenshot.has_filename() ? path_text(screenshot.filename()) : std::string("Screenshot.png");
    auto chosen = ask_where(choose_destination, request);
    if (!chosen)
        return nullptr;
    core::copy_file_atomic(source.get(), *chosen);
    return path_text(*chosen);
}

}
