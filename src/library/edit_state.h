#pragma once

#include "library/project.h"

#include <optional>

namespace tovrenic::library {

// The shape edit states are stored in: `version` the unsigned integer 3 and `tracks` an array.
bool is_current_edit_state(const Document& value);

// The current-shape form of an object in an older shape; nothing for a current edit state or a
// value that is not an object. Members the upgrade does not know pass through unchanged.
std::optional<Document> migrate_edit_state(const Document& value);

// What is to be stored: the upgraded object when there is one, else the value as given.
Document normalize_edit_state(Document value);

}
