/*
 * Walks the draft folders directly under the given folder, clears write leftovers in each, and
 * rewrites a record that still says Capturing as Done. A record that cannot be parsed or written
 * back is logged, and the walk goes on.
 */
#include "guide_capture/interrupted_drafts.h"

#include "core/read_file.h"
#include "core/settings_folder.h"
#include "guide_capture/capture_file.h"

#include <cstdio>
#include <system_error>

namespace tovrenic::guide_capture {

void close_interrupted_drafts(const std::filesystem::path& sops)
{
    // With an error code, a folder that does not exist gives an empty walk instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sops, error)) {
        std::error_code type_error;
        // is_directory follows symbolic links, so they are ruled out separately to keep the
        // clean-up inside the drafts folder.
        if (!entry.is_directory(type_error) || entry.is_symlink(type_error))
            continue;
        for (const char* below : { "", "assets", "exports" })
            core::remove_write_leftovers(entry.path() / below);
        auto text = core::read_whole_file(entry.path() / "capture.json", core::kRecordFileLimit);
        if (!text)
            continue;
        try {
            auto file = read_capture_file(*text);
            if (file.status != CaptureStatus::Capturing)
                continue;
            file.status = CaptureStatus::Done;
            write_capture_file(entry.path(), file);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "[sop] could not close the draft %s: %s\n", entry.path().c_str(), failure.what());
        }
    }
}

}
