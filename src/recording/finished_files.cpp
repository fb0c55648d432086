/*
 * Carries out two commands on a finished library file: putting it on the clipboard and saving a
 * copy elsewhere. Both first have the library resolve or open the given path, then run the slow
 * outside step, the clipboard call or the save dialog, as a blocking job through wait_for. The
 * copy itself is made after the dialog has returned a usable path.
 */
#include "recording/finished_files.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/text.h"
#include "library/blocking_job.h"

namespace tovrenic::recording {

namespace fs = std::filesystem;
using core::AppError;

namespace {

// The text after the file name's last ".", or nothing when that dot is the name's first character.
std::string extension_of(const std::string& name)
{
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

std::string offered_name(const fs::path& file, const std::optional<std::string>& suggested)
{
    if (!suggested)
        return file.filename().string();
    constexpr std::string_view kPng = ".png";
    std::string stem = core::sanitize_file_stem(*suggested);
    // Each repeated ending goes: for an MP4 file, the stem "shot.png.png" is offered as
    // "shot.mp4". The new ending comes from the library file, so a suggestion cannot change the
    // type.
    while (stem.ends_with(kPng))
        stem.resize(stem.size() - kPng.size());
    return stem + "." + extension_of(file.filename().string());
}

std::string filter_name(const std::string& extension)
{
    if (extension == "gif")
        return "GIF image";
    if (extension == "mp4")
        return "MPEG-4 video";
    return "File";
}

template<typename Job> auto wait_for(Job&& job, std::string_view command)
{
    return library::wait_for_blocking_job(
        std::forward<Job>(job), std::string(command) + " failed: ", library::JobFailure::AnswerAppErrors);
}

}

core::Json copy_file(const library::Library& library, std::string_view path, const FileClipboard& clipboard)
{
    auto file = library::resolve_library_file(library, fs::path(path));
    // The job holds the clipboard function by reference, so that function must outlive it; the
    // path is copied in.
    wait_for(
        [&clipboard, file] {
            try {
                clipboard(file);
            } catch (const std::exception& error) {
                throw AppError(std::string("Could not copy the file: ") + error.what());
            }
        },
        "copy_file");
    return nullptr;
}

core::Json save_file_as(const library::Library& library, std::string_view path,
    const std::optional<std::string>& suggested, const std::optional<fs::path>& start_folder,
    const library::FileChooser& choose_destination)
{
    // Held open from the check on: the dialog may stay open long, and the copy is of this file.
    auto opened = library::open_library_file(library, fs::path(path));
    const auto& file = opened.path;
    auto extension = extension_of(file.filename().string());
    library::FileDialogRequest request;
    request.start_folder = start_folder;
    request.file_name = offered_name(file, suggested);
    request.filter_name = filter_name(extension);
    request.filter_extensions = { extension };
    auto chosen = wait_for([&choose_destination, request] { return choose_destination(request); }, "save_file_as");
    if (!chosen)
        return nullptr;
    // A relative path would depend on the process's working directory, so it is refused before
    // anything is written.
    if (!chosen->is_absolute())
        throw AppError("Unusable location: " + chosen->string() + " is not a local file path");
    core::copy_file_atomic(opened.file.get(), *chosen);
    return chosen->string();
}

}
