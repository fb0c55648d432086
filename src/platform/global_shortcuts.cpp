#include "platform/global_shortcuts.h"

#include "platform/linux/portal_global_shortcuts.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_global_shortcuts.h"

#include <algorithm>
#include <vector>

namespace tovrenic::platform {

namespace {

std::vector<std::string> make_key_names()
{
    std::vector<std::string> names;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        names.push_back(std::string("Key") + letter);
    for (char digit = '0'; digit <= '9'; ++digit)
        names.push_back(std::string("Digit") + digit);
    for (int number = 1; number <= 24; ++number)
        names.push_back("F" + std::to_string(number));
    for (char digit = '0'; digit <= '9'; ++digit)
        names.push_back(std::string("Numpad") + digit);
    for (const char* name : { "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal",
             "NumpadEnter", "Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
             "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Minus", "Equal", "BracketLeft",
             "BracketRight", "Backslash", "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash",
             "IntlBackslash", "PrintScreen", "ScrollLock", "Pause", "ContextMenu", "AudioVolumeUp", "AudioVolumeDown",
             "AudioVolumeMute", "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious" })
        names.push_back(name);
    return names;
}

const std::vector<std::string>& key_names()
{
    static const std::vector<std::string> names = make_key_names();
    return names;
}

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return result;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::optional<uint8_t> modifier_for_word(const std::string& word)
{
    if (word == "ctrl" || word == "control" || word == "cmdorctrl")
        return kModifierCtrl;
    if (word == "alt" || word == "option")
        return kModifierAlt;
    if (word == "shift")
        return kModifierShift;
    if (word == "super")
        return kModifierSuper;
    return std::nullopt;
}

std::optional<size_t> key_index(const std::string& word)
{
    const auto& names = key_names();
    for (size_t index = 0; index < names.size(); ++index) {
        if (lowered(names[index]) == word)
            return index;
    }
    return std::nullopt;
}

}

std::optional<Accelerator> parse_accelerator_text(std::string_view text)
{
    Accelerator accelerator;
    std::optional<size_t> key;
    size_t start = 0;
    while (true) {
        size_t plus = text.find('+', start);
        auto part = trimmed(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (part.empty() || key)
            return std::nullopt;
        auto word = lowered(part);
        if (auto modifier = modifier_for_word(word))
            accelerator.modifiers |= *modifier;
        else if (!(key = key_index(word)))
            return std::nullopt;
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    if (!key)
        return std::nullopt;
    accelerator.key = key_names()[*key];
    accelerator.id = (static_cast<uint32_t>(accelerator.modifiers) << 16) | static_cast<uint32_t>(*key + 1);
    return accelerator;
}

bool shortcuts_through_portal()
{
    return !sim_platform() && wayland_session() && portal_offers_global_shortcuts();
}

std::unique_ptr<GlobalShortcuts> make_global_shortcuts(GlobalShortcuts::Handler handler)
{
    if (sim_platform())
        return std::make_unique<SimGlobalShortcuts>(std::move(handler));
    // Xwayland hands an X11 program only the keys typed into X11 windows; the portal's shortcuts
    // act whichever window has the keyboard.
    if (shortcuts_through_portal())
        return std::make_unique<PortalGlobalShortcuts>(std::move(handler));
    return std::make_unique<X11GlobalShortcuts>(std::move(handler));
}

}
