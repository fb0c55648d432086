/*
 * Small helpers through which library code parses, searches and serialises its JSON documents.
 */
#include "library/documents.h"

#include "core/strict_json.h"

namespace tovrenic::library {

std::string compact_document_text(const Document& document)
{
    // -1 turns indentation off; the default error handler would throw on invalid UTF-8.
    return document.dump(-1, ' ', false, Document::error_handler_t::replace);
}

const Document* find_member(const Document& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<Document> read_document(std::string_view text)
{
    return core::parse_json_document(text);
}

}
