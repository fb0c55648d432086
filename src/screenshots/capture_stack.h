#pragma once

#include "core/json.h"
#include "platform/display.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::screenshots {

inline constexpr std::string_view kRecentCapturesFile = "recent-captures.json";
inline constexpr std::string_view kStackSettingsFile = "capture-stack.json";
inline constexpr std::string_view kStackStateFile = "capture-stack-state.json";

inline constexpr size_t kCardLimit = 4;
inline constexpr size_t kRecentLimit = 5;
inline constexpr uint32_t kMaxAutoDismissSeconds = 600;

// "screenshot", "video", "gif", "studio". A gif whose `makingGif` is set still names the MP4.
enum class CaptureKind { Screenshot, Video, Gif, Studio };

std::string_view capture_kind_name(CaptureKind kind);
std::optional<CaptureKind> capture_kind_from_name(std::string_view name);

// One capture, as stack cards, the recent list, the tray and command replies carry it.
struct Capture {
    std::string id;
    CaptureKind kind { CaptureKind::Screenshot };
    std::string path;
    std::optional<std::string> project_id;
    std::string title;
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::optional<uint64_t> duration_ms;
    std::optional<std::string> thumbnail;
    uint64_t created_at { 0 };
    std::optional<platform::DisplayId> display_id;
    bool making_gif { false };
    // Empty when the capture has no share link; the member is then left out.
    std::string share_url;

    bool operator==(const Capture&) const = default;
};

core::Json capture_to_json(const Capture& capture);
// Appends the compact JSON of the capture.
void write_capture(const Capture& capture, std::string& out);

enum class StackCorner { BottomRight, BottomLeft };

std::string_view stack_corner_name(StackCorner corner);

struct StackSettings {
    StackCorner corner { StackCorner::BottomRight };
    uint32_t auto_dismiss_seconds { 0 };

    bool operator==(const StackSettings&) const = default;
};

core::Json stack_settings_to_json(const StackSettings& settings);
void write_stack_settings(const StackSettings& settings, std::string& out);
// An object with the optional members `corner` and `autoDismissSeconds`, each at most once. Throws
// std::invalid_argument with the reason; the time is not lowered.
StackSettings stack_settings_from_json(const core::Json& value);
// The file forms of the three files; none when the text is not valid. Settings keep their
// auto-dismiss time as written.
std::optional<std::vector<Capture>> read_recent_captures(std::string_view text);
std::optional<StackSettings> read_stack_settings(std::string_view text);
std::optional<bool> read_stack_collapsed(std::string_view text);

struct StackCard {
    Capture capture;
    bool pinned { false };

    bool operator==(const StackCard&) const = default;
};

// Everything the stack lock guards.
struct StackContents {
    // The card column's height last reported by the stack window, logical units.
    std::optional<double> reported_height;
    // Oldest first, at most kCardLimit.
    std::vector<StackCard> cards;
    // Newest first, at most kRecentLimit.
    std::vector<Capture> recent;
    // The display the stack was last placed on.
    std::optional<platform::DisplayId> display;
    StackSettings settings;
    bool collapsed { false };
    // An editor is open: the stack stays below other windows, also when cards are added.
    bool kept_below { false };
};

// The stack of capture cards and the recent list behind it: one per process.
class CaptureStack {
public:
    CaptureStack(std::filesystem::path folder, StackContents contents)
        : m_folder(std::move(folder))
        , m_contents(std::move(contents))
    {
    }

    // The application-data folder the stack's files live in; needs no lock.
    const std::filesystem::path& folder() const { return m_folder; }

    // The share link recorded beside a screenshot file; none when there is no screenshot there or
    // it has no link. Set once at start-up; while it is empty a screenshot keeps the link it was
    // pushed with as long as its file exists.
    std::function<std::optional<std::string>(const std::filesystem::path&)> screenshot_share_link;

    class Guard {
    public:
        Guard(std::mutex& mutex, StackContents& contents)
            : m_lock(mutex)
            , m_contents(contents)
        {
        }
        StackContents* operator->() { return &m_contents; }
        StackContents& operator*() { return m_contents; }
        void unlock() { m_lock.unlock(); }

    private:
        std::unique_lock<std::mutex> m_lock;
        StackContents& m_contents;
    };

    // Held for a whole read-change-write-notify sequence; events to every window go after it.
    Guard lock() { return Guard(m_mutex, m_contents); }

private:
    std::filesystem::path m_folder;
    std::mutex m_mutex;
    StackContents m_contents;
};

// Reads the three files of the folder; missing or invalid ones give the defaults. Never fails.
std::shared_ptr<CaptureStack> load_capture_stack(const std::filesystem::path& folder);

// Copies of the recent captures whose path names an existing regular file, newest first.
std::vector<Capture> recent_captures_snapshot(CaptureStack& stack);

// Each writes its whole file in the folder, creating the folder; a failure is written to standard
// error and otherwise ignored, the values in memory staying in force.
void save_recent_captures(const std::filesystem::path& folder, const std::vector<Capture>& recent);
void save_stack_settings(const std::filesystem::path& folder, const StackSettings& settings);
void save_stack_collapsed(const std::filesystem::path& folder, bool collapsed);

}
