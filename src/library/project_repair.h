#pragma once

#include "library/library.h"

#include <filesystem>
#include <functional>

namespace tovrenic::library {

// Whether a recording's screen file holds a video that can be played.
using ScreenFileCheck = std::function<bool(const std::filesystem::path& screen_file)>;

// The default check: the file exists, can be read and is not empty.
bool screen_file_is_not_empty(const std::filesystem::path& screen_file);

// The stricter check: the media reader finds a video stream with a duration and a frame size, so
// a file cut off before its index was written counts as lost.
bool screen_file_has_video(const std::filesystem::path& screen_file);

// Settles what an earlier run left unfinished, once at start-up before the first command:
// imports become failed, pending transcriptions and renders become errors, recordings become
// ready or failed by their screen file (a playable one rewritten as the plain file a stop makes),
// and edit states of older shapes are upgraded without moving updatedAt. A project that cannot be
// loaded or saved is left as it was. First the temporary files of interrupted writes and
// transfers go from every project folder, an edit history change cut short is finished or
// dropped, and the renders of a publish cut short are settled to agree with the record.
void repair_projects(Library& library, const ScreenFileCheck& screen_file_is_playable = screen_file_is_not_empty);

}
