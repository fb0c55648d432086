/*
 * Keeps at most one running scrolling capture, holds the threads of stopped ones until they end,
 * and saves a finished capture as a picture. A session is moved into the slot and moved out again,
 * after which it can go to save_scroll_capture or to release. The mutex guards the slot and the
 * released list. Stopping only raises an atomic flag; the join comes later, when a release finds
 * the thread ended, or in the destructor.
 */
#include "screenshots/scroll_session.h"

#include "core/app_error.h"
#include "screenshots/screenshot_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tovrenic::screenshots {

namespace {

constexpr double kSideMargin = 8;
constexpr double kGapBelow = 12;
constexpr double kGapAbove = 12;
constexpr double kTopMargin = 28;
constexpr double kInsetFromBottom = 16;
constexpr const char* kNotRunning = "No scrolling capture is running";

bool ended(const ScrollThread& thread)
{
    // A result that is not valid counts as ended; the zero timeout polls without blocking.
    return !thread.result.valid() || thread.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void join(ScrollThread& thread)
{
    if (thread.thread.joinable())
        thread.thread.join();
}

}

ScrollCaptures::~ScrollCaptures()
{
    if (m_session) {
        m_session->stop->store(true);
        join(m_session->thread);
    }
    // These threads had their stop flag raised before they were put here, so joining is enough.
    // Destroying a std::thread that is still joinable would terminate the process.
    for (auto& thread : m_released)
        join(thread);
}

std::optional<ScrollSession> ScrollCaptures::take_scroll_session()
{
    std::lock_guard lock(m_mutex);
    auto session = std::move(m_session);
    // A moved-from optional still holds a value, so without the reset running() would stay true.
    m_session.reset();
    return session;
}

void ScrollCaptures::store(ScrollSession session)
{
    std::lock_guard lock(m_mutex);
    if (m_session) {
        // The replaced thread is parked rather than joined, so the caller does not wait for it
        // under the lock.
        m_session->stop->store(true);
        m_released.push_back(std::move(m_session->thread));
    }
    m_session = std::move(session);
}

bool ScrollCaptures::store_unless_running(ScrollSession& session)
{
    std::lock_guard lock(m_mutex);
    if (m_session)
        return false;
    m_session = std::move(session);
    return true;
}

bool ScrollCaptures::running() const
{
    std::lock_guard lock(m_mutex);
    return m_session.has_value();
}

void ScrollCaptures::set_auto(bool enabled)
{
    std::lock_guard lock(m_mutex);
    if (!m_session)
        throw core::AppError(kNotRunning);
    m_session->auto_scroll->store(enabled);
}

void ScrollCaptures::release(std::optional<ScrollSession> session)
{
    std::lock_guard lock(m_mutex);
    // Done even when no session is passed, so such a call still clears out ended threads.
    join_ended_locked();
    if (!session)
        return;
    session->stop->store(true);
    m_released.push_back(std::move(session->thread));
}

// The caller must hold m_mutex.
void ScrollCaptures::join_ended_locked()
{
    std::erase_if(m_released, [](ScrollThread& thread) {
        if (!ended(thread))
            return false;
        join(thread);
        return true;
    });
}

platform::Rect scroll_controls_rect(const platform::Rect& target, const platform::Rect& bounds)
{
    double min_x = bounds.x + kSideMargin;
    // Bounds narrower than 480 + 2 * 8 = 496 would put the maximum below the minimum, which
    // std::clamp does not allow.
    double max_x = std::max(min_x, bounds.x + bounds.width - kScrollControlsWidth - kSideMargin);
    double x = std::clamp(target.x + (target.width - kScrollControlsWidth) / 2, min_x, max_x);
    double y = target.y + target.height + kGapBelow;
    // With bounds 1080 high from 0 and a target at y = 100, 900 high, below is 1012 and ends at
    // 1076, past 1072. Above is 24, less than 28, so the controls go inside at 920.
    if (y + kScrollControlsHeight > bounds.y + bounds.height - kSideMargin) {
        y = target.y - kScrollControlsHeight - kGapAbove;
        if (y < bounds.y + kTopMargin)
            y = target.y + target.height - kScrollControlsHeight - kInsetFromBottom;
    }
    return { x, y, kScrollControlsWidth, kScrollControlsHeight };
}

StitchedScreenshot save_scroll_capture(const ScrollCaptureServices& services, const std::filesystem::path& folder,
    const std::string& name, ScrollSession& session)
{
    session.stop->store(true);
    // On another try the thread was already moved out and collected, so this is skipped and the
    // image kept in the session is used.
    if (session.thread.thread.joinable() || session.thread.result.valid())
        session.stitched = collect_stitched(std::move(session.thread));
    if (!session.stitched)
        throw core::AppError("Nothing was captured");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw core::AppError(core::os_error_text(error));
    if (!services.save_new_screenshot)
        throw core::AppError("The screenshot folder cannot name a new screenshot yet.");
    ImageSize size;
    auto named = services.save_new_screenshot(folder, name,
        [&](const std::filesystem::path& path) { size = write_stitched_image(path, *session.stitched); });
    // Reached only when the save did not throw; a failure before this leaves the image in the
    // session.
    session.stitched.reset();
    StitchedScreenshot screenshot { named.first, named.second, size.width, size.height };
    if (services.push_screenshot_card) {
        try {
            services.push_screenshot_card(screenshot, session.display_id);
        } catch (const std::exception& card) {
            std::fprintf(stderr, "tovrenic: the scrolling capture was saved but its card cannot be shown: %s\n",
                card.what());
        }
    }
    return screenshot;
}

}
