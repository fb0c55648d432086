/*
 * Plays the part of a text engine from scripted data: decoding ignores the encoded bytes and
 * returns the scripted picture at the size the fit picks, and a text pass returns the scripted
 * lines. A failure set beforehand is thrown on each path according to its kind: decoding throws
 * only an unreadable image, the language check only a missing language, a text pass any of them.
 * One mutex guards all the state, because the thread that sets the script need not be the one that
 * decodes or reads.
 */
#include "platform/sim/sim_text_recognition.h"

namespace tovrenic::platform {

namespace {

EnginePicture scaled(const EnginePicture& picture, PictureSize size)
{
    if (picture.width == size.width && picture.height == size.height)
        return picture;
    EnginePicture result { size.width, size.height, {} };
    result.bgra.resize(size_t { 4 } * size.width * size.height);
    // A source without pixels has nothing to copy, so the result keeps the asked size with every
    // byte zero.
    if (picture.width == 0 || picture.height == 0)
        return result;
    for (uint32_t y = 0; y < size.height; ++y) {
        // The product is taken in 64 bits so that it cannot overflow, and rounds down to a row
        // below picture.height. From 4 rows to 2, rows 0 and 2 are taken.
        auto from_y = uint64_t { y } * picture.height / size.height;
        for (uint32_t x = 0; x < size.width; ++x) {
            auto from_x = uint64_t { x } * picture.width / size.width;
            auto from = 4 * (from_y * picture.width + from_x);
            auto to = 4 * (uint64_t { y } * size.width + x);
            for (int c = 0; c < 4; ++c)
                result.bgra[to + c] = picture.bgra[from + c];
        }
    }
    return result;
}

}

uint32_t SimTextRecognition::max_dimension() const
{
    std::lock_guard lock(m_mutex);
    return m_max_dimension;
}

DecodedPicture SimTextRecognition::decode(std::string_view, const PictureFit& fit)
{
    std::lock_guard lock(m_mutex);
    m_decoders.insert(std::this_thread::get_id());
    if (m_failure && m_failure->failure() == EngineFailure::unreadable_image)
        throw *m_failure;
    // The fit runs with the mutex held, so it must not call back into this object.
    auto size = fit({ m_page.picture.width, m_page.picture.height });
    m_last_fit = size;
    return { scaled(m_page.picture, size), nullptr };
}

std::vector<EngineLine> SimTextRecognition::read_lines(const std::atomic<bool>* stop)
{
    std::unique_lock lock(m_mutex);
    // Counted before the hold, the stop and the failure are looked at, so a pass that gives no
    // lines counts too.
    ++m_passes;
    // wait_for gives up the mutex while it waits, which lets release() and held_passes() in. The
    // wait is cut into 5 ms pieces because setting the stop flag notifies nobody.
    if (m_held) {
        ++m_held_passes;
        // A stop is looked at now and then, as the real engine looks at it between words.
        while (m_held && !(stop && *stop))
            m_released.wait_for(lock, std::chrono::milliseconds(5));
        --m_held_passes;
    }
    // A stop wins over a scripted failure: the stopped pass returns no lines and does not throw.
    if (stop && *stop)
        return {};
    if (m_failure)
        throw *m_failure;
    return m_page.lines;
}

void SimTextRecognition::hold()
{
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void SimTextRecognition::release()
{
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_released.notify_all();
}

uint64_t SimTextRecognition::passes() const
{
    std::lock_guard lock(m_mutex);
    return m_passes;
}

uint64_t SimTextRecognition::held_passes() const
{
    std::lock_guard lock(m_mutex);
    return m_held_passes;
}

size_t SimTextRecognition::decoding_threads() const
{
    std::lock_guard lock(m_mutex);
    return m_decoders.size();
}

void SimTextRecognition::script(EnginePage page, uint32_t max_dimension)
{
    std::lock_guard lock(m_mutex);
    m_page = std::move(page);
    m_max_dimension = max_dimension;
}

void SimTextRecognition::check_language() const
{
    std::lock_guard lock(m_mutex);
    if (m_failure && m_failure->failure() == EngineFailure::no_language)
        throw *m_failure;
}

void SimTextRecognition::fail_with(std::optional<EngineError> error)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

std::optional<PictureSize> SimTextRecognition::last_fit() const
{
    std::lock_guard lock(m_mutex);
    return m_last_fit;
}

SimTextRecognition& sim_text_recognition()
{
    static SimTextRecognition engine;
    return engine;
}

}
