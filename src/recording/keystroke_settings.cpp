/*
 * Reads, checks, writes and holds the keystroke settings. Text from the file and values from the
 * page go through the same strict node reader, which starts from the defaults and overwrites the
 * members it finds. Its JsonReadError becomes an AppError at the two public read functions. Saving
 * writes the file first and then replaces the shared copy in KeystrokeSettingsState, whose mutex
 * guards the settings.
 */
#include "recording/keystroke_settings.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"

#include <array>

namespace tovrenic::recording {

namespace {

using core::JsonNode;

// The position of a name in these four tables is the numeric value of its enumerator, for reading
// and writing alike: "shortcuts" at index 1 is CaptureMode::Shortcuts. Reordering a table or its
// enum alone would change the meaning of saved files.
constexpr std::array<std::string_view, 3> kCaptureNames = { "off", "shortcuts", "all" };
constexpr std::array<std::string_view, 2> kThemeNames = { "dark", "light" };
constexpr std::array<std::string_view, 3> kSizeNames = { "small", "medium", "large" };
constexpr std::array<std::string_view, 4> kPositionNames = { "bottom", "bottomLeft", "bottomRight", "top" };

// Matches the whole name, case included, and casts its index to the enum. An unknown name is
// refused with the full list, as in "unknown variant `x`, expected one of `dark`, `light`". Both
// errors carry the end of the node as their position.
template<typename Enum, size_t N> Enum read_variant(const JsonNode& node, const std::array<std::string_view, N>& names)
{
    if (node.kind != JsonNode::Kind::String)
        throw core::JsonReadError("invalid type: expected a string", node.end);
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == node.text)
            return static_cast<Enum>(i);
    }
    std::string expected;
    for (size_t i = 0; i < N; ++i)
        expected += std::string(i ? ", `" : "`") + std::string(names[i]) + "`";
    throw core::JsonReadError("unknown variant `" + node.text + "`, expected one of " + expected, node.end);
}

// `field` is the index in the name array passed along, so the branches must keep the order of that
// array. A member that is absent leaves the default of KeyStyle in place.
KeyStyle read_key_style(const JsonNode& node)
{
    KeyStyle style;
    core::read_known_members(
        node, std::array { "theme", "size", "position" }, [&](size_t field, const JsonNode& value) {
            if (field == 0)
                style.theme = read_variant<KeyTheme>(value, kThemeNames);
            else if (field == 1)
                style.size = read_variant<KeySize>(value, kSizeNames);
            else
                style.position = read_variant<KeyPosition>(value, kPositionNames);
        });
    return style;
}

// The branches follow the order of the two names here as well. An error inside "style" passes
// through unchanged, with the position of the nested value.
KeystrokeSettings read_settings_node(const JsonNode& node)
{
    KeystrokeSettings settings;
    core::read_known_members(node, std::array { "capture", "style" }, [&](size_t field, const JsonNode& value) {
        if (field == 0)
            settings.capture = read_variant<CaptureMode>(value, kCaptureNames);
        else
            settings.style = read_key_style(value);
    });
    return settings;
}

// The index is not checked, so the enum must hold one of its declared values.
template<size_t N> std::string name_of(const std::array<std::string_view, N>& names, uint8_t index)
{
    return std::string(names[index]);
}

}

core::Json write_capture_mode(CaptureMode mode)
{
    return name_of(kCaptureNames, uint8_t(mode));
}

core::Json write_key_style(const KeyStyle& style)
{
    core::Json json = core::Json::object();
    json["theme"] = name_of(kThemeNames, uint8_t(style.theme));
    json["size"] = name_of(kSizeNames, uint8_t(style.size));
    json["position"] = name_of(kPositionNames, uint8_t(style.position));
    return json;
}

core::Json to_json(const KeystrokeSettings& settings)
{
    core::Json json = core::Json::object();
    json["capture"] = write_capture_mode(settings.capture);
    json["style"] = write_key_style(settings.style);
    return json;
}

// The text is needed again in the handler, because describe_json_error works out the place of the
// fault from it.
KeystrokeSettings read_keystroke_settings(std::string_view text)
{
    try {
        return read_settings_node(core::read_json_node(text));
    } catch (const core::JsonReadError& error) {
        throw core::AppError(core::describe_json_error(text, error));
    }
}

KeystrokeSettings keystroke_settings_from_json(const core::Json& json)
{
    // The page sent a value, not this text: a position in it would tell the user nothing.
    try {
        // The value is turned back into text so that the reader used for the file applies its
        // rules here too.
        return read_settings_node(core::read_json_node(core::to_compact_json(json)));
    } catch (const core::JsonReadError& error) {
        throw core::AppError(error.what());
    }
}

std::string keystroke_settings_file_text(const KeystrokeSettings& settings)
{
    return core::to_pretty_json(to_json(settings));
}

// Returns a copy, so callers go on working with it after the lock is released.
KeystrokeSettings KeystrokeSettingsState::current() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void KeystrokeSettingsState::replace(const KeystrokeSettings& settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
}

// Never fails over bad contents: an AppError from the reader is swallowed and the defaults are
// used. The file itself is left as it is until the next save.
std::shared_ptr<KeystrokeSettingsState> load_keystroke_settings(const std::filesystem::path& folder)
{
    auto path = folder / kKeystrokeSettingsFileName;
    KeystrokeSettings settings;
    if (auto text = core::read_whole_file(path)) {
        try {
            settings = read_keystroke_settings(*text);
        } catch (const core::AppError&) {
            settings = {};
        }
    }
    return std::make_shared<KeystrokeSettingsState>(path, settings);
}

core::Json keystroke_settings_reply(const KeystrokeSettings& settings)
{
    core::Json json = core::Json::object();
    json["settings"] = to_json(settings);
    // The desktop asks no permission to observe the keyboard.
    json["permission"] = true;
    return json;
}

core::Json keystroke_settings(const KeystrokeSettingsState& state)
{
    return keystroke_settings_reply(state.current());
}

// Creates the folder if the path names one, writes the file, then replaces the settings in force.
// Each failing step throws before the replacement, so the state never runs ahead of the file. The
// reply is read back from the state.
core::Json save_keystroke_settings(KeystrokeSettingsState& state, const KeystrokeSettings& settings)
{
    if (state.path().has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(state.path().parent_path(), error);
        if (error)
            throw core::AppError::file(core::os_error_text(error));
    }
    core::write_file_atomic(state.path(), keystroke_settings_file_text(settings));
    state.replace(settings);
    return keystroke_settings(state);
}

}
