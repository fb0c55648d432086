#pragma once

#include "platform/text_recognition.h"

#include <mutex>
#include <optional>

namespace tovrenic::platform {

// A recognition engine that hands out a scripted page: its picture is scaled (nearest pixel) to
// what the fit asks for, its lines are returned as scripted. Tests can make it fail.
class SimTextRecognition {
public:
    uint32_t max_dimension() const;
    EnginePage recognize(std::string_view encoded, const PictureFit& fit);

    void script(EnginePage page, uint32_t max_dimension = 0);
    // Every later call fails this way until cleared with nothing.
    void fail_with(std::optional<EngineError> error);
    // The size the last call asked the fit for and what it answered.
    std::optional<PictureSize> last_fit() const;

private:
    mutable std::mutex m_mutex;
    EnginePage m_page;
    uint32_t m_max_dimension = 0;
    std::optional<EngineError> m_failure;
    std::optional<PictureSize> m_last_fit;
};

SimTextRecognition& sim_text_recognition();

}
