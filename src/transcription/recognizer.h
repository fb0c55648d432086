#pragma once

#include "transcription/recognition.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::transcription {

// whisper.cpp on the CPU: the model is loaded into the transcriber's cache (kept while runs use
// the same model) and one greedy run detects the language, times tokens and builds words.
RecognitionResult run_whisper(Transcriber& transcriber, RecognitionRequest request);

// The user's sentence for a whisper.cpp error code, with the code at its end.
std::string whisper_error_message(int32_t code);

// The pieces of a run that need no model.

// Empty, "(...)", "[...]", or at least two bytes between asterisks.
bool is_annotation(std::string_view trimmed);

struct RecognizedToken {
    std::string text;
    uint64_t start { 0 };
    uint64_t end { 0 };
};

// The words of one segment [segment_start, segment_end]: tokens that continue a word (no leading
// space, or no letter or digit) join the previous one; annotations and wordless pieces go.
std::vector<TimedText> join_tokens_into_words(
    const std::vector<RecognizedToken>& tokens, uint64_t segment_start, uint64_t segment_end);

// Root mean square of each 10 ms (160-sample) frame.
std::vector<float> energy_frames(std::span<const float> samples);
// 15 % of the 95th-percentile frame energy, at most 0.018.
float silence_threshold(const std::vector<float>& energy);
// Moves word edges out of silences of 120 ms or more and trims silent 10 ms edges.
void refine_words_by_energy(std::vector<TimedText>& words, const std::vector<float>& energy, float threshold);

// Orders one segment's words (each starts no earlier than the previous one ended), refines them
// against the energy and removes what overlaps remain.
void settle_segment_words(std::vector<TimedText>& words, const std::vector<float>& energy, float threshold);

}
