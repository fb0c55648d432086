#pragma once

#include "platform/display.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::guide_capture {

using platform::Rect;

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// Values 0 to 11 are controls a user acts on; the rest are not.
enum class ElementKind : uint8_t {
    Button,
    Link,
    MenuItem,
    MenuBarItem,
    PopUpButton,
    Toggle,
    Radio,
    Tab,
    TextInput,
    Row,
    DockItem,
    Adjustable,
    Text,
    Image,
    Other,
};

inline bool is_actionable(ElementKind kind) { return uint8_t(kind) <= uint8_t(ElementKind::Adjustable); }

// Role names are the AX-style names the accessibility lookup gives ("AXButton", "AXTextField").
ElementKind ax_kind_of_role(std::string_view role, const std::optional<std::string>& subrole);
// The role a capture file names for a target ("button", "checkbox", "textbox", ...).
std::string_view capture_role_name(ElementKind kind, std::string_view role, const std::optional<std::string>& subrole);

enum class ToggleState : uint8_t { Off = 0, On = 1, Unknown = 2 };

// The control a step acts on. `rect` is in screen pixels.
struct StepTarget {
    bool has_rect = false;
    Rect rect;
    std::string role;
    std::optional<std::string> subrole;
    std::optional<std::string> role_description;
    std::optional<std::string> label;
    // The label of the menu or pop-up that holds a menu item.
    std::optional<std::string> container;
    std::optional<std::string> url;
    bool container_is_menu = false;
    bool secure = false;
    ToggleState toggle_state = ToggleState::Unknown;
    ElementKind kind = ElementKind::Other;
};

struct WindowContext {
    std::optional<std::string> app_name;
    std::optional<std::string> exe_name;
    std::optional<std::string> window_title;
};

enum class CaptureEventType { Click, DoubleClick, RightClick, Type, Key, Select, Check, Uncheck, Drag };
std::string_view event_type_name(CaptureEventType type);

// A step's picture; bounds in screen pixels.
struct StepPicture {
    std::string asset_id;
    Rect bounds;
    // Picture pixels per screen pixel.
    double pixel_ratio = 1;
    uint64_t frame_age_ms = 0;
    uint32_t display_id = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    bool usable() const;
};

// One observed event of a running capture, in observation order.
struct SessionEvent {
    // The draft id up to its first "-", a "-" and a counter of at least three digits; also the
    // asset id of the event's picture.
    std::string id;
    CaptureEventType type = CaptureEventType::Click;
    // A step of its own, with a picture of its own.
    bool is_step = false;
    uint64_t t_ms = 0;
    uint64_t at = 0;
    std::optional<Point> point;
    // Where a drag ended; never written to the capture file.
    std::optional<Point> end_point;
    // 0 left, 1 right.
    uint8_t button = 0;
    std::optional<StepTarget> target;
    std::optional<std::string> ocr_label;
    WindowContext window;
    std::optional<std::string> value;
    std::optional<std::string> container;
    std::optional<std::string> container_role;
    std::optional<StepPicture> picture;
};

// The records of capture.json.

struct CaptureTarget {
    std::optional<std::string> label;
    std::optional<std::string> role;
    std::optional<Rect> rect;
    std::optional<std::string> app;
    std::optional<std::string> window_title;
    std::optional<std::string> url;
    bool operator==(const CaptureTarget&) const = default;
};

struct Suggestion {
    std::string id;
    Rect rect;
    std::string kind;
    std::string source;
    bool operator==(const Suggestion&) const = default;
};

struct CaptureShot {
    std::string asset_id;
    uint32_t width = 0;
    uint32_t height = 0;
    double pixel_ratio = 1;
    uint32_t display_id = 0;
    Rect bounds;
    uint64_t frame_age_ms = 0;
    std::vector<Suggestion> suggested_redactions;
    bool operator==(const CaptureShot&) const = default;
};

struct CaptureEvent {
    uint64_t t_ms = 0;
    CaptureEventType type = CaptureEventType::Click;
    std::optional<CaptureTarget> target;
    std::optional<Point> point;
    std::optional<std::string> value;
    bool secure = false;
    std::optional<std::string> container;
    std::optional<std::string> container_role;
    std::optional<CaptureShot> screenshot;
    uint64_t at = 0;
    bool operator==(const CaptureEvent&) const = default;
};

struct CaptureDisplay {
    uint32_t id = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1;
    bool operator==(const CaptureDisplay&) const = default;
};

// Milliseconds; a percentile is absent when its list has no samples.
struct LatencyStats {
    uint64_t samples = 0;
    std::optional<uint64_t> accessibility_p50, accessibility_p95, frame_p50, frame_p95, saved_p50, saved_p95,
        frame_age_p50, frame_age_p95, ocr_p50, ocr_p95;
    bool operator==(const LatencyStats&) const = default;
};

struct CaptureInfo {
    std::string app_version;
    uint64_t duration_ms = 0;
    std::vector<CaptureDisplay> displays;
    bool accessibility = false;
    bool typing = false;
    bool typed_text = false;
    bool suggest_blur = false;
    LatencyStats latency;
    bool operator==(const CaptureInfo&) const = default;
};

struct OcrWord {
    uint64_t start = 0;
    uint64_t end = 0;
    Rect rect;
    bool operator==(const OcrWord&) const = default;
};

struct OcrLine {
    std::string text;
    Rect rect;
    std::vector<OcrWord> words;
    bool operator==(const OcrLine&) const = default;
};

// Asset id to the recognised lines of its picture; keys in ascending byte order.
using OcrMap = std::map<std::string, std::vector<OcrLine>>;

enum class CaptureStatus { Capturing, Done };

inline constexpr std::string_view kCaptureFormat = "tovrenic.sop-capture";

struct SopCaptureFile {
    std::string format { kCaptureFormat };
    uint32_t version = 1;
    std::string id;
    uint64_t created_at = 0;
    uint64_t updated_at = 0;
    CaptureStatus status = CaptureStatus::Done;
    std::vector<CaptureEvent> events;
    OcrMap ocr;
    CaptureInfo capture;
    bool operator==(const SopCaptureFile&) const = default;
};

}
