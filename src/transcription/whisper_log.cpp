/*
 * Hands one empty callback to both libraries' log setters; std::call_once makes concurrent first
 * callers wait until both are set.
 */
#include "transcription/whisper_log.h"

#include <ggml.h>
#include <whisper.h>

#include <mutex>

namespace tovrenic::transcription {

namespace {

void discard_log(ggml_log_level, const char*, void*)
{
}

}

void silence_recognizer_logs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(discard_log, nullptr);
        ggml_log_set(discard_log, nullptr);
    });
}

}
