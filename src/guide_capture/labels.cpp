/*
 * Turns the accessibility chain under a press into the target of a step: which control was meant,
 * what to call it, and its menu, toggle state, rectangle and secrecy. describe_step_target picks
 * the node, node_label tries that node's texts in an order set by its kind, and clean_label
 * shortens a text or rejects it. Lengths are counted in code points, so text is decoded from UTF-8
 * for the check and encoded again after a cut. The last two functions supply the page address and
 * the window context of a step.
 */
#include "guide_capture/labels.h"

#include "core/encoding.h"
#include "core/text.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <locale.h>
#include <vector>

namespace tovrenic::guide_capture {

namespace {

using platform::AxNode;

// Never fails on bad UTF-8: a byte that cannot lead a sequence, or a sequence cut off by the end
// of the text, gives one character with that byte's value. Continuation bytes are not checked.
std::u32string decode(std::string_view text)
{
    std::u32string result;
    for (size_t i = 0; i < text.size();) {
        auto lead = uint8_t(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (i + length > text.size())
            length = 1;
        // The shift keeps the payload bits of the lead byte. For three bytes 0x7F >> 3 is 0x0F, so
        // E2 80 A6 builds up as 0x2, 0x80 and then 0x2026.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (uint8_t(text[i + k]) & 0x3F);
        result.push_back(c);
        i += length;
    }
    return result;
}

std::string encode(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text)
        out += core::utf8_of(c);
    return out;
}

bool is_letter_or_digit(char32_t c)
{
    // Made once and kept for the whole run, so the answer does not depend on the program's global
    // locale. If it cannot be made, no character outside ASCII counts as a letter or digit.
    static locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return unicode && ::iswalnum_l(static_cast<wint_t>(c), unicode);
}

std::string collapse_white_space(std::string_view text)
{
    std::string joined;
    for (auto piece : core::split_at_white_space(text)) {
        if (!joined.empty())
            joined += ' ';
        joined += piece;
    }
    return joined;
}

std::string trimmed(std::string_view text) { return std::string(core::trim_white_space(text)); }

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool same_text(const std::optional<std::string>& text, std::string_view value) { return text && *text == value; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}

std::optional<std::string> clean_label(std::string_view text)
{
    std::string label = collapse_white_space(text);
    while (true) {
        if (ends_with(label, ":"))
            label.pop_back();
        else if (ends_with(label, "\xEF\xBC\x9A"))
            label.resize(label.size() - 3);
        else
            break;
    }
    label = trimmed(label);
    static constexpr std::pair<std::string_view, std::string_view> kQuotes[] = {
        { "\xE2\x80\x9C", "\xE2\x80\x9D" },
        { "\"", "\"" },
        { "\xE2\x80\x98", "\xE2\x80\x99" },
        { "'", "'" },
    };
    for (auto [open, close] : kQuotes) {
        std::string_view view(label);
        // The closing mark is looked for after the opening one, so a lone quote character is not
        // taken for a pair.
        if (view.starts_with(open) && ends_with(view.substr(open.size()), close)) {
            label = trimmed(view.substr(open.size(), view.size() - open.size() - close.size()));
            break;
        }
    }
    auto characters = decode(label);
    if (std::none_of(characters.begin(), characters.end(), is_letter_or_digit))
        return std::nullopt;
    if (characters.size() <= 64)
        return label;
    std::u32string shortened;
    size_t start = 0;
    // Whole words are added while the result stays within 62 characters. Words of 30, 30 and 10
    // characters give 30, then 61; the third would make 72, so the label ends after the second
    // word and the ellipsis makes it 62.
    while (start < characters.size()) {
        size_t end = characters.find(U' ', start);
        if (end == std::u32string::npos)
            end = characters.size();
        size_t added = (shortened.empty() ? 0 : 1) + (end - start);
        if (shortened.size() + added > 62)
            break;
        if (!shortened.empty())
            shortened += U' ';
        shortened.append(characters, start, end - start);
        start = end + 1;
    }
    // The first word alone is too long, so it is cut at 63 characters, which with the ellipsis
    // makes 64.
    if (shortened.empty())
        shortened = characters.substr(0, 63);
    return encode(shortened) + "\xE2\x80\xA6";
}

bool is_secure_node(const AxNode& node)
{
    return node.role == "AXSecureTextField" || same_text(node.subrole, "AXSecureTextField")
        || (node.role_description && equals_ignoring_ascii_case(*node.role_description, "secure text field"));
}

// The value is used only if the caller allows it and the node is no toggle, text input, adjustable
// control or secure field, since there it is what the user set or typed and not a name. A text
// that clean_label rejects does not end the search; the next one is tried.
std::optional<std::string> node_label(const AxNode& node, ElementKind kind, bool allow_value)
{
    bool value_allowed = allow_value && kind != ElementKind::Toggle && kind != ElementKind::TextInput
        && kind != ElementKind::Adjustable && !is_secure_node(node);
    const std::optional<std::string> none;
    const auto& value = value_allowed ? node.value : none;
    std::vector<const std::optional<std::string>*> texts;
    if (kind == ElementKind::TextInput)
        texts = { &node.title, &node.labeled_by_title, &node.description, &node.placeholder, &node.help };
    else if (kind == ElementKind::Text)
        texts = { &value, &node.title, &node.description };
    else
        texts = { &node.title, &node.description, &node.labeled_by_title, &value, &node.help };
    for (const auto* text : texts) {
        if (*text) {
            if (auto label = clean_label(**text))
                return label;
        }
    }
    return std::nullopt;
}

// Takes the first actionable node among the first five, or the element itself when none is. A
// missing label is then looked for nearer to the element, and for an element with nothing
// actionable around it, further out.
std::optional<StepTarget> describe_step_target(std::span<const AxNode> chain)
{
    size_t n = chain.size();
    if (n == 0)
        return std::nullopt;
    std::vector<ElementKind> k;
    for (const auto& node : chain)
        k.push_back(ax_kind_of_role(node.role, node.subrole));
    size_t searched = std::min<size_t>(n, 5);
    size_t p = 0;
    for (size_t i = 0; i < searched; ++i) {
        if (is_actionable(k[i])) {
            p = i;
            break;
        }
    }
    size_t t = p;
    bool cell = false;
    // A text input without a name of its own, inside a row, is treated as part of that row, which
    // becomes the target. If the input holds a value, it counts as a cell and is named by its
    // contents below.
    if (k[p] == ElementKind::TextInput && !is_secure_node(chain[p])
        && !node_label(chain[p], ElementKind::TextInput, false)) {
        for (size_t j = p + 1; j < searched; ++j) {
            if (k[j] == ElementKind::Row) {
                t = j;
                cell = chain[p].value.has_value();
                break;
            }
        }
    }
    auto label = node_label(chain[t], k[t], true);
    if (!label && k[t] == ElementKind::TextInput && same_text(chain[t].subrole, "AXSearchField"))
        label = "Search";
    if (!label || cell) {
        // Goes from the target back towards the element, and the nearest label wins. For a cell
        // this replaces the row's own label, if one is found; otherwise the row's label stays.
        for (size_t i = t; i-- > 0;) {
            std::optional<std::string> found;
            if (cell && k[i] == ElementKind::TextInput)
                found = chain[i].value ? clean_label(*chain[i].value) : std::nullopt;
            else
                found = node_label(chain[i], k[i], true);
            if (found) {
                label = found;
                break;
            }
        }
    }
    // With nothing actionable nearby, an outer node may lend its name, but not its value, which
    // would describe something other than the pressed element.
    if (!label && t == 0 && !is_actionable(k[0])) {
        for (size_t i = 1; i < searched && !label; ++i)
            label = node_label(chain[i], k[i], false);
    }
    StepTarget target;
    if (k[t] == ElementKind::MenuItem) {
        // The menu that owns an item can be far out, so the whole chain is searched here, not just
        // five nodes. Values stay out, so a pop-up button's current choice is not taken for its
        // name.
        for (size_t i = t + 1; i < n; ++i) {
            if (k[i] != ElementKind::Button && k[i] != ElementKind::MenuBarItem && k[i] != ElementKind::PopUpButton)
                continue;
            if (auto container = node_label(chain[i], ElementKind::Button, false)) {
                target.container = container;
                target.container_is_menu = k[i] == ElementKind::MenuBarItem;
                break;
            }
        }
    }
    if (k[t] == ElementKind::Toggle && chain[t].value) {
        auto state = trimmed(*chain[t].value);
        if (state == "true" || state == "1")
            target.toggle_state = ToggleState::On;
        else if (state == "false" || state == "0")
            target.toggle_state = ToggleState::Off;
    }
    // Falls back to the pressed element's rectangle when the target has none. An empty rectangle,
    // or one at a position that is not finite, is stored but not marked as usable.
    const auto& rect_node = chain[t].rect ? chain[t] : chain[0];
    if (rect_node.rect) {
        target.rect = *rect_node.rect;
        target.has_rect = target.rect.width > 0 && target.rect.height > 0 && std::isfinite(target.rect.x)
            && std::isfinite(target.rect.y);
    }
    // A secure field anywhere from the element up to the target marks the step, even when the
    // target is an outer node such as a row.
    for (size_t i = 0; i <= t; ++i)
        target.secure = target.secure || is_secure_node(chain[i]);
    target.role = chain[t].role;
    target.subrole = chain[t].subrole;
    target.role_description = chain[t].role_description;
    target.label = label;
    target.kind = k[t];
    return target;
}

std::optional<std::string> page_address(std::string_view text)
{
    return platform::web_page_address(text);
}

// Without a lookup the foreground application stands in; its window title is unknown then and
// stays empty.
WindowContext step_window_context(const std::optional<platform::AxElementInfo>& lookup)
{
    if (lookup)
        return { lookup->app_name, lookup->exe_name, lookup->root_window_title };
    auto app = platform::foreground_app_info();
    if (!app)
        return {};
    return { app->name, app->exe, std::nullopt };
}

}
