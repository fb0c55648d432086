/*
 * Upgrades edit states of older shapes to the current one, where content lives in a list of
 * tracks. normalize_edit_state hands its value to migrate_edit_state, which declines a current or
 * non-object value; otherwise it copies the object, erases the members the new shape replaces and
 * rebuilds them from the untouched original. No state is kept between calls.
 */
#include "library/edit_state.h"

#include "library/documents.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tovrenic::library {

namespace {

constexpr uint64_t kCurrentEditStateVersion = 3;

constexpr std::array<std::string_view, 5> kVideoTrackIds = { "video", "screen", "cuts", "zoom", "layout" };
constexpr std::array<std::string_view, 8> kObjectKinds
    = { "rectangle", "ellipse", "arrow", "callout", "image", "gif", "video", "sticker" };
// Erased from the copy before the rebuild. A member missing from this list passes through the
// upgrade as it is, so one whose content moves into a track must be named here.
constexpr std::array<std::string_view, 6> kReplacedMembers
    = { "version", "textOverlays", "objects", "interactions", "timeline", "tracks" };

// Every object element of an array member, with `kind` set when one is given.
Document items_of(const Document* source, const char* kind)
{
    auto items = Document::array();
    if (!source || !source->is_array())
        return items;
    for (auto& element : *source) {
        if (!element.is_object())
            continue;
        // Copied because the source is const and may be needed again. A given `kind` overwrites
        // any stored one. From [{...}, null, 7] one item remains.
        auto item = element;
        if (kind)
            item["kind"] = kind;
        items.push_back(std::move(item));
    }
    return items;
}

bool is_object_kind(const Document& item)
{
    auto kind = find_member(item, "kind");
    if (!kind || !kind->is_string())
        return false;
    auto& text = kind->get_ref<const std::string&>();
    return std::find(kObjectKinds.begin(), kObjectKinds.end(), text) != kObjectKinds.end();
}

// Only a boolean false switches off: a missing flag, null, 0 or "false" all count as enabled.
bool enabled_unless_false(const Document* flag)
{
    return !(flag && flag->is_boolean() && !flag->get<bool>());
}

Document overlay_track(const char* id, const char* name, Document items)
{
    return Document {
        { "type", "overlay" },
        { "id", id },
        { "name", name },
        { "hidden", false },
        { "locked", false },
        { "items", std::move(items) },
    };
}

}

bool is_current_edit_state(const Document& value)
{
    auto version = find_member(value, "version");
    auto tracks = find_member(value, "tracks");
    return version && version->is_number_unsigned() && version->get<uint64_t>() == kCurrentEditStateVersion && tracks
        && tracks->is_array();
}

std::optional<Document> migrate_edit_state(const Document& value)
{
    if (!value.is_object() || is_current_edit_state(value))
        return std::nullopt;

    auto result = value;
    for (auto key : kReplacedMembers)
        result.erase(std::string(key));

    // Static, so that the reference below can bind to it. Missing or malformed interactions then
    // read as both flags true and no clicks or keys.
    static const Document kNoInteractions = Document::object();
    auto found = find_member(value, "interactions");
    const Document& interactions = found && found->is_object() ? *found : kNoInteractions;

    auto object_items = Document::array();
    // Objects keep their own kind, so one with a missing or unlisted kind is dropped here.
    for (auto& item : items_of(find_member(value, "objects"), nullptr)) {
        if (is_object_kind(item))
            object_items.push_back(item);
    }

    Document new_interactions = {
        { "clicksEnabled", enabled_unless_false(find_member(interactions, "clicksEnabled")) },
        { "keysEnabled", enabled_unless_false(find_member(interactions, "keysEnabled")) },
    };
    if (auto key_style = find_member(interactions, "keyStyle"); key_style && key_style->is_object())
        new_interactions["keyStyle"] = *key_style;

    // The order is fixed: five video tracks with only type and id, then four overlay tracks,
    // present even when empty.
    auto tracks = Document::array();
    for (auto id : kVideoTrackIds)
        tracks.push_back(Document { { "type", "video" }, { "id", id } });
    tracks.push_back(overlay_track("text", "Text", items_of(find_member(value, "textOverlays"), "text")));
    tracks.push_back(overlay_track("objects", "Objects", std::move(object_items)));
    tracks.push_back(overlay_track("clicks", "Clicks", items_of(find_member(interactions, "clicks"), "click")));
    tracks.push_back(overlay_track("keys", "Keys", items_of(find_member(interactions, "keys"), "key")));

    // Stored as unsigned because the constant is uint64_t. is_current_edit_state rejects a signed
    // 3, and a second upgrade would erase the tracks and rebuild them empty.
    result["version"] = kCurrentEditStateVersion;
    result["interactions"] = std::move(new_interactions);
    result["tracks"] = std::move(tracks);
    return result;
}

Document normalize_edit_state(Document value)
{
    if (auto migrated = migrate_edit_state(value))
        return std::move(*migrated);
    return value;
}

}
