#pragma once

#include "platform/display.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovrenic::platform {

// One level of an accessibility chain, with an AX-style role name ("AXButton", "AXTextField", ...).
// Texts are trimmed; empty ones are absent. Rectangles are screen pixels.
struct AxNode {
    std::optional<Rect> rect;
    std::string role;
    std::optional<std::string> subrole;
    std::optional<std::string> role_description;
    std::optional<std::string> title;
    std::optional<std::string> description;
    // "0" or "1" for check boxes and toggles with a state; what a combo box shows.
    std::optional<std::string> value;
    std::optional<std::string> placeholder;
    std::optional<std::string> help;
    std::optional<std::string> labeled_by_title;
};

// The open list of a drop-down that the element lies in, as it stands on the screen.
struct AxPopupList {
    Rect rect;
    // The choices in their order: label and box.
    std::vector<std::pair<std::string, Rect>> items;
    // The index in the chain of the drop-down the list belongs to.
    size_t owner = 0;
};

struct AxElementInfo {
    std::optional<Rect> root_window_rect;
    // The element first, then its ancestors; at most 7 levels.
    std::vector<AxNode> chain;
    std::optional<std::string> app_name;
    std::optional<std::string> exe_name;
    std::optional<std::string> root_window_title;
    // In a browser: the address of the nearest document around the element that has a web one
    // (web_page_address).
    std::optional<std::string> url;
    // When the element lies in the open list of a drop-down.
    std::optional<AxPopupList> popup_list;
    uint32_t pid = 0;
};

struct AxAtPoint {
    int32_t x = 0;
    int32_t y = 0;
};
struct AxFocused { };
using AxTarget = std::variant<AxAtPoint, AxFocused>;

// A page's address as a step may keep it: an http or https URL in its normalised form, naming no
// user and no password, at most 2,000 bytes. None for anything else.
std::optional<std::string> web_page_address(std::string_view text);

// The control under a screen point or with the keyboard focus, from the accessibility service.
// None when nothing answers in time (about 700 ms) or nothing is there. Blocks; any thread.
std::optional<AxElementInfo> lookup_ax_element(const AxTarget& target);

// The editable text field that has the keyboard focus in another program, and its text. None for
// password fields, read-only fields, fields of this process and texts of more than 20,000 characters.
struct FocusedText {
    // Tells fields apart between readings.
    std::string element;
    std::string text;
};
class FocusedTextReader {
public:
    virtual ~FocusedTextReader() = default;
    virtual std::optional<FocusedText> read() = 0;
};
// Throws AppError when the accessibility service cannot be reached. Belongs to the thread that made it.
std::unique_ptr<FocusedTextReader> make_focused_text_reader();

struct ProcessAppInfo {
    // Both absent when the process cannot be queried.
    std::optional<std::string> name;
    std::optional<std::string> exe;
    uint32_t pid = 0;
};

// The display name and lower-case executable name of a process.
ProcessAppInfo process_app_info(uint32_t pid);

// The process of the window that has the input focus; none when there is none.
std::optional<ProcessAppInfo> foreground_app_info();

}
