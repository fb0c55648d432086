/*
 * Simulates screenshot readers and synthetic pointer input, and logs what was asked of them.
 * Opening a reader either throws the scripted failure or notes the target and returns a reader;
 * each read then asks the script, or makes a grey picture when there is none. One mutex guards
 * script, failure text and record, but the script itself runs outside it.
 */
#include "platform/sim/sim_screen.h"

#include "core/app_error.h"
#include "platform/sim/sim_desktop.h"

#include <mutex>

namespace tovrenic::platform::sim {

namespace {

struct State {
    std::mutex mutex;
    // Shared, so a script's own state lives on from read to read.
    std::shared_ptr<ScreenScript> script;
    std::string start_failure;
    SimScreenRecord record;
};

State& state()
{
    static State state;
    return state;
}

RgbaImage grey_picture(const ScreenReadTarget& target)
{
    PixelRect rect = target.rect;
    // Asks for the frame at each read, so the picture follows a resized window. Without frame
    // bounds the picture is 0 x 0 and has no pixels.
    if (target.kind == ScreenReadTarget::Kind::Window)
        rect = window_frame_bounds(target.window).value_or(PixelRect {});
    RgbaImage image;
    image.width = uint32_t(std::max(rect.right - rect.left, 0));
    image.height = uint32_t(std::max(rect.bottom - rect.top, 0));
    // Fills all four bytes of a pixel, so alpha is 0x80 as well.
    image.pixels.assign(size_t(image.width) * image.height * 4, 0x80);
    return image;
}

class SimScreenReader final : public ScreenReader {
public:
    explicit SimScreenReader(ScreenReadTarget target)
        : m_target(std::move(target))
    {
    }

    ~SimScreenReader() override
    {
        std::lock_guard lock(state().mutex);
        --state().record.open_readers;
    }

    std::optional<RgbaImage> read() override
    {
        std::shared_ptr<ScreenScript> script;
        {
            std::lock_guard lock(state().mutex);
            // Sharing ownership keeps this script alive through the call even if another replaces
            // it, and calling it unlocked lets it use screen_record() or set a new script without
            // deadlock.
            script = state().script;
        }
        // The pointer is null before a script is set and after a reset; the second test covers an
        // empty function, which would throw when called.
        if (!script || !*script)
            return grey_picture(m_target);
        return (*script)(m_target);
    }

private:
    ScreenReadTarget m_target;
};

}

void set_screen_script(ScreenScript script)
{
    std::lock_guard lock(state().mutex);
    state().script = std::make_shared<ScreenScript>(std::move(script));
}

void set_screen_start_failure(std::string text)
{
    std::lock_guard lock(state().mutex);
    state().start_failure = std::move(text);
}

SimScreenRecord screen_record()
{
    std::lock_guard lock(state().mutex);
    return state().record;
}

// Close readers first: the open count returns to zero here, and each later close still subtracts
// one.
void reset_screen_record()
{
    std::lock_guard lock(state().mutex);
    state().record = {};
    state().script.reset();
    state().start_failure.clear();
}

std::unique_ptr<ScreenReader> open_screen_reader(const ScreenReadTarget& target)
{
    std::lock_guard lock(state().mutex);
    // Comes before the record changes, so a failed open leaves no trace there.
    if (!state().start_failure.empty())
        throw core::AppError(state().start_failure);
    state().record.opened.push_back(target);
    ++state().record.open_readers;
    return std::make_unique<SimScreenReader>(target);
}

bool send_wheel_notch_down()
{
    std::lock_guard lock(state().mutex);
    ++state().record.wheel_notches;
    return true;
}

bool move_pointer(PixelPoint point)
{
    {
        std::lock_guard lock(state().mutex);
        state().record.pointer_moves.push_back(point);
    }
    // The desktop has its own mutex, so the block above ends first and the two are never held
    // together. Reading and setting are separate steps; nothing else should set the desktop in
    // between.
    auto desktop = sim_desktop();
    desktop.cursor = point;
    set_sim_desktop(std::move(desktop));
    return true;
}

}
