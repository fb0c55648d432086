#pragma once

#include "core/json.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tovrenic::shell {

inline constexpr std::string_view kCapturePrefsFileName = "capture-prefs.json";

// An area on one display, logical units from the display's top-left corner.
struct AreaSelection {
    uint32_t display_id { 0 };
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    std::optional<uint32_t> pixel_width;
    std::optional<uint32_t> pixel_height;

    bool operator==(const AreaSelection&) const = default;
};

// The recorder bar on one display: its horizontal centre from the display's left edge and its
// bottom edge from the display's top edge, logical units.
struct BarPosition {
    double x { 0 };
    double y { 0 };

    bool operator==(const BarPosition&) const = default;
};

// Maps are keyed by the display id in decimal and ordered byte by byte ("10" before "9").
struct CapturePrefs {
    std::map<std::string, std::string> storage;
    std::map<std::string, AreaSelection> areas;
    std::optional<uint32_t> last_area_display;
    std::optional<AreaSelection> text_area;
    std::map<std::string, BarPosition> bar_positions;

    bool operator==(const CapturePrefs&) const = default;
};

// The argument of update_capture_prefs: a null storage value removes its key.
struct CapturePrefsPatch {
    std::map<std::string, std::optional<std::string>> storage;
    std::optional<AreaSelection> area;
};

core::Json to_json(const AreaSelection& area);
// The file's text: pretty, two-space indent, every member present, no newline at the end.
std::string write_capture_prefs(const CapturePrefs& prefs);
// Nothing when the text is not a valid preferences file (the whole file is then ignored).
std::optional<CapturePrefs> read_capture_prefs(std::string_view text);

// Reads the argument as the dispatcher hands it over; throws a description of the first mismatch.
void from_json(const core::Json& json, CapturePrefsPatch& patch);
AreaSelection area_from_json(const core::Json& json);

std::string display_key(uint32_t display_id);

// Remembers an area of at least 16 by 16 as its display's and as the last one.
void keep_remembered_area(CapturePrefs& prefs, const AreaSelection& area);

// The capture preferences and their file. One per process. Changes from the page and from the
// area pickers are written at once; bar moves are written by the "capture-prefs-save" thread 500 ms
// after the last one, unless a change saved at once came after it. The store's lock is held for
// every change and every write, never across a window request.
class CapturePrefsStore {
public:
    static constexpr std::chrono::milliseconds kDelayedSaveAfter { 500 };

    CapturePrefsStore(std::filesystem::path path, CapturePrefs prefs, bool saved,
        std::chrono::milliseconds delay = kDelayedSaveAfter);
    ~CapturePrefsStore();
    CapturePrefsStore(const CapturePrefsStore&) = delete;
    CapturePrefsStore& operator=(const CapturePrefsStore&) = delete;

    // Reads "capture-prefs.json" in `folder`; a missing or invalid file gives the defaults, unsaved.
    static std::shared_ptr<CapturePrefsStore> load(
        const std::filesystem::path& folder, std::chrono::milliseconds delay = kDelayedSaveAfter);

    const std::filesystem::path& path() const { return m_path; }
    CapturePrefs snapshot() const;
    // True once the file was read, or a save succeeded.
    bool saved() const { return m_saved.load(); }
    uint64_t change_count() const { return m_change_counter.load(); }

    // Checks the whole patch, applies it and writes the file; throws the first refusal with
    // nothing changed, or the write's error with the change kept in memory.
    void apply_patch(const CapturePrefsPatch& patch);
    // The area pickers' confirmation: a text capture's area, or every other purpose's. A failed
    // write is reported on standard error; the change stays in memory.
    void confirm_area(const AreaSelection& area, bool text_capture);
    // Stores a bar position and schedules the delayed save; false when it was already stored.
    bool remember_bar_position(uint32_t display_id, BarPosition position);

    // {storage, saved}: the reply of both commands.
    core::Json reply() const;

private:
    // The caller holds m_mutex.
    void save_now_locked();
    void run_saver();

    std::filesystem::path m_path;
    std::chrono::milliseconds m_delay;
    mutable std::mutex m_mutex;
    CapturePrefs m_prefs;
    std::atomic<uint64_t> m_change_counter { 0 };
    std::atomic<bool> m_saved { false };

    struct DelayedSave {
        uint64_t generation { 0 };
        CapturePrefs copy;
        std::chrono::steady_clock::time_point due;
    };
    std::mutex m_saver_mutex;
    std::condition_variable m_saver_wake;
    std::optional<DelayedSave> m_delayed;
    bool m_stopping { false };
    std::thread m_saver;
};

core::Json get_capture_prefs(const CapturePrefsStore& store);
core::Json update_capture_prefs(CapturePrefsStore& store, const CapturePrefsPatch& patch);

}
