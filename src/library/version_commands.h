#pragma once

#include "core/json.h"
#include "library/library.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::library {

// One item of create_versions; the page makes the id.
struct NewVersion {
    std::string id;
    std::string name;
    std::string kind;
    std::optional<Document> source;
    // Read as given (null included); refused later unless it is an object.
    Document edit_state;
    std::vector<Document> zoom_effects;
    std::optional<std::string> title;
    std::optional<Document> caption_style;
    std::optional<Document> export_settings;
};

// Reads an item the way command arguments are read: a missing required member or one of the wrong
// type throws the JSON library's error, which the command layer reports as an argument error.
template<typename BasicJson> void from_json(const BasicJson& json, NewVersion& item)
{
    auto optional_document = [&](const char* key) -> std::optional<Document> {
        auto found = json.find(key);
        if (found == json.end() || found->is_null())
            return std::nullopt;
        return Document(*found);
    };
    item.id = json.at("id").template get<std::string>();
    item.name = json.at("name").template get<std::string>();
    item.kind = json.at("kind").template get<std::string>();
    item.source = optional_document("source");
    item.edit_state = Document(json.at("editState"));
    item.zoom_effects.clear();
    if (json.contains("zoomEffects")) {
        for (auto& effect : json.at("zoomEffects").template get<std::vector<BasicJson>>())
            item.zoom_effects.push_back(Document(effect));
    }
    item.title.reset();
    if (auto title = json.find("title"); title != json.end() && !title->is_null())
        item.title = title->template get<std::string>();
    item.caption_style = optional_document("captionStyle");
    item.export_settings = optional_document("exportSettings");
}

// Appends the items as new versions of a ready project, all or none.
core::Json create_versions(Library& library, std::string_view id, const std::vector<NewVersion>& versions);

// Changes a version's name, title, caption style, export settings or order; for "main" its name and
// export settings. Other members of the patch are ignored.
core::Json update_version(Library& library, std::string_view id, std::string_view version_id, const Document& patch);

// "main" makes Main the default again; any other id must name a version.
core::Json set_default_version(Library& library, std::string_view id, std::string_view version_id);

// Removes the version from the record, then its folder under versions/.
core::Json delete_version(Library& library, std::string_view id, std::string_view version_id);

}
