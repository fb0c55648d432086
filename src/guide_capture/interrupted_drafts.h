#pragma once

#include <filesystem>

namespace tovrenic::guide_capture {

// Marks every draft in the folder that a previous run left "capturing" as "done". Drafts that
// cannot be read or written are left as they are, with a line on standard error.
void close_interrupted_drafts(const std::filesystem::path& sops);

}
