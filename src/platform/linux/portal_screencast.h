#pragma once

#include "platform/display.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tovrenic::platform::portal {

// One stream the desktop shares: its PipeWire node and, where the portal says, its place on the
// desktop and its size in the desktop's logical units.
struct SharedStream {
    uint32_t node = 0;
    std::optional<PixelPoint> position;
    std::optional<PixelPoint> size;
};

// A ScreenCast session of the desktop portal (org.freedesktop.portal.ScreenCast on the session bus)
// sharing one display, on a D-Bus connection of its own. The first session for a display may ask the
// user; the restore token the portal answers with is kept in `tokens`, so later sessions for the same
// display do not ask again. Closing the session (destroying it) ends the shared stream.
class ScreenCastSession {
public:
    // Throws AppError with a whole sentence when the portal is missing, refuses, or the user declines.
    ScreenCastSession(const MonitorRecord& monitor, bool with_pointer, const std::filesystem::path& tokens);
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    const SharedStream& stream() const { return m_stream; }
    // A new connection to the PipeWire daemon that serves the stream, owned by the caller.
    int open_pipewire_remote();

private:
    struct Bus;
    std::unique_ptr<Bus> m_bus;
    SharedStream m_stream;
};

// Where the restore tokens are kept: "screen-sharing.json" in the program's settings folder.
std::filesystem::path restore_token_file();

// The stored token of a display ("x,y WxH" of its desktop rectangle), none when there is none or
// the file does not read; and the writing of a new one (none forgets the display's token).
std::optional<std::string> stored_restore_token(const std::filesystem::path& file, const std::string& display);
void store_restore_token(const std::filesystem::path& file, const std::string& display,
    const std::optional<std::string>& token);
std::string display_key(const MonitorRecord& monitor);

}
