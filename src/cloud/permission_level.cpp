/*
 * Gives each access level its JSON text and appends it as one member to an object that is built up
 * in a shared writer.
 */
#include "cloud/permission_level.h"

#include "core/json.h"

namespace tovrenic::cloud {

std::string_view access_level_name(AccessLevel level)
{
    switch (level) {
    case AccessLevel::None:
        return "none";
    case AccessLevel::Read:
        return "read";
    case AccessLevel::Edit:
        return "edit";
    }
    // Reached only by a number cast to the enum that matches no level.
    return "none";
}

void write_permission_level_entry(JsonObjectWriter& writer, std::string_view key, AccessLevel level)
{
    if (writer.has_member)
        writer.out += ',';
    writer.has_member = true;
    writer.out += core::to_compact_json(core::Json(key));
    writer.out += ':';
    writer.out += '"';
    writer.out += access_level_name(level);
    writer.out += '"';
}

}
