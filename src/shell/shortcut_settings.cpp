/*
 * Holds the table of shortcut actions and converts shortcut settings between file text, JSON and
 * checked accelerators. Reading passes the file through a strict parse, lays its members over the
 * defaults and then clears clashes; writing goes back through shortcut_settings_to_json. Two
 * orders are in play: kActions follows the enum's values, kFileOrder the members of the file.
 * Accelerator text stays in the settings as received and is interpreted only when used, by
 * validate_accelerator for hot keys and by parse_accelerator for the macOS codes.
 */
#include "shell/shortcut_settings.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace tovrenic::shell {

namespace {

using platform::Accelerator;

// The rows must stand in the order of the ShortcutAction values, because shortcut_action_info uses
// the value as the index. A new action needs its row here, an entry in kFileOrder and a higher
// kShortcutActionCount.
constexpr std::array<ShortcutActionInfo, kShortcutActionCount> kActions = { {
    { "toggle-recorder", "toggleRecorder", "Cmd+Shift+Digit2", "Open Tovrenic" },
    { "capture-area", "captureArea", "Alt+Cmd+Shift+Digit4", "Capture area" },
    { "capture-previous-area", "capturePreviousArea", "Alt+Cmd+Shift+Digit0", "Capture previous area" },
    { "capture-screen", "captureScreen", "Alt+Cmd+Shift+Digit3", "Capture screen" },
    { "capture-window", "captureWindow", "Alt+Cmd+Shift+Digit9", "Capture window" },
    { "record", "record", "Alt+Cmd+Shift+Digit5", "Record screen" },
    { "scroll-capture", "scrollCapture", "Alt+Cmd+Shift+Digit6", "Scrolling capture" },
    { "self-timer", "selfTimer", std::nullopt, "Self-timer" },
    { "capture-text", "captureText", "Alt+Cmd+Shift+Digit7", "Capture text" },
    { "capture-sop", "captureSop", "Alt+Cmd+Shift+Digit8", "Capture SOP" },
} };

// The accelerator members in the order the file holds them, between `enabled` and `captureImmediately`.
constexpr std::array<ShortcutAction, kShortcutActionCount> kFileOrder = {
    ShortcutAction::ToggleRecorder,
    ShortcutAction::CaptureArea,
    ShortcutAction::CaptureScreen,
    ShortcutAction::Record,
    ShortcutAction::ScrollCapture,
    ShortcutAction::CaptureText,
    ShortcutAction::CaptureSop,
    ShortcutAction::CapturePreviousArea,
    ShortcutAction::CaptureWindow,
    ShortcutAction::SelfTimer,
};

constexpr std::string_view kEnabledKey = "enabled";
constexpr std::string_view kCaptureImmediatelyKey = "captureImmediately";
// The ten accelerators plus `enabled` and `captureImmediately`, so twelve; the last member has
// index 11.
constexpr size_t kMemberCount = kShortcutActionCount + 2;

constexpr std::string_view kBlank = " \t\n\r\f\v";

// The result is a view into `text`, so it lives no longer than the caller's string. For " a b "
// the first kept index is 1 and the last is 3, which gives a length of 3 and "a b".
std::string_view trimmed(std::string_view text)
{
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::string lowered(std::string_view text)
{
    std::string result(text);
    // Only A to Z change, whatever the locale, so key words compare the same on every system.
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return result;
}

// Cuts at each '+' and trims the pieces, which are views into `text`. Empty pieces are kept:
// "Cmd++A" gives "Cmd", "" and "A", and an empty text gives one empty part, so the result is never
// empty.
std::vector<std::string_view> split_parts(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            parts.push_back(trimmed(text.substr(start)));
            return parts;
        }
        parts.push_back(trimmed(text.substr(start, plus - start)));
        start = plus + 1;
    }
}

// A member's value: true when it was read, false when it has the wrong type.
bool read_boolean(const core::Json& value, bool& target)
{
    if (!value.is_boolean())
        return false;
    target = value.get<bool>();
    return true;
}

bool read_accelerator(const core::Json& value, std::optional<std::string>& target)
{
    // Null is a valid value that removes the default shortcut, unlike a missing member, which
    // leaves the default in place.
    if (value.is_null()) {
        target.reset();
        return true;
    }
    if (!value.is_string())
        return false;
    target = value.get<std::string>();
    return true;
}

// Member `index` in file order: 0 is `enabled`, then the accelerators, then `captureImmediately`.
bool read_member(size_t index, const core::Json& value, ShortcutSettings& settings)
{
    if (index == 0)
        return read_boolean(value, settings.enabled);
    if (index == kMemberCount - 1)
        return read_boolean(value, settings.capture_immediately);
    // Accelerators start at index 1, after `enabled`, hence the step back by one: index 4 is
    // kFileOrder[3], Record.
    return read_accelerator(value, settings.accelerator(kFileOrder[index - 1]));
}

// The inverse of the numbering read_member uses: "captureScreen" is third in kFileOrder, at
// position 2, and gives 3. An unknown key gives nothing, which the object reader passes over.
std::optional<size_t> member_index(std::string_view key)
{
    if (key == kEnabledKey)
        return 0;
    if (key == kCaptureImmediatelyKey)
        return kMemberCount - 1;
    for (size_t index = 0; index < kFileOrder.size(); ++index) {
        if (shortcut_action_info(kFileOrder[index]).setting_key == key)
            return index + 1;
    }
    return std::nullopt;
}

// A settings file that names a member twice is invalid.
std::optional<core::Json> parse_without_duplicate_members(std::string_view text)
{
    return core::parse_json_value(
        text, core::JsonReadOptions { .duplicates = core::DuplicateKeys::Refuse, .allow_byte_order_mark = true });
}

// Key names are case-sensitive here, unlike modifier words. "KeyC" reads kLetters[2], which is 8,
// and "Digit2" reads kDigits[2], which is 19.
std::optional<uint16_t> mac_key_code(std::string_view key)
{
    // Letters A to Z and digits 0 to 9 in their macOS virtual key codes.
    static constexpr uint16_t kLetters[26]
        = { 0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6 };
    static constexpr uint16_t kDigits[10] = { 29, 18, 19, 20, 21, 23, 22, 26, 28, 25 };
    static constexpr uint16_t kFunctionKeys[15]
        = { 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113 };
    static const std::map<std::string_view, uint16_t> kNamed = {
        { "Tab", 48 },
        { "Space", 49 },
        { "Enter", 36 },
        { "Minus", 27 },
        { "Equal", 24 },
        { "Quote", 39 },
        { "Comma", 43 },
        { "Slash", 44 },
        { "Escape", 53 },
        { "Period", 47 },
        { "Backspace", 51 },
        { "Semicolon", 41 },
        { "Backslash", 42 },
        { "Backquote", 50 },
        { "BracketLeft", 33 },
        { "BracketRight", 30 },
    };
    if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z')
        return kLetters[key[3] - 'A'];
    if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9')
        return kDigits[key[5] - '0'];
    // The first digit must be 1 to 9, so "F05" is not a key name. With at most two characters,
    // both checked to be digits, std::stoi can neither throw nor overflow.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
        auto digits = key.substr(1);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            int number = std::stoi(std::string(digits));
            // "F12" takes entry 11 of the table, 111; F16 and above have no entry and give
            // nothing.
            if (number >= 1 && number <= 15)
                return kFunctionKeys[number - 1];
        }
        return std::nullopt;
    }
    auto found = kNamed.find(key);
    if (found == kNamed.end())
        return std::nullopt;
    return found->second;
}

// Expects a word already in lower case. Several spellings share one flag, so "cmd", "meta" and
// "cmdorctrl" all set kChordCommand.
std::optional<uint64_t> mac_modifier_flag(const std::string& word)
{
    if (word == "cmd" || word == "command" || word == "meta" || word == "super" || word == "cmdorctrl"
        || word == "commandorcontrol")
        return kChordCommand;
    if (word == "alt" || word == "option")
        return kChordOption;
    if (word == "ctrl" || word == "control")
        return kChordControl;
    if (word == "shift")
        return kChordShift;
    return std::nullopt;
}

}

const ShortcutActionInfo& shortcut_action_info(ShortcutAction action)
{
    return kActions[static_cast<size_t>(action)];
}

std::optional<ShortcutAction> shortcut_action_named(std::string_view name)
{
    for (auto action : all_shortcut_actions()) {
        if (shortcut_action_info(action).name == name)
            return action;
    }
    return std::nullopt;
}

const std::array<ShortcutAction, kShortcutActionCount>& all_shortcut_actions()
{
    // Built once, on the first call, by casting each index to its action, so it relies on the enum
    // values running from 0 without gaps.
    static const auto actions = [] {
        std::array<ShortcutAction, kShortcutActionCount> result {};
        for (size_t index = 0; index < result.size(); ++index)
            result[index] = static_cast<ShortcutAction>(index);
        return result;
    }();
    return actions;
}

// An action without a default accelerator, such as SelfTimer, stays null.
ShortcutSettings default_shortcut_settings()
{
    ShortcutSettings settings;
    for (auto action : all_shortcut_actions()) {
        if (auto accelerator = shortcut_action_info(action).default_accelerator)
            settings.accelerator(action) = std::string(*accelerator);
    }
    return settings;
}

core::Json shortcut_settings_to_json(const ShortcutSettings& settings)
{
    core::Json json = core::Json::object();
    json[std::string(kEnabledKey)] = settings.enabled;
    // Each action without a shortcut is written as null rather than left out; otherwise the next
    // read would give it its default back.
    for (auto action : kFileOrder) {
        const auto& accelerator = settings.accelerator(action);
        json[std::string(shortcut_action_info(action).setting_key)]
            = accelerator ? core::Json(*accelerator) : core::Json(nullptr);
    }
    json[std::string(kCaptureImmediatelyKey)] = settings.capture_immediately;
    return json;
}

std::optional<ShortcutSettings> shortcut_settings_from_json(const core::Json& value)
{
    // Reading starts from the defaults and overwrites what the value holds, which is how missing
    // members get their default.
    auto settings = default_shortcut_settings();
    if (value.is_array()) {
        if (value.size() > kMemberCount)
            return std::nullopt;
        // A shorter array leaves the rest at their defaults: [true, null] enables shortcuts,
        // clears the one for ToggleRecorder and changes nothing else.
        for (size_t index = 0; index < value.size(); ++index) {
            if (!read_member(index, value[index], settings))
                return std::nullopt;
        }
        return settings;
    }
    if (!value.is_object())
        return std::nullopt;
    for (const auto& [key, member] : value.items()) {
        auto index = member_index(key);
        // One known member of the wrong type rejects the whole record, so a caller never gets
        // half-read settings.
        if (index && !read_member(*index, member, settings))
            return std::nullopt;
    }
    return settings;
}

std::optional<ShortcutSettings> shortcut_settings_from_text(std::string_view text)
{
    auto value = parse_without_duplicate_members(text);
    if (!value)
        return std::nullopt;
    return shortcut_settings_from_json(*value);
}

std::optional<std::string> shortcut_for_action(const ShortcutSettings& settings, ShortcutAction action)
{
    const auto& accelerator = settings.accelerator(action);
    if (!accelerator)
        return std::nullopt;
    auto text = trimmed(*accelerator);
    // A blank text counts as no shortcut, just like null, so it is neither checked nor registered.
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

// Brings the stored spelling into the form the platform parser is given: "cmd + Shift+Digit2"
// becomes "CmdOrCtrl+Shift+Digit2". Words other than the listed ones keep their case.
std::string menu_accelerator_text(std::string_view text)
{
    std::string result;
    bool first = true;
    for (auto part : split_parts(text)) {
        // The flag is needed because the result can still be empty after the first part: "+KeyA"
        // must keep its leading '+'.
        if (!first)
            result += '+';
        first = false;
        auto word = lowered(part);
        if (word == "cmd" || word == "command")
            result += "CmdOrCtrl";
        else if (word == "win" || word == "meta" || word == "super")
            result += "Super";
        else
            result += part;
    }
    return result;
}

std::variant<Accelerator, std::string> validate_accelerator(std::string_view text)
{
    auto accelerator = platform::parse_accelerator_text(menu_accelerator_text(text));
    // The message quotes the text as the user gave it, not the rewritten form that was parsed.
    if (!accelerator)
        return std::string(text) + " is not a shortcut Tovrenic can use";
    // A key without modifiers passes only when its name starts with F, which lets function keys
    // stand alone.
    if (accelerator->modifiers == 0 && !accelerator->key.starts_with("F"))
        return std::string("A shortcut needs Ctrl, Alt, Shift or the Windows key (or a function key)");
    return *accelerator;
}

// Clashes are found by id rather than by text, so "Command+KeyA" and "Cmd+KeyA" count as the same
// shortcut. The check also runs over settings whose `enabled` is false.
void check_shortcut_settings(const ShortcutSettings& settings)
{
    std::map<uint32_t, ShortcutAction> taken;
    for (auto action : all_shortcut_actions()) {
        auto text = shortcut_for_action(settings, action);
        if (!text)
            continue;
        auto checked = validate_accelerator(*text);
        if (auto* message = std::get_if<std::string>(&checked))
            throw core::AppError(*message);
        auto id = std::get<Accelerator>(checked).id;
        // The earlier action is named first: equal shortcuts for CaptureArea and Record give
        // "Capture area and Record screen use the same shortcut".
        if (auto found = taken.find(id); found != taken.end()) {
            throw core::AppError(std::string(shortcut_action_info(found->second).label) + " and "
                + std::string(shortcut_action_info(action).label) + " use the same shortcut");
        }
        taken.emplace(id, action);
    }
}

// A clash can come from the defaults alone: if a file gives captureArea "Alt+Cmd+Shift+Digit9" and
// lacks captureWindow, the default for captureWindow is the same chord and is cleared, so the
// user's own choice wins.
ShortcutSettings clear_clashing_later_shortcuts(ShortcutSettings settings)
{
    // Null, blank and invalid accelerators have no id and so take no part in clashes; an invalid
    // one stays in the settings.
    auto valid_id = [&](ShortcutAction action) -> std::optional<uint32_t> {
        auto text = shortcut_for_action(settings, action);
        if (!text)
            return std::nullopt;
        auto checked = validate_accelerator(*text);
        if (auto* accelerator = std::get_if<Accelerator>(&checked))
            return accelerator->id;
        return std::nullopt;
    };
    constexpr ShortcutAction kLater[] = {
        ShortcutAction::CapturePreviousArea,
        ShortcutAction::CaptureWindow,
        ShortcutAction::SelfTimer,
    };
    for (auto later : kLater) {
        auto id = valid_id(later);
        if (!id)
            continue;
        for (auto other : all_shortcut_actions()) {
            if (std::find(std::begin(kLater), std::end(kLater), other) != std::end(kLater))
                continue;
            // `id` holds a value here, so an action without a valid shortcut can never match it.
            if (valid_id(other) == id) {
                settings.accelerator(later).reset();
                break;
            }
        }
    }
    return settings;
}

ShortcutSettings read_shortcut_settings(const std::filesystem::path& settings_folder)
{
    auto text = core::read_whole_file(settings_folder / kShortcutsFileName);
    // An unreadable file and an invalid one end the same way, with nothing here and the defaults
    // below.
    auto settings = text ? shortcut_settings_from_text(*text) : std::nullopt;
    return clear_clashing_later_shortcuts(settings.value_or(default_shortcut_settings()));
}

void write_shortcut_settings(const std::filesystem::path& settings_folder, const ShortcutSettings& settings)
{
    std::error_code error;
    // A folder that already exists is not an error, so this can run before each write.
    std::filesystem::create_directories(settings_folder, error);
    if (error)
        throw core::AppError::file("could not create " + settings_folder.string() + ": " + error.message());
    core::write_file_atomic(
        settings_folder / kShortcutsFileName, core::to_pretty_json(shortcut_settings_to_json(settings)));
}

// Builds the chord from the stored text, without menu_accelerator_text, so "Cmd" is the Command
// flag here. "Cmd+Shift+Digit2" gives key code 19 and flags 0x100000 | 0x20000 = 0x120000.
std::optional<ShortcutKeyChord> parse_accelerator(const ShortcutSettings& settings, ShortcutAction action)
{
    auto text = shortcut_for_action(settings, action);
    if (!text)
        return std::nullopt;
    std::optional<uint16_t> key;
    uint64_t flags = 0;
    for (auto part : split_parts(*text)) {
        // The modifier is looked up in lower case and the key as written. A part that is neither
        // is passed over, and with several keys the last one counts.
        if (auto flag = mac_modifier_flag(lowered(part)))
            flags |= *flag;
        else if (auto code = mac_key_code(part))
            key = code;
    }
    // Modifiers alone make no chord.
    if (!key)
        return std::nullopt;
    return ShortcutKeyChord { *key, flags };
}

}
