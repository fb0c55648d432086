#include "platform/text_recognition.h"

#include "core/thread_pool.h"
#include "platform/linux/tesseract_text.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_text_recognition.h"

#include <cstdlib>
#include <atomic>
#include <future>
#include <mutex>

namespace tovrenic::platform {

namespace {

// One thread recognises, so one engine (and one team of the engine's own threads) serves the
// whole program however many callers wait.
struct RecognitionThread {
    core::ThreadPool pool { "recognition", 1 };
    // Set before the pool stops, so nothing asks it for work at exit once it has gone.
    static inline std::atomic<bool> ended { false };
    ~RecognitionThread() { ended.store(true); }
};

core::ThreadPool& recognition_thread()
{
    static RecognitionThread thread;
    return thread.pool;
}

// The engine's language data is shared through a cache of the engine's own that is made when it
// first loads; the engine lets go of it at exit before that cache ends. When the first load came
// so late that the thread has ended already (the program was exiting), the engine ended with it.
void end_engine_at_exit()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit([] {
            if (RecognitionThread::ended.load())
                return;
            auto ended = recognition_thread().submit([] { tesseract_end(); });
            try {
                ended.get();
            } catch (const std::future_error&) {
                // The thread stopped taking work meanwhile.
            }
        });
    });
}

}

uint32_t text_engine_max_dimension()
{
    if (sim_platform())
        return sim_text_recognition().max_dimension();
    return tesseract_max_dimension();
}

DecodedPicture decode_for_recognition(std::string_view encoded, const PictureFit& fit)
{
    if (sim_platform())
        return sim_text_recognition().decode(encoded, fit);
    return tesseract_decode(encoded, fit);
}

std::future<std::vector<EngineLine>> read_text_lines(std::shared_ptr<const DecodedPicture> picture, RecognitionStop stop)
{
    bool sim = sim_platform();
    return recognition_thread().submit([picture = std::move(picture), stop = std::move(stop), sim] {
        if (stop && *stop)
            return std::vector<EngineLine> {};
        if (sim)
            return sim_text_recognition().read_lines(stop.get());
        auto lines = tesseract_read_lines(*picture, stop.get());
        end_engine_at_exit();
        return lines;
    });
}

void check_text_language()
{
    if (sim_platform()) {
        sim_text_recognition().check_language();
        return;
    }
    recognition_thread().submit([] { tesseract_check_language(); }).get();
}

uint64_t text_engine_loads()
{
    return tesseract_engine_loads();
}

void start_text_recognition_thread()
{
    recognition_thread();
}

void end_text_recognition()
{
    auto& thread = recognition_thread();
    if (RecognitionThread::ended.exchange(true))
        return;
    if (!sim_platform() && tesseract_engine_loads() > 0) {
        auto ended = thread.submit([] { tesseract_end(); });
        try {
            ended.get();
        } catch (const std::future_error&) {
        }
    }
    thread.stop();
}

}
