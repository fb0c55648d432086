/*
 * Maps accessibility roles to element kinds, and kinds to the role names used in the capture file.
 * ax_kind_of_role sorts many AX roles into a few kinds; capture_role_name takes such a kind with
 * the original role and subrole, because some kinds cover several written names. The event names
 * and the check for usable pictures also serve build_capture_events and the writer.
 */
#include "guide_capture/capture_records.h"

#include <cmath>

namespace tovrenic::guide_capture {

ElementKind ax_kind_of_role(std::string_view role, const std::optional<std::string>& subrole)
{
    // This subrole turns a button, menu button or radio button into a tab. For other roles the
    // subrole plays no part in the kind.
    bool tab_button = subrole && *subrole == "AXTabButton";
    if (role == "AXButton" || role == "AXMenuButton")
        return tab_button ? ElementKind::Tab : ElementKind::Button;
    if (role == "AXRadioButton")
        return tab_button ? ElementKind::Tab : ElementKind::Radio;
    struct Entry {
        std::string_view role;
        ElementKind kind;
    };
    static constexpr Entry kTable[] = {
        { "AXLink", ElementKind::Link },
        { "AXMenuItem", ElementKind::MenuItem },
        { "AXMenuBarItem", ElementKind::MenuBarItem },
        { "AXPopUpButton", ElementKind::PopUpButton },
        { "AXCheckBox", ElementKind::Toggle },
        { "AXSwitch", ElementKind::Toggle },
        { "AXToggle", ElementKind::Toggle },
        { "AXDisclosureTriangle", ElementKind::Toggle },
        { "AXTab", ElementKind::Tab },
        { "AXTextField", ElementKind::TextInput },
        { "AXTextArea", ElementKind::TextInput },
        { "AXComboBox", ElementKind::TextInput },
        { "AXSearchField", ElementKind::TextInput },
        { "AXSecureTextField", ElementKind::TextInput },
        { "AXRow", ElementKind::Row },
        { "AXCell", ElementKind::Row },
        { "AXListItem", ElementKind::Row },
        { "AXTreeItem", ElementKind::Row },
        { "AXOutlineRow", ElementKind::Row },
        { "AXDockItem", ElementKind::DockItem },
        { "AXSlider", ElementKind::Adjustable },
        { "AXStepper", ElementKind::Adjustable },
        { "AXIncrementor", ElementKind::Adjustable },
        { "AXHeading", ElementKind::Text },
        { "AXStaticText", ElementKind::Text },
        { "AXImage", ElementKind::Image },
    };
    // Matches the exact, case-sensitive role; one that is not listed becomes Other.
    for (const auto& entry : kTable) {
        if (entry.role == role)
            return entry.kind;
    }
    return ElementKind::Other;
}

std::string_view capture_role_name(ElementKind kind, std::string_view role, const std::optional<std::string>& subrole)
{
    auto is = [&](std::string_view name) { return role == name || (subrole && *subrole == name); };
    switch (kind) {
    case ElementKind::Button:
        return "button";
    case ElementKind::Link:
        return "link";
    case ElementKind::MenuItem:
        return "menuitem";
    case ElementKind::MenuBarItem:
        return "menu";
    case ElementKind::PopUpButton:
        return "combobox";
    case ElementKind::Toggle:
        // A switch may show only in the subrole: AXCheckBox with subrole AXSwitch has the kind
        // Toggle and is written as "switch", not "checkbox".
        return is("AXSwitch") || is("AXToggle") ? "switch" : "checkbox";
    case ElementKind::Radio:
        return "radio";
    case ElementKind::Tab:
        return "tab";
    case ElementKind::TextInput:
        // A combo box counts as text input by kind but shares its written name with pop-up
        // buttons.
        return role == "AXComboBox" ? "combobox" : "textbox";
    case ElementKind::Row:
        return role == "AXCell" ? "cell" : "listitem";
    case ElementKind::DockItem:
        return "app";
    case ElementKind::Adjustable:
        return "other";
    case ElementKind::Text:
        return role == "AXHeading" ? "heading" : "other";
    case ElementKind::Image:
        return "image";
    case ElementKind::Other:
        return role == "AXWindow" ? "window" : "other";
    }
    return "other";
}

std::string_view event_type_name(CaptureEventType type)
{
    // Indexed by the enumeration value, so the order must follow CaptureEventType and match
    // kEventTypeNames, by which the file is read back.
    static constexpr std::string_view kNames[]
        = { "click", "double_click", "right_click", "type", "key", "select", "check", "uncheck", "drag" };
    return kNames[size_t(type)];
}

// build_capture_events divides by bounds.width and subtracts the origin, so sizes must be positive
// and the origin finite. A NaN size fails the comparison with 0.
bool StepPicture::usable() const
{
    return width != 0 && height != 0 && bounds.width > 0 && bounds.height > 0 && std::isfinite(bounds.x)
        && std::isfinite(bounds.y);
}

}
