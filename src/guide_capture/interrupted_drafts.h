#pragma once

#include <filesystem>

namespace tovrenic::guide_capture {

// Settles the drafts a previous run left unfinished, once at start-up: the temporary files of
// writes a kill cut short go from every draft folder and its "assets" and "exports", and every
// draft left "capturing" is marked "done". Drafts that cannot be read or written are left as they
// are, with a line on standard error.
void close_interrupted_drafts(const std::filesystem::path& sops);

}
