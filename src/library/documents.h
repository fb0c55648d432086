#pragma once

#include "library/project.h"

#include <string>
#include <string_view>

namespace tovrenic::library {

// The compact JSON text by which stored documents are measured; a string that is not valid UTF-8
// has its bad bytes replaced.
std::string compact_document_text(const Document& document);

// The object's member of that name, or null when it has none or is no object.
const Document* find_member(const Document& object, std::string_view key);

// Reads a document the way library files are read: objects sorted, a repeated key keeping its
// later value, at most 127 levels deep. Nothing when the text is not one such JSON value.
std::optional<Document> read_document(std::string_view text);

}
