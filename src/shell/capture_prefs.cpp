/*
 * Keeps the capture settings in memory and in one JSON file. Reading the file goes from text to
 * JsonNode to CapturePrefs and is all or nothing, while a caller's patch comes as core::Json and
 * fails with a message. CapturePrefsStore changes m_prefs under m_mutex; patches and confirmed
 * areas are written at once, bar positions later by a saver thread. m_change_counter ties the two
 * together: a delayed copy is written only if no change was counted after it. m_mutex and
 * m_saver_mutex are never held together, so there is no lock order to keep.
 */
#include "shell/capture_prefs.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"
#include "core/thread_name.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace tovrenic::shell {

namespace {

// Equal to the length of kKeyPrefix, so the prefix alone is already long enough.
constexpr size_t kMinKeyBytes = 9;
constexpr size_t kMaxKeyBytes = 80;
constexpr size_t kMaxValueBytes = 32768;
constexpr size_t kMaxStorageEntries = 64;
constexpr double kMinAreaSide = 16;
constexpr std::string_view kKeyPrefix = "tovrenic-";

using core::JsonNode;

// Thrown inside the reader: the file is not a valid preferences file.
struct InvalidFile { };

// Accepts 9 to 80 bytes that start with the prefix and hold only ASCII letters, digits, `-` and
// `_`. The loop compares byte values, so the locale plays no part and the bytes of a non-ASCII
// letter are refused.
bool is_capture_setting_key(std::string_view key)
{
    if (key.size() < kMinKeyBytes || key.size() > kMaxKeyBytes || !key.starts_with(kKeyPrefix))
        return false;
    for (unsigned char c : key) {
        bool allowed
            = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

double node_number(const JsonNode& node)
{
    if (auto number = core::number_value(node))
        return *number;
    throw InvalidFile {};
}

uint32_t node_u32(const JsonNode& node)
{
    // Refuses rather than wraps: 4294967295 passes, while 4294967296 would become 0 in the cast
    // below.
    if (node.kind != JsonNode::Kind::Unsigned || node.unsigned_value > std::numeric_limits<uint32_t>::max())
        throw InvalidFile {};
    return static_cast<uint32_t>(node.unsigned_value);
}

// Hands back the node it was given, so the check can stand inside an expression such as a loop's
// range.
const JsonNode& object_node(const JsonNode& node)
{
    if (node.kind != JsonNode::Kind::Object)
        throw InvalidFile {};
    return node;
}

// The last value of each member; a record's members may repeat only where `repeats_allowed`.
std::map<std::string, const JsonNode*> members_of(const JsonNode& node, bool repeats_allowed)
{
    // The pointers lead into the parsed tree, so the map is usable only while that tree lives.
    std::map<std::string, const JsonNode*> members;
    for (const auto& member : object_node(node).members) {
        // With `x` given as 1 and then as 2, the second replaces the first and added is false.
        // That reads as 2 where repeats are allowed and ends the read where they are not.
        auto [found, added] = members.insert_or_assign(member.key, &member.value);
        if (!added && !repeats_allowed)
            throw InvalidFile {};
    }
    return members;
}

const JsonNode* member(const std::map<std::string, const JsonNode*>& members, const std::string& key)
{
    auto found = members.find(key);
    return found == members.end() ? nullptr : found->second;
}

// One missing or wrongly typed required member refuses the area, and with it the whole file.
// Members with other names are ignored.
AreaSelection area_from_node(const JsonNode& node)
{
    auto members = members_of(node, true);
    auto required = [&](const char* key) -> const JsonNode& {
        const auto* value = member(members, key);
        if (value == nullptr)
            throw InvalidFile {};
        return *value;
    };
    auto optional_u32 = [&](const char* key) -> std::optional<uint32_t> {
        const auto* value = member(members, key);
        // Absent and null mean the same here; to_json leaves an unset pixel size out.
        if (value == nullptr || value->kind == JsonNode::Kind::Null)
            return std::nullopt;
        return node_u32(*value);
    };
    AreaSelection area;
    area.display_id = node_u32(required("displayId"));
    area.x = node_number(required("x"));
    area.y = node_number(required("y"));
    area.width = node_number(required("width"));
    area.height = node_number(required("height"));
    area.pixel_width = optional_u32("pixelWidth");
    area.pixel_height = optional_u32("pixelHeight");
    return area;
}

BarPosition bar_from_node(const JsonNode& node)
{
    auto members = members_of(node, true);
    const auto* x = member(members, "x");
    const auto* y = member(members, "y");
    if (x == nullptr || y == nullptr)
        throw InvalidFile {};
    return { node_number(*x), node_number(*y) };
}

// A repeated key keeps its last value. Unlike in members_of, every value still goes through read,
// so a bad one refuses the file even when a later one would replace it.
template<typename Value, typename Read> std::map<std::string, Value> map_from_node(const JsonNode& node, Read read)
{
    std::map<std::string, Value> map;
    for (const auto& member : object_node(node).members)
        map.insert_or_assign(member.key, read(member.value));
    return map;
}

// Absent sections keep their defaults, so `{}` is a valid file. Null counts as absent for
// lastAreaDisplay and textArea, which are written as null when unset, but it is refused for the
// three maps.
CapturePrefs prefs_from_node(const JsonNode& root)
{
    auto members = members_of(root, false);
    CapturePrefs prefs;
    if (const auto* storage = member(members, "storage")) {
        prefs.storage = map_from_node<std::string>(*storage, [](const JsonNode& value) {
            if (value.kind != JsonNode::Kind::String)
                throw InvalidFile {};
            return value.text;
        });
    }
    if (const auto* areas = member(members, "areas"))
        prefs.areas = map_from_node<AreaSelection>(*areas, area_from_node);
    if (const auto* last = member(members, "lastAreaDisplay"); last != nullptr && last->kind != JsonNode::Kind::Null)
        prefs.last_area_display = node_u32(*last);
    if (const auto* text_area = member(members, "textArea");
        text_area != nullptr && text_area->kind != JsonNode::Kind::Null)
        prefs.text_area = area_from_node(*text_area);
    if (const auto* bars = member(members, "barPositions"))
        prefs.bar_positions = map_from_node<BarPosition>(*bars, bar_from_node);
    return prefs;
}

core::Json object_of_map(const auto& map, const auto& write)
{
    // Starts as an object so that an empty map is written as `{}`; a null would be refused by
    // map_from_node.
    auto object = core::Json::object();
    for (const auto& [key, value] : map)
        object[key] = write(value);
    return object;
}

// Throws the refusal that ends the command; the patch is applied to `storage` only when all of it passes.
void apply_storage_changes(
    std::map<std::string, std::string>& storage, const std::map<std::string, std::optional<std::string>>& changes)
{
    // Works on a copy: if the third change throws, the first two have not reached storage either.
    auto changed = storage;
    for (const auto& [key, value] : changes) {
        if (!is_capture_setting_key(key))
            throw core::AppError(key + " is not a capture setting");
        // No value means removal, and erasing a key that is not there does nothing.
        if (!value) {
            changed.erase(key);
            continue;
        }
        if (value->size() > kMaxValueBytes)
            throw core::AppError(key + " is too large");
        // Only a new key counts against the limit, so with 64 entries an existing key can still
        // get another value.
        if (!changed.contains(key) && changed.size() >= kMaxStorageEntries)
            throw core::AppError("Too many capture settings");
        changed[key] = *value;
    }
    storage = std::move(changed);
}

// Makes the folder first: the settings folder may not exist before the first save.
void save_capture_prefs_file(const std::filesystem::path& path, const CapturePrefs& prefs)
{
    std::error_code error;
    // This overload reports through error instead of throwing, and a folder that exists already is
    // not an error.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        throw core::AppError::file("could not create " + path.parent_path().string() + ": " + error.message());
    core::write_file_atomic(path, write_capture_prefs(prefs));
}

// The returned reference points into object, which must outlive it.
const core::Json& required_member(const core::Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end())
        throw std::invalid_argument(std::string("missing field `") + key + "`");
    return *found;
}

double json_number(const core::Json& value, const char* key)
{
    if (!value.is_number())
        throw std::invalid_argument(std::string("invalid type for `") + key + "`: expected a number");
    return value.get<double>();
}

uint32_t json_u32(const core::Json& value, const char* key)
{
    // A parsed 5 counts as unsigned, while -1 and 5.0 do not. The type is tested first because get
    // would convert a negative number instead of refusing it.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument(
            std::string("invalid value for `") + key + "`: expected an unsigned 32-bit integer");
    return static_cast<uint32_t>(value.get<uint64_t>());
}

}

// JSON object keys are text, so display 3 is kept under `3` in the areas and bar positions.
std::string display_key(uint32_t display_id)
{
    return std::to_string(display_id);
}

core::Json to_json(const AreaSelection& area)
{
    core::Json json = {
        { "displayId", area.display_id },
        { "x", area.x },
        { "y", area.y },
        { "width", area.width },
        { "height", area.height },
    };
    if (area.pixel_width)
        json["pixelWidth"] = *area.pixel_width;
    if (area.pixel_height)
        json["pixelHeight"] = *area.pixel_height;
    return json;
}

// Writes every section, even an empty or unset one, in the form prefs_from_node reads back.
std::string write_capture_prefs(const CapturePrefs& prefs)
{
    core::Json json = core::Json::object();
    json["storage"] = object_of_map(prefs.storage, [](const std::string& value) { return core::Json(value); });
    json["areas"] = object_of_map(prefs.areas, [](const AreaSelection& area) { return to_json(area); });
    json["lastAreaDisplay"] = prefs.last_area_display ? core::Json(*prefs.last_area_display) : core::Json(nullptr);
    json["textArea"] = prefs.text_area ? to_json(*prefs.text_area) : core::Json(nullptr);
    json["barPositions"] = object_of_map(prefs.bar_positions, [](const BarPosition& position) {
        return core::Json { { "x", position.x }, { "y", position.y } };
    });
    return core::to_pretty_json(json);
}

// Broken JSON and well-formed JSON of the wrong shape both give nullopt, so the caller cannot tell
// them apart.
std::optional<CapturePrefs> read_capture_prefs(std::string_view text)
{
    try {
        return prefs_from_node(core::read_json_node(text));
    } catch (const InvalidFile&) {
        return std::nullopt;
    } catch (const core::JsonReadError&) {
        return std::nullopt;
    }
}

// Reads the same members as area_from_node, but from a caller's JSON: a failure is a
// std::invalid_argument with a message instead of a refused file.
AreaSelection area_from_json(const core::Json& json)
{
    if (!json.is_object())
        throw std::invalid_argument("invalid type: expected an area object");
    auto optional_u32 = [&](const char* key) -> std::optional<uint32_t> {
        auto found = json.find(key);
        if (found == json.end() || found->is_null())
            return std::nullopt;
        return json_u32(*found, key);
    };
    AreaSelection area;
    area.display_id = json_u32(required_member(json, "displayId"), "displayId");
    area.x = json_number(required_member(json, "x"), "x");
    area.y = json_number(required_member(json, "y"), "y");
    area.width = json_number(required_member(json, "width"), "width");
    area.height = json_number(required_member(json, "height"), "height");
    area.pixel_width = optional_u32("pixelWidth");
    area.pixel_height = optional_u32("pixelHeight");
    return area;
}

void from_json(const core::Json& json, CapturePrefsPatch& patch)
{
    if (!json.is_object())
        throw std::invalid_argument("invalid type: expected a patch object");
    // Starts from an empty patch, so nothing left in the target from before is mixed in.
    patch = {};
    if (auto storage = json.find("storage"); storage != json.end()) {
        if (!storage->is_object())
            throw std::invalid_argument("invalid type for `storage`: expected an object");
        for (const auto& [key, value] : storage->items()) {
            // Null is kept as nullopt, which apply_storage_changes takes as a removal; a key left
            // out means no change.
            if (value.is_null())
                patch.storage[key] = std::nullopt;
            else if (value.is_string())
                patch.storage[key] = value.get<std::string>();
            else
                throw std::invalid_argument("invalid type for `storage." + key + "`: expected a string or null");
        }
    }
    // A null area is the same as none, unlike storage, which must be an object when present.
    if (auto area = json.find("area"); area != json.end() && !area->is_null())
        patch.area = area_from_json(*area);
}

void keep_remembered_area(CapturePrefs& prefs, const AreaSelection& area)
{
    // The negated comparison makes NaN fail too. An area 15.9 wide is dropped without an error and
    // the display's earlier one stays, while 16 by 16 is kept.
    if (!(area.width >= kMinAreaSide) || !(area.height >= kMinAreaSide))
        return;
    prefs.last_area_display = area.display_id;
    prefs.areas[display_key(area.display_id)] = area;
}

CapturePrefsStore::CapturePrefsStore(
    std::filesystem::path path, CapturePrefs prefs, bool saved, std::chrono::milliseconds delay)
    : m_path(std::move(path))
    , m_delay(delay)
    , m_prefs(std::move(prefs))
    , m_saved(saved)
{
    // Started in the body, when the other members are ready, because run_saver uses the mutex and
    // m_delayed straight away.
    m_saver = std::thread([this] {
        core::set_current_thread_name("capture-prefs-save");
        run_saver();
    });
}

// Waits for the saver, which first writes a pending bar position without sitting out its delay.
CapturePrefsStore::~CapturePrefsStore()
{
    {
        // Set under the mutex, or it could change between the saver's test and its wait, and the
        // wake-up would be missed.
        std::lock_guard lock(m_saver_mutex);
        m_stopping = true;
    }
    m_saver_wake.notify_all();
    m_saver.join();
}

std::shared_ptr<CapturePrefsStore> CapturePrefsStore::load(
    const std::filesystem::path& folder, std::chrono::milliseconds delay)
{
    auto path = folder / kCapturePrefsFileName;
    std::optional<CapturePrefs> prefs;
    if (auto text = core::read_whole_file(path))
        prefs = read_capture_prefs(*text);
    // Without valid preferences the store starts from defaults and saved is false. The file on
    // disk stays as it is until the next save.
    bool saved = prefs.has_value();
    return std::make_shared<CapturePrefsStore>(std::move(path), prefs.value_or(CapturePrefs {}), saved, delay);
}

// Returns a copy, so the caller can read it without holding the lock.
CapturePrefs CapturePrefsStore::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_prefs;
}

// The caller must hold m_mutex. Raising the counter makes a delayed save queued earlier stale;
// m_prefs already holds its bar position, so this write covers it. m_saved is set only when the
// write does not throw.
void CapturePrefsStore::save_now_locked()
{
    ++m_change_counter;
    save_capture_prefs_file(m_path, m_prefs);
    m_saved = true;
}

// Refusals and write errors reach the caller as exceptions. A refused storage change is thrown
// before the area or the file is touched.
void CapturePrefsStore::apply_patch(const CapturePrefsPatch& patch)
{
    std::lock_guard lock(m_mutex);
    apply_storage_changes(m_prefs.storage, patch.storage);
    if (patch.area)
        keep_remembered_area(m_prefs, *patch.area);
    save_now_locked();
}

// Unlike in apply_patch, a failed write is only printed, and the area stays remembered in memory.
void CapturePrefsStore::confirm_area(const AreaSelection& area, bool text_capture)
{
    std::lock_guard lock(m_mutex);
    // There is one text area, kept at any size; other areas must pass the minimum size and are
    // kept per display.
    if (text_capture)
        m_prefs.text_area = area;
    else
        keep_remembered_area(m_prefs, area);
    try {
        save_now_locked();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: %s\n", error.what());
    }
}

// Answers whether the position changed. snapshot() sees the new place at once, while the file
// follows after the delay.
bool CapturePrefsStore::remember_bar_position(uint32_t display_id, BarPosition position)
{
    DelayedSave save;
    {
        std::lock_guard lock(m_mutex);
        auto key = display_key(display_id);
        if (auto found = m_prefs.bar_positions.find(key);
            found != m_prefs.bar_positions.end() && found->second == position)
            return false;
        m_prefs.bar_positions[key] = position;
        // The number and the copy are taken under the same lock, so they belong to the same state.
        save.generation = ++m_change_counter;
        save.copy = m_prefs;
    }
    // With a delay of 500 ms, moves at 0 and 300 ms give one write, due at 800 ms, because the
    // second save replaces the first.
    save.due = std::chrono::steady_clock::now() + m_delay;
    {
        std::lock_guard lock(m_saver_mutex);
        // Two callers can take numbers 5 and 6 and arrive here in reverse order; the test keeps 6.
        if (!m_delayed || m_delayed->generation < save.generation)
            m_delayed = std::move(save);
    }
    m_saver_wake.notify_all();
    return true;
}

// Holds m_saver_mutex except while it waits or writes. After each wake-up it looks at the state
// afresh, so a spurious wake-up or a replaced save needs no case of its own.
void CapturePrefsStore::run_saver()
{
    std::unique_lock saver_lock(m_saver_mutex);
    while (true) {
        if (!m_delayed) {
            // Stopping counts only when nothing is pending, so a queued save gets its turn before
            // the thread ends.
            if (m_stopping)
                return;
            m_saver_wake.wait(saver_lock);
            continue;
        }
        if (!m_stopping && std::chrono::steady_clock::now() < m_delayed->due) {
            m_saver_wake.wait_until(saver_lock, m_delayed->due);
            continue;
        }
        auto save = std::move(*m_delayed);
        // A moved-from optional still holds an object, so without the reset the loop would take
        // the emptied save again.
        m_delayed.reset();
        saver_lock.unlock();
        {
            // Held through the write, so no other save can come between the test and the write and
            // then be overwritten by this older copy.
            std::lock_guard lock(m_mutex);
            // A copy numbered 7 is dropped once the counter is 8, because the later change brings
            // its own write of the whole preferences.
            if (m_change_counter.load() == save.generation) {
                try {
                    save_capture_prefs_file(m_path, save.copy);
                    m_saved = true;
                } catch (const std::exception& error) {
                    // Caught here because an exception that leaves a thread's function ends the
                    // whole program.
                    std::fprintf(stderr, "tovrenic: could not remember the recorder bar's place: %s\n", error.what());
                }
            }
        }
        saver_lock.lock();
    }
}

// Builds the JSON from a snapshot, so the lock is not held meanwhile. Areas and bar positions are
// not part of the reply.
core::Json CapturePrefsStore::reply() const
{
    auto prefs = snapshot();
    core::Json storage = core::Json::object();
    for (const auto& [key, value] : prefs.storage)
        storage[key] = value;
    return { { "storage", std::move(storage) }, { "saved", saved() } };
}

core::Json get_capture_prefs(const CapturePrefsStore& store)
{
    return store.reply();
}

core::Json update_capture_prefs(CapturePrefsStore& store, const CapturePrefsPatch& patch)
{
    // A throw here means no reply. Otherwise the reply is read afresh, so it can also show a
    // change another thread made in between.
    store.apply_patch(patch);
    return store.reply();
}

}
