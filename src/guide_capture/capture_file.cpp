/*
 * Turns the events of a recording session into capture.json and reads that file back.
 * build_capture_events moves rectangles and points from screen coordinates into picture pixels,
 * the functions ending in _json turn the records into JSON, and write_capture_file puts the text
 * on disk through a temporary file and a rename. Reading parses the text into a JsonNode tree;
 * Reader then checks single values, Fields matches a record's keys to slots, and the read
 * functions build the records from both. Key names and enumeration order are used by both
 * directions, so a change on one side needs its match on the other.
 */
#include "guide_capture/capture_file.h"

#include "core/app_error.h"
#include "guide_capture/file_writes.h"
#include "core/strict_json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

namespace tovrenic::guide_capture {

namespace fs = std::filesystem;
using core::Json;

namespace {

// Rounds halves away from zero, so 10.126 becomes 10.13. NaN passes through unchanged.
double round2(double value) { return std::round(value * 100) / 100; }

// Maximum and minimum that pass over an operand that is not a number.
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
double min_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

Json rect_json(const Rect& rect) { return platform::rect_to_json(rect); }

// Unset members are left out instead of written as null. read_target takes an absent key and a
// null the same way, so both read back as unset.
Json target_json(const CaptureTarget& target)
{
    Json json = Json::object();
    if (target.label)
        json["label"] = *target.label;
    if (target.role)
        json["role"] = *target.role;
    if (target.rect)
        json["rect"] = rect_json(*target.rect);
    if (target.app)
        json["app"] = *target.app;
    if (target.window_title)
        json["windowTitle"] = *target.window_title;
    if (target.url)
        json["url"] = *target.url;
    return json;
}

Json shot_json(const CaptureShot& shot)
{
    Json json { { "assetId", shot.asset_id }, { "width", shot.width }, { "height", shot.height },
        { "pixelRatio", shot.pixel_ratio }, { "displayId", shot.display_id }, { "bounds", rect_json(shot.bounds) },
        { "frameAgeMs", shot.frame_age_ms } };
    // The key is written only for a list with entries. On reading, an absent key leaves the list
    // as the record starts out, while a null would be refused.
    if (!shot.suggested_redactions.empty()) {
        Json list = Json::array();
        for (const auto& suggestion : shot.suggested_redactions)
            list.push_back({ { "id", suggestion.id }, { "rect", rect_json(suggestion.rect) },
                { "kind", suggestion.kind }, { "source", suggestion.source } });
        json["suggestedRedactions"] = std::move(list);
    }
    return json;
}

Json event_json(const CaptureEvent& event)
{
    Json json { { "tMs", event.t_ms }, { "type", event_type_name(event.type) } };
    if (event.target)
        json["target"] = target_json(*event.target);
    // A braced list whose entries are all pairs starting with a string becomes a JSON object, so
    // this gives an object with x and y, not an array of arrays.
    if (event.point)
        json["point"] = { { "x", event.point->x }, { "y", event.point->y } };
    // A drag has no value in the file. build_capture_events already drops it, and this check also
    // covers events that came from elsewhere, such as read_event, which keeps a drag's value.
    if (event.value && event.type != CaptureEventType::Drag)
        json["value"] = *event.value;
    // Written only when true; a missing key leaves the record's default on reading.
    if (event.secure)
        json["secure"] = true;
    if (event.container)
        json["container"] = *event.container;
    if (event.container_role)
        json["containerRole"] = *event.container_role;
    if (event.screenshot)
        json["screenshot"] = shot_json(*event.screenshot);
    json["at"] = event.at;
    return json;
}

// Unlike the optional members of a target, an unset percentile is written as null, so the latency
// object has the same keys in each file. read_latency turns the null back into unset.
Json optional_ms(const std::optional<uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json info_json(const CaptureInfo& info)
{
    Json displays = Json::array();
    for (const auto& display : info.displays)
        displays.push_back({ { "id", display.id }, { "x", display.x }, { "y", display.y },
            { "width", display.width }, { "height", display.height }, { "scale", display.scale } });
    const auto& l = info.latency;
    Json latency { { "samples", l.samples }, { "accessibilityP50", optional_ms(l.accessibility_p50) },
        { "accessibilityP95", optional_ms(l.accessibility_p95) }, { "frameP50", optional_ms(l.frame_p50) },
        { "frameP95", optional_ms(l.frame_p95) }, { "savedP50", optional_ms(l.saved_p50) },
        { "savedP95", optional_ms(l.saved_p95) }, { "frameAgeP50", optional_ms(l.frame_age_p50) },
        { "frameAgeP95", optional_ms(l.frame_age_p95) }, { "ocrP50", optional_ms(l.ocr_p50) },
        { "ocrP95", optional_ms(l.ocr_p95) } };
    return { { "appVersion", info.app_version }, { "durationMs", info.duration_ms }, { "displays", displays },
        { "accessibility", info.accessibility }, { "typing", info.typing }, { "typedText", info.typed_text },
        { "suggestBlur", info.suggest_blur }, { "latency", latency } };
}

Json ocr_json(const OcrMap& ocr)
{
    // Starting from an object makes an empty map come out as {} and not as null, which read_ocr
    // would refuse.
    Json json = Json::object();
    for (const auto& [asset, lines] : ocr) {
        Json list = Json::array();
        for (const auto& line : lines) {
            Json entry { { "text", line.text }, { "rect", rect_json(line.rect) } };
            // Lines without word boxes carry no words key, and read_ocr gives them an empty list
            // again.
            if (!line.words.empty()) {
                Json words = Json::array();
                for (const auto& word : line.words)
                    words.push_back({ { "start", word.start }, { "end", word.end }, { "rect", rect_json(word.rect) } });
                entry["words"] = std::move(words);
            }
            list.push_back(std::move(entry));
        }
        json[asset] = std::move(list);
    }
    return json;
}

// Reading.

using core::JsonNode;
using Kind = JsonNode::Kind;

// Converts single nodes to C++ values and throws on the first one that does not fit. It holds only
// a view of the source text, needed to place errors, so the text must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // Errors found after parsing go through the same describe_json_error as syntax errors, placed
    // at the end of the offending node. Since this never returns, callers need no return value
    // after it.
    [[noreturn]] void fail(const std::string& description, const JsonNode& at) const
    {
        throw core::AppError::data(describe_json_error(m_text, core::JsonReadError(description, at.end)));
    }

    [[noreturn]] void wrong_type(const JsonNode& node, std::string_view expected) const
    {
        fail("invalid type: " + kind_name(node) + ", expected " + std::string(expected), node);
    }

    static std::string kind_name(const JsonNode& node)
    {
        return core::found_value_text(node, core::FoundWording::Records);
    }

    // Accepts only nodes of the Unsigned kind within max. A Signed node is refused with its value
    // in the message, and a Float node is refused even when it holds a whole number.
    uint64_t u64(const JsonNode& node, uint64_t max = std::numeric_limits<uint64_t>::max()) const
    {
        if (node.kind == Kind::Signed)
            fail("invalid value: integer `" + std::to_string(node.signed_value) + "`, expected an unsigned integer",
                node);
        if (node.kind != Kind::Unsigned)
            wrong_type(node, "an unsigned integer");
        if (node.unsigned_value > max)
            fail("invalid value: integer `" + std::to_string(node.unsigned_value) + "`, expected at most "
                    + std::to_string(max),
                node);
        return node.unsigned_value;
    }

    // The limit is checked before the cast, so nothing is cut off: 4294967295 passes and
    // 4294967296 is refused.
    uint32_t u32(const JsonNode& node) const { return uint32_t(u64(node, std::numeric_limits<uint32_t>::max())); }

    // Integer nodes are accepted as well, so a coordinate written as 12 reads like 12.0. Integers
    // beyond 2^53 may lose their last digits in the conversion.
    double f64(const JsonNode& node) const
    {
        switch (node.kind) {
        case Kind::Unsigned:
            return double(node.unsigned_value);
        case Kind::Signed:
            return double(node.signed_value);
        case Kind::Float:
            return node.float_value;
        // The writer gives null for a value that is not finite.
        case Kind::Null:
            return std::numeric_limits<double>::quiet_NaN();
        default:
            wrong_type(node, "a number");
        }
    }

    bool boolean(const JsonNode& node) const
    {
        if (node.kind != Kind::Boolean)
            wrong_type(node, "a boolean");
        return node.boolean;
    }

    std::string text(const JsonNode& node) const
    {
        if (node.kind != Kind::String)
            wrong_type(node, "a string");
        return node.text;
    }

    // Accepts a variant as a plain string, "click", or as an object with that single key and a
    // null value, {"click": null}. Both forms end in variant_named.
    template<typename E> E variant(const JsonNode& node, std::span<const std::string_view> names) const
    {
        const JsonNode* name = &node;
        if (node.kind == Kind::Object && node.members.size() == 1 && node.members[0].value.kind == Kind::Null)
            return variant_named<E>(node.members[0].key, names, node);
        if (name->kind != Kind::String)
            wrong_type(node, "a variant name");
        return variant_named<E>(name->text, names, node);
    }

    // The position in names becomes the enumeration value, so names must list the enumerators in
    // their declared order, counted from zero. With kStatusNames, "done" is found at index 1 and
    // gives E(1).
    template<typename E>
    E variant_named(const std::string& text, std::span<const std::string_view> names, const JsonNode& at) const
    {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == text)
                return E(i);
        }
        // Lists the accepted names for the message: for kStatusNames it reads `capturing`, `done`.
        std::string expected;
        for (size_t i = 0; i < names.size(); ++i)
            expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
        fail("unknown variant `" + text + "`, expected one of " + expected, at);
    }

private:
    std::string_view m_text;
};

// The members of one record, by the record's key list, from its object or array form.
class Fields {
public:
    // Fills one slot per key with a pointer into node, or null where nothing was given. Reader,
    // node and the key list are only referred to, so they must stay alive as long as this object.
    Fields(const Reader& reader, const JsonNode& node, std::string_view record, std::span<const std::string_view> keys)
        : m_reader(reader)
        , m_node(node)
        , m_record(record)
        , m_keys(keys)
        , m_values(keys.size(), nullptr)
    {
        // In the array form the position decides: item 0 belongs to the first key, and so on. A
        // shorter array leaves the last slots null, which matters only if required asks for one of
        // them; a longer one is refused here.
        if (node.kind == Kind::Array) {
            m_array = true;
            if (node.items.size() > keys.size())
                reader.fail("invalid length " + std::to_string(node.items.size()) + ", expected struct "
                        + std::string(record) + " with " + std::to_string(keys.size()) + " elements",
                    node);
            for (size_t i = 0; i < node.items.size(); ++i)
                m_values[i] = &node.items[i];
            return;
        }
        if (node.kind != Kind::Object)
            reader.wrong_type(node, "struct " + std::string(record));
        for (const auto& member : node.members) {
            auto found = std::find(keys.begin(), keys.end(), member.key);
            // Unknown keys are skipped, so a file with additional members still reads.
            if (found == keys.end())
                continue;
            auto& slot = m_values[size_t(found - keys.begin())];
            // The slot points at the node even when its value is null, so a repeated key is
            // noticed after a null too.
            if (slot)
                reader.fail("duplicate field `" + member.key + "`", member.value);
            slot = &member.value;
        }
    }

    // Only presence is checked. A null value counts as present and goes on to the value's reader:
    // f64 turns it into NaN, while u64, text and boolean refuse it.
    const JsonNode& required(size_t index) const
    {
        if (m_values[index])
            return *m_values[index];
        // In the array form a missing member is a matter of length, so [1, 2, 3] for a Rect gives
        // "invalid length 3, expected struct Rect with 4 elements" instead of a missing key.
        if (m_array)
            m_reader.fail("invalid length " + std::to_string(m_node.items.size()) + ", expected struct "
                    + std::string(m_record) + " with " + std::to_string(m_keys.size()) + " elements",
                m_node);
        m_reader.fail("missing field `" + std::string(m_keys[index]) + "`", m_node);
    }

    // Absent or null.
    const JsonNode* optional(size_t index) const
    {
        auto* value = m_values[index];
        return value && value->kind != Kind::Null ? value : nullptr;
    }

    // Absent only; null is read (and refused) by the value's reader.
    const JsonNode* defaulted(size_t index) const { return m_values[index]; }

private:
    const Reader& m_reader;
    const JsonNode& m_node;
    std::string_view m_record;
    std::span<const std::string_view> m_keys;
    std::vector<const JsonNode*> m_values;
    bool m_array = false;
};

// Keeps the order of the items. A null is not taken as an empty list, and the first item that
// fails ends the whole read.
template<typename T, typename Read> std::vector<T> read_list(const Reader& reader, const JsonNode& node, Read&& read)
{
    if (node.kind != Kind::Array)
        reader.wrong_type(node, "a sequence");
    std::vector<T> list;
    for (const auto& item : node.items)
        list.push_back(read(item));
    return list;
}

// Accepts both {"x": 1, "y": 2, "width": 3, "height": 4} and [1, 2, 3, 4]. A null coordinate
// becomes NaN, matching how a value that is not finite is written.
Rect read_rect(const Reader& reader, const JsonNode& node)
{
    static constexpr std::string_view kKeys[] = { "x", "y", "width", "height" };
    Fields fields(reader, node, "Rect", kKeys);
    return { reader.f64(fields.required(0)), reader.f64(fields.required(1)), reader.f64(fields.required(2)),
        reader.f64(fields.required(3)) };
}

// Absent and null both give none, but an empty string stays a set value.
std::optional<std::string> optional_text(const Reader& reader, const Fields& fields, size_t index)
{
    auto* node = fields.optional(index);
    return node ? std::optional(reader.text(*node)) : std::nullopt;
}

CaptureTarget read_target(const Reader& reader, const JsonNode& node)
{
    // The numbers passed to fields below are positions in this list, and the array form depends on
    // the same order. Inserting a key anywhere but at the end shifts both.
    static constexpr std::string_view kKeys[] = { "label", "role", "rect", "app", "windowTitle", "url" };
    Fields fields(reader, node, "CaptureTarget", kKeys);
    CaptureTarget target;
    target.label = optional_text(reader, fields, 0);
    target.role = optional_text(reader, fields, 1);
    if (auto* rect = fields.optional(2))
        target.rect = read_rect(reader, *rect);
    target.app = optional_text(reader, fields, 3);
    target.window_title = optional_text(reader, fields, 4);
    target.url = optional_text(reader, fields, 5);
    return target;
}

Suggestion read_suggestion(const Reader& reader, const JsonNode& node)
{
    static constexpr std::string_view kKeys[] = { "id", "rect", "kind", "source" };
    Fields fields(reader, node, "Suggestion", kKeys);
    return { reader.text(fields.required(0)), read_rect(reader, fields.required(1)), reader.text(fields.required(2)),
        reader.text(fields.required(3)) };
}

CaptureShot read_shot(const Reader& reader, const JsonNode& node)
{
    static constexpr std::string_view kKeys[]
        = { "assetId", "width", "height", "pixelRatio", "displayId", "bounds", "frameAgeMs", "suggestedRedactions" };
    Fields fields(reader, node, "CaptureShot", kKeys);
    CaptureShot shot;
    shot.asset_id = reader.text(fields.required(0));
    shot.width = reader.u32(fields.required(1));
    shot.height = reader.u32(fields.required(2));
    shot.pixel_ratio = reader.f64(fields.required(3));
    shot.display_id = reader.u32(fields.required(4));
    shot.bounds = read_rect(reader, fields.required(5));
    shot.frame_age_ms = reader.u64(fields.required(6));
    // Fetched with defaulted, not optional: the key may be missing, but a null reaches read_list
    // and is refused.
    if (auto* list = fields.defaulted(7))
        shot.suggested_redactions = read_list<Suggestion>(
            reader, *list, [&](const JsonNode& item) { return read_suggestion(reader, item); });
    return shot;
}

// Must keep the order of CaptureEventType and match the list in event_type_name. Writing uses that
// list and reading uses this one, so a difference would turn an event into another type on a round
// trip.
constexpr std::string_view kEventTypeNames[]
    = { "click", "double_click", "right_click", "type", "key", "select", "check", "uncheck", "drag" };
// Used in both directions: capture_file_json indexes it by status, and read_capture_file searches
// it for the name.
constexpr std::string_view kStatusNames[] = { "capturing", "done" };

CaptureEvent read_event(const Reader& reader, const JsonNode& node)
{
    static constexpr std::string_view kKeys[] = { "tMs", "type", "target", "point", "value", "secure", "container",
        "containerRole", "screenshot", "at" };
    Fields fields(reader, node, "CaptureEvent", kKeys);
    CaptureEvent event;
    event.t_ms = reader.u64(fields.required(0));
    event.type = reader.variant<CaptureEventType>(fields.required(1), kEventTypeNames);
    if (auto* target = fields.optional(2))
        event.target = read_target(reader, *target);
    // The point has no read function of its own, so its two keys are matched here; [x, y] is
    // accepted like the object form.
    if (auto* point = fields.optional(3)) {
        static constexpr std::string_view kPointKeys[] = { "x", "y" };
        Fields xy(reader, *point, "Point", kPointKeys);
        event.point = Point { reader.f64(xy.required(0)), reader.f64(xy.required(1)) };
    }
    event.value = optional_text(reader, fields, 4);
    if (auto* secure = fields.defaulted(5))
        event.secure = reader.boolean(*secure);
    event.container = optional_text(reader, fields, 6);
    event.container_role = optional_text(reader, fields, 7);
    if (auto* shot = fields.optional(8))
        event.screenshot = read_shot(reader, *shot);
    event.at = reader.u64(fields.required(9));
    return event;
}

LatencyStats read_latency(const Reader& reader, const JsonNode& node)
{
    static constexpr std::string_view kKeys[] = { "samples", "accessibilityP50", "accessibilityP95", "frameP50",
        "frameP95", "savedP50", "savedP95", "frameAgeP50", "frameAgeP95", "ocrP50", "ocrP95" };
    Fields fields(reader, node, "LatencyStats", kKeys);
    LatencyStats stats;
    if (auto* samples = fields.defaulted(0))
        stats.samples = reader.u64(*samples);
    // Must follow the order of kKeys from its second entry on. The loop pairs entry i with key i +
    // 1, so entry 0 takes accessibilityP50 and entry 9 takes ocrP95.
    std::optional<uint64_t>* percentiles[] = { &stats.accessibility_p50, &stats.accessibility_p95, &stats.frame_p50,
        &stats.frame_p95, &stats.saved_p50, &stats.saved_p95, &stats.frame_age_p50, &stats.frame_age_p95,
        &stats.ocr_p50, &stats.ocr_p95 };
    for (size_t i = 0; i < 10; ++i) {
        if (auto* value = fields.optional(i + 1))
            *percentiles[i] = reader.u64(*value);
    }
    return stats;
}

// No key is required here: a missing one leaves the member at its default. A null is refused,
// since every key is fetched with defaulted.
CaptureInfo read_info(const Reader& reader, const JsonNode& node)
{
    static constexpr std::string_view kKeys[] = { "appVersion", "durationMs", "displays", "accessibility", "typing",
        "typedText", "suggestBlur", "latency" };
    Fields fields(reader, node, "CaptureInfo", kKeys);
    CaptureInfo info;
    if (auto* version = fields.defaulted(0))
        info.app_version = reader.text(*version);
    if (auto* duration = fields.defaulted(1))
        info.duration_ms = reader.u64(*duration);
    if (auto* displays = fields.defaulted(2))
        info.displays = read_list<CaptureDisplay>(reader, *displays, [&](const JsonNode& item) {
            static constexpr std::string_view kDisplayKeys[] = { "id", "x", "y", "width", "height", "scale" };
            Fields display(reader, item, "CaptureDisplay", kDisplayKeys);
            return CaptureDisplay { reader.u32(display.required(0)), reader.f64(display.required(1)),
                reader.f64(display.required(2)), reader.f64(display.required(3)), reader.f64(display.required(4)),
                reader.f64(display.required(5)) };
        });
    // Entry i belongs to key i + 3, from accessibility at 3 to suggestBlur at 6, so the order must
    // match kKeys.
    bool* flags[] = { &info.accessibility, &info.typing, &info.typed_text, &info.suggest_blur };
    for (size_t i = 0; i < 4; ++i) {
        if (auto* flag = fields.defaulted(i + 3))
            *flags[i] = reader.boolean(*flag);
    }
    if (auto* latency = fields.defaulted(7))
        info.latency = read_latency(reader, *latency);
    return info;
}

// The keys are asset ids, not fixed names, so Fields cannot be used. Only an object will do here;
// there is no array form.
OcrMap read_ocr(const Reader& reader, const JsonNode& node)
{
    if (node.kind != Kind::Object)
        reader.wrong_type(node, "a map");
    OcrMap map;
    for (const auto& member : node.members) {
        // Checked before the assignment, which would otherwise replace the lines read earlier for
        // the same asset.
        if (map.contains(member.key))
            reader.fail("duplicate field `" + member.key + "`", member.value);
        map[member.key] = read_list<OcrLine>(reader, member.value, [&](const JsonNode& item) {
            static constexpr std::string_view kLineKeys[] = { "text", "rect", "words" };
            Fields line(reader, item, "OcrLine", kLineKeys);
            OcrLine result { reader.text(line.required(0)), read_rect(reader, line.required(1)), {} };
            if (auto* words = line.defaulted(2))
                result.words = read_list<OcrWord>(reader, *words, [&](const JsonNode& word_node) {
                    static constexpr std::string_view kWordKeys[] = { "start", "end", "rect" };
                    Fields word(reader, word_node, "OcrWord", kWordKeys);
                    return OcrWord { reader.u64(word.required(0)), reader.u64(word.required(1)),
                        read_rect(reader, word.required(2)) };
                });
            return result;
        });
    }
    return map;
}

}

// Takes the sample at rank ceil(n * p / 100), counted from one, without interpolating. For 40, 10,
// 30, 20 the 50th percentile has rank 2 and gives 20; the 95th has rank ceil(3.8) = 4 and gives
// 40.
std::optional<uint64_t> latency_percentile(std::span<const uint64_t> samples, double p)
{
    if (samples.empty())
        return std::nullopt;
    // Sorts a copy, because the caller's samples are read-only and keep their order.
    std::vector<uint64_t> sorted(samples.begin(), samples.end());
    std::sort(sorted.begin(), sorted.end());
    double k_float = std::ceil(double(sorted.size()) * (p / 100));
    // A rank that is negative or NaN becomes 0 before the cast, which is undefined for such
    // values. Rank 0 then picks the smallest sample, and a rank above the count is held to the
    // largest.
    uint64_t k = k_float > 0 ? uint64_t(k_float) : 0;
    size_t index = k >= 1 ? size_t(std::min<uint64_t>(k, sorted.size()) - 1) : 0;
    return sorted[index];
}

std::optional<Rect> rect_intersection(const Rect& a, const Rect& b)
{
    // If one rectangle's x is NaN, its right edge is NaN too, and the other rectangle's edges are
    // used for both. The left edge is NaN only when both are.
    double left = max_of(a.x, b.x);
    double right = min_of(a.x + a.width, b.x + b.width);
    double top = max_of(a.y, b.y);
    double bottom = min_of(a.y + a.height, b.y + b.height);
    // The negated comparisons are true for NaN as well, so an undefined size is refused together
    // with an empty one. Rectangles that only share an edge have a width or height of 0 and give
    // none.
    if (!std::isfinite(left) || !(right - left > 0) || !(bottom - top > 0) || !std::isfinite(top))
        return std::nullopt;
    return Rect { left, top, right - left, bottom - top };
}

// Clips in screen coordinates first, then shifts to the picture's origin and scales. With rect
// (110, 60, 50, 20), shot (100, 50, 40, 100) and ratio 2, the overlap is (110, 60, 30, 20) and the
// result (20, 20, 60, 40).
std::optional<Rect> rect_in_shot(const Rect& rect, const Rect& shot, double ratio)
{
    if (!(shot.width > 0) || !(shot.height > 0) || !std::isfinite(shot.x) || !(ratio > 0) || !std::isfinite(shot.y))
        return std::nullopt;
    auto inside = rect_intersection(rect, shot);
    if (!inside)
        return std::nullopt;
    return Rect { round2((inside->x - shot.x) * ratio), round2((inside->y - shot.y) * ratio),
        round2(inside->width * ratio), round2(inside->height * ratio) };
}

// Gives one output event per input event. The target's rectangle, the screenshot and the point all
// depend on a usable picture; label, role, window, value and secure flag are kept without one.
std::vector<CaptureEvent> build_capture_events(std::span<const SessionEvent> events)
{
    std::vector<CaptureEvent> result;
    result.reserve(events.size());
    for (const auto& event : events) {
        // A picture that is not usable is treated like a missing one, which also keeps the
        // division on the next line from meeting a zero width.
        const StepPicture* picture = event.picture && event.picture->usable() ? &*event.picture : nullptr;
        // Picture pixels per screen unit, for both axes: 2880 pixels over bounds 1440 wide give 2.
        // It comes from the sizes, while the picture's own pixel_ratio is only copied into the
        // shot.
        double r = picture ? double(picture->width) / picture->bounds.width : 1;
        const auto& target = event.target;

        CaptureTarget written;
        // The element's own label comes first; the OCR label steps in when there is no element or
        // it has no label.
        if (target && target->label)
            written.label = target->label;
        else
            written.label = event.ocr_label;
        if (target)
            written.role = std::string(capture_role_name(target->kind, target->role, target->subrole));
        if (target && target->has_rect && picture)
            written.rect = rect_in_shot(target->rect, picture->bounds, r);
        written.app = event.window.app_name;
        written.window_title = event.window.window_title;
        if (target)
            written.url = target->url;

        CaptureEvent out;
        out.t_ms = event.t_ms;
        out.type = event.type;
        out.at = event.at;
        // A target in which nothing was set is dropped, so the event has no target key instead of
        // an empty object.
        if (written != CaptureTarget {})
            out.target = std::move(written);
        out.secure = target && target->secure;
        if (event.type != CaptureEventType::Drag)
            out.value = event.value;
        out.container = event.container;
        out.container_role = event.container_role;
        if (picture) {
            CaptureShot shot { picture->asset_id, picture->width, picture->height, round2(picture->pixel_ratio),
                picture->display_id, picture->bounds, picture->frame_age_ms, {} };
            // Suggests covering a secure field, with an id built from the asset, such as
            // "a1-password" for asset "a1". Nothing is added when the field lies outside the
            // picture, as rect_in_shot then gives none.
            if (target && target->secure && target->has_rect) {
                if (auto rect = rect_in_shot(target->rect, picture->bounds, r))
                    shot.suggested_redactions.push_back(
                        { picture->asset_id + "-password", *rect, "password", "accessibility" });
            }
            out.screenshot = std::move(shot);
            if (event.point) {
                // Holds the point inside the picture: at ratio 2 with bounds starting at 0, x =
                // 1500 becomes 3000 and is held to a width of 2880. With 0.0 as the first argument
                // of max, a NaN comes out as 0.
                double x = std::min(double(picture->width), std::max(0.0, (event.point->x - picture->bounds.x) * r));
                double y = std::min(double(picture->height), std::max(0.0, (event.point->y - picture->bounds.y) * r));
                out.point = Point { round2(x), round2(y) };
            }
        }
        result.push_back(std::move(out));
    }
    return result;
}

core::Json capture_events_json(std::span<const CaptureEvent> events)
{
    Json list = Json::array();
    for (const auto& event : events)
        list.push_back(event_json(event));
    return list;
}

core::Json capture_file_json(const SopCaptureFile& file)
{
    return { { "format", file.format }, { "version", file.version }, { "id", file.id },
        { "createdAt", file.created_at }, { "updatedAt", file.updated_at },
        { "status", kStatusNames[size_t(file.status)] }, { "events", capture_events_json(file.events) },
        { "ocr", ocr_json(file.ocr) }, { "capture", info_json(file.capture) } };
}

// Only the last extension is replaced: "a.tar.gz" goes through "a.tar.tmp-write". A name whose
// only dot comes first, like ".notes", has no extension and gets the suffix appended.
fs::path draft_temporary_path(const fs::path& path)
{
    auto name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return path.parent_path() / (name + ".tmp-write");
    return path.parent_path() / (name.substr(0, dot) + ".tmp-write");
}

void write_draft_file_atomic(const fs::path& path, std::string_view bytes)
{
    std::error_code error;
    // A bare file name has no parent, and creating an empty path would be an error. Folders that
    // already exist are not an error.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), error);
        if (error)
            throw core::AppError::file(core::os_error_text(error));
    }
    // Lies in the target's own folder, so the rename stays within one directory and can replace
    // the old file in a single step.
    auto temporary = draft_temporary_path(path);
    // Flushed before the rename, so a crash cannot leave an empty capture.json behind.
    write_whole_file(temporary, bytes, true);
    fs::rename(temporary, path, error);
    if (error)
        throw core::AppError::file(core::os_error_text(error));
}

void write_capture_file(const fs::path& folder, const SopCaptureFile& file)
{
    std::string text;
    try {
        // The whole text is built before any file is touched, so a failure here leaves the disk
        // alone. Strict handling throws on strings that are not valid UTF-8 instead of altering
        // them, and numbers that are not finite come out as null.
        text = capture_file_json(file).dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& error) {
        throw core::AppError::data(error.what());
    }
    write_draft_file_atomic(folder / "capture.json", text);
}

SopCaptureFile read_capture_file(std::string_view text)
{
    // Must live until the function ends, since the Fields objects point into this tree. The
    // returned records own their strings.
    JsonNode root;
    try {
        root = core::read_json_node(text);
    } catch (const core::JsonReadError& error) {
        throw core::AppError::data(core::describe_json_error(text, error));
    }
    Reader reader(text);
    static constexpr std::string_view kKeys[]
        = { "format", "version", "id", "createdAt", "updatedAt", "status", "events", "ocr", "capture" };
    Fields fields(reader, root, "SopCaptureFile", kKeys);
    SopCaptureFile file;
    file.format = reader.text(fields.required(0));
    // Format and version are handed on as read; only their types and the 32-bit range are checked
    // here.
    file.version = reader.u32(fields.required(1));
    file.id = reader.text(fields.required(2));
    file.created_at = reader.u64(fields.required(3));
    file.updated_at = reader.u64(fields.required(4));
    // From here on the keys may be missing and leave the members at their defaults, but a null is
    // refused.
    if (auto* status = fields.defaulted(5))
        file.status = reader.variant<CaptureStatus>(*status, kStatusNames);
    if (auto* events = fields.defaulted(6))
        file.events = read_list<CaptureEvent>(
            reader, *events, [&](const JsonNode& item) { return read_event(reader, item); });
    if (auto* ocr = fields.defaulted(7))
        file.ocr = read_ocr(reader, *ocr);
    if (auto* capture = fields.defaulted(8))
        file.capture = read_info(reader, *capture);
    return file;
}

}
