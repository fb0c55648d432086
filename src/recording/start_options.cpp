/*
 * Reads the start options from a JSON object, one member at a time through small typed readers. An
 * absent member gets its default, and the first member of a wrong type throws, so no half-read
 * options come back. The optional readers take null as absent; the plain boolean reader refuses
 * it.
 */
#include "recording/start_options.h"

#include "core/app_error.h"

namespace tovrenic::recording {

namespace {

core::AppError type_error(const char* name, const char* expected)
{
    return core::AppError(std::string("invalid type for field `") + name + "`: expected " + expected);
}

// Null means the member is absent; a JSON null still gives a pointer, which lets each reader
// decide what null means. The pointer refers into `json` and is good only while that lives.
const core::Json* member(const core::Json& json, const char* name)
{
    auto found = json.find(name);
    return found == json.end() ? nullptr : &*found;
}

bool boolean(const core::Json& json, const char* name, bool absent)
{
    auto* value = member(json, name);
    if (!value)
        return absent;
    if (!value->is_boolean())
        throw type_error(name, "a boolean");
    return value->get<bool>();
}

std::optional<bool> optional_boolean(const core::Json& json, const char* name)
{
    auto* value = member(json, name);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_boolean())
        throw type_error(name, "a boolean");
    return value->get<bool>();
}

std::optional<std::string> optional_text(const core::Json& json, const char* name)
{
    auto* value = member(json, name);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw type_error(name, "a string");
    return value->get<std::string>();
}

std::optional<uint32_t> optional_u32(const core::Json& json, const char* name)
{
    auto* value = member(json, name);
    if (!value || value->is_null())
        return std::nullopt;
    // The range is checked on the 64-bit value before narrowing, as 4294967296 would otherwise
    // come out as 0. Negative and fractional numbers fail the unsigned test.
    if (!value->is_number_unsigned() || value->get<uint64_t>() > 4294967295u)
        throw type_error(name, "u32");
    return value->get<uint32_t>();
}

}

StartOptions start_options_from_json(const core::Json& json)
{
    if (!json.is_object())
        throw core::AppError("invalid type: expected the start options as an object");
    StartOptions options;
    options.display_id = optional_u32(json, "displayId");
    // A null source counts as none, which leaves the choice to displayId.
    if (auto* source = member(json, "source"); source && !source->is_null())
        options.source = platform::capture_source_from_json(*source);
    options.system_audio = boolean(json, "systemAudio", false);
    options.microphone = boolean(json, "microphone", true);
    options.microphone_device_id = optional_text(json, "microphoneDeviceId");
    options.camera = boolean(json, "camera", false);
    options.title = optional_text(json, "title");
    options.click_highlights = optional_boolean(json, "clickHighlights");
    options.quick = boolean(json, "quick", false);
    return options;
}

}
