#pragma once

#include "platform/text_recognition.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace tovrenic::platform {

// A recognition engine that hands out a scripted page: its picture is scaled (nearest pixel) to
// what the fit asks for, its lines are returned as scripted. Tests can make it fail, and hold its
// text passes until they let them go.
class SimTextRecognition {
public:
    uint32_t max_dimension() const;
    DecodedPicture decode(std::string_view encoded, const PictureFit& fit);
    std::vector<EngineLine> read_lines(const std::atomic<bool>* stop);

    void script(EnginePage page, uint32_t max_dimension = 0);
    // Every later call fails this way until cleared with nothing.
    void fail_with(std::optional<EngineError> error);
    // Throws the failure set with fail_with when it is a missing language.
    void check_language() const;
    // The size the last call asked the fit for and what it answered.
    std::optional<PictureSize> last_fit() const;

    // While held, a text pass waits (until released or stopped) before it hands out its lines.
    void hold();
    void release();
    // Text passes begun since the program started, and those waiting in a hold now.
    uint64_t passes() const;
    uint64_t held_passes() const;
    // How many different threads have decoded pictures since the program started.
    size_t decoding_threads() const;

private:
    mutable std::mutex m_mutex;
    EnginePage m_page;
    uint32_t m_max_dimension = 0;
    std::optional<EngineError> m_failure;
    std::optional<PictureSize> m_last_fit;
    std::condition_variable m_released;
    bool m_held = false;
    uint64_t m_passes = 0;
    uint64_t m_held_passes = 0;
    std::set<std::thread::id> m_decoders;
};

SimTextRecognition& sim_text_recognition();

}
