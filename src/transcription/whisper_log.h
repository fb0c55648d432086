#pragma once

namespace tovrenic::transcription {

// Points the log output of whisper.cpp and ggml at a callback that drops every message; once per process.
void silence_recognizer_logs();

}
