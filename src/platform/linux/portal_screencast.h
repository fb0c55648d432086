#pragma once

#include "core/app_error.h"
#include "platform/display.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tovrenic::platform::portal {

// One stream the desktop shares: its PipeWire node and, where the portal says, its place on the
// desktop and its size in the desktop's logical units.
struct SharedStream {
    uint32_t node = 0;
    std::optional<PixelPoint> position;
    std::optional<PixelPoint> size;
    // The pointer comes beside the pictures (each buffer's cursor metadata), not drawn into them.
    bool pointer_metadata = false;
};

// What a screen cast is for: the texts of a declined dialog say so.
enum class SharePurpose { Recording, Picture };

// What is shared: one display, or one window the desktop's own dialog lets the person choose.
enum class ShareSource { Display, Window };

// What a ScreenCast session is asked to share.
struct ShareRequest {
    ShareSource source = ShareSource::Display;
    // The display asked for; displays only.
    MonitorRecord monitor;
    // Every display of the desktop, to tell which one a stream shows when it names no place.
    std::vector<MonitorRecord> displays;
    // The pointer drawn into the pictures, or where the desktop offers it, its position and picture
    // beside them.
    bool with_pointer = false;
    SharePurpose purpose = SharePurpose::Recording;
    // The restore tokens' file; empty keeps none.
    std::filesystem::path tokens;
    // Called once on the constructing thread when the desktop has not answered at once, which is
    // when it shows its dialog; may be empty.
    std::function<void()> dialog_open;
    // Asked to stop, it ends the wait on the desktop's dialog: the dialog is closed and the
    // constructor throws ShareCancelled.
    std::stop_token stop;
};

// The wait on the desktop's dialog was ended by a stop request.
class ShareCancelled : public core::AppError {
public:
    ShareCancelled();
};

// A ScreenCast session of the desktop portal (org.freedesktop.portal.ScreenCast on the session bus)
// sharing one display, on a D-Bus connection of its own. The first session for a display may ask the
// user; the restore token the portal answers with is kept in `tokens` under the display's key once
// the shared stream is known to show that display, so later sessions for it do not ask again. A
// stored token the portal refuses is dropped and the dialog asked once. A stream that shows another
// display than the one asked for is refused with a sentence naming the one shared. A window's token
// is kept apart from every display's, as the one window last chosen: which window it brings back is
// the desktop's choice (GNOME's portal takes the window of the same application whose title is the
// closest), so any window it shares is taken. Closing the session (destroying it) ends the shared
// stream.
class ScreenCastSession {
public:
    // Throws AppError with a whole sentence when the portal is missing, refuses, or the user declines.
    explicit ScreenCastSession(const ShareRequest& request);
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    const SharedStream& stream() const { return m_stream; }
    // True once the desktop has closed the session (its Closed signal): its stream is gone. Not
    // to be called on two threads at once.
    bool closed();
    // A new connection to the PipeWire daemon that serves the stream, owned by the caller.
    int open_pipewire_remote();

private:
    struct Bus;
    enum class Outcome { Shared, TryWithoutToken };
    Outcome share(const ShareRequest& request, const std::optional<std::string>& restore);

    std::unique_ptr<Bus> m_bus;
    SharedStream m_stream;
};

// Which display of `displays` a stream shows, by its place where it names one, else by its size
// where exactly one display has it; none when the stream does not tell.
std::optional<MonitorRecord> shared_display(const SharedStream& stream, const std::vector<MonitorRecord>& displays);

// Where the restore tokens are kept: "screen-sharing.json" in the program's settings folder.
std::filesystem::path restore_token_file();

// The stored token of a display ("x,y WxH" of its desktop rectangle), none when there is none or
// the file does not read; and the writing of a new one (none forgets the display's token).
std::optional<std::string> stored_restore_token(const std::filesystem::path& file, const std::string& display);
void store_restore_token(const std::filesystem::path& file, const std::string& display,
    const std::optional<std::string>& token);
std::string display_key(const MonitorRecord& monitor);

// The same for the window last chosen in the desktop's dialog, kept apart from the displays'.
std::optional<std::string> stored_window_token(const std::filesystem::path& file);
void store_window_token(const std::filesystem::path& file, const std::optional<std::string>& token);

// The kinds of source the portal on the session bus shares (AvailableSourceTypes: 1 displays,
// 2 windows); 0 when there is no portal or it does not answer.
uint32_t portal_source_types();

}
