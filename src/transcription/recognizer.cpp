/*
 * Turns 16 kHz samples into timed segments and words with whisper.cpp. run_whisper takes the model
 * from the transcriber's one-entry cache, gives the run a whisper state of its own, then walks the
 * segments that come out. The tokens of a segment are joined into words, which are put in order
 * and shifted against frame energies taken from the same samples. Times leave whisper.cpp in
 * centiseconds and are milliseconds everywhere else here. The word helpers keep no state between
 * calls.
 */
#include "transcription/recognizer.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "core/text.h"
#include "core/unicode_class.h"
#include "transcription/transcriber.h"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace tovrenic::transcription {

// Owns the whisper context and frees it when the last shared_ptr goes, be it the cache's or a
// run's. Copying is deleted because two owners would free the same context twice.
struct RecognizerContext {
    explicit RecognizerContext(whisper_context* context)
        : context(context)
    {
    }
    ~RecognizerContext() { whisper_free(context); }
    RecognizerContext(const RecognizerContext&) = delete;
    RecognizerContext& operator=(const RecognizerContext&) = delete;

    whisper_context* context;
};

namespace {

constexpr const char* kRetry = "Retry, or choose another model in Settings → Transcription.";
constexpr const char* kNoContext = "Failed to create a new whisper context.";
constexpr uint64_t kFrameMs = 10;
// Must agree with kFrameMs: 16,000 samples a second times 10 ms is 160. is_silent relies on this
// when it turns a time into a frame index.
constexpr size_t kFrameSamples = 160;

std::string trimmed(std::string_view text)
{
    return std::string(core::trim_white_space(text));
}

// Decodes one code point; advances `i`. Invalid bytes count as U+FFFD.
char32_t next_code_point(std::string_view text, size_t& i)
{
    auto byte = uint8_t(text[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one. The caller
    // must pass i < text.size(), and i moves on by at least one byte, so loops over the text end.
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    // Keeps the payload bits of the lead byte. For C3 A9 the length is 2, the mask is 0x1F and the
    // value 3; the loop then gives 3 << 6 | 0x29 = 0xE9.
    char32_t value = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k)
        value = value << 6 | (uint8_t(text[i + k]) & 0x3F);
    i += length;
    return value;
}

bool has_letter_or_digit(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        if (core::is_alphabetic_or_numeric(next_code_point(text, i)))
            return true;
    }
    return false;
}

// Negative times become 0, which also keeps them from wrapping to huge unsigned values; 123
// becomes 1230.
uint64_t centiseconds_to_ms(int64_t value)
{
    return value <= 0 ? 0 : uint64_t(value) * 10;
}

// Looks up the frame that holds the given time: 1234 ms falls in frame 123. Times past the last
// frame count as silent, and a frame exactly at the threshold does not.
bool is_silent(const std::vector<float>& energy, float threshold, uint64_t ms)
{
    auto frame = ms / kFrameMs;
    if (frame >= energy.size())
        return true;
    return energy[frame] < threshold;
}

// Finds the longest silence of at least 12 frames inside the word, cuts the word on the side where
// that silence lies, then trims silent frames from both edges. It may also move the start of the
// next word back, so words must be refined from left to right.
void refine_word(std::vector<TimedText>& words, size_t index, const std::vector<float>& energy, float threshold)
{
    auto s = words[index].start;
    auto e = words[index].end;
    if (e <= s + 20)
        return;
    std::optional<std::pair<uint64_t, uint64_t>> best;
    std::optional<uint64_t> run_start;
    uint64_t run_count = 0;
    // Steps on the frame grid, so a word starting at 1005 is scanned from 1000; run_start is then
    // held at 1005 so that the silence does not begin before the word.
    for (uint64_t m = s / kFrameMs * kFrameMs; m < e; m += kFrameMs) {
        if (!is_silent(energy, threshold, m)) {
            run_start.reset();
            continue;
        }
        if (!run_start) {
            run_start = std::max(s, m);
            run_count = 1;
        } else {
            ++run_count;
        }
        if (run_count >= 12) {
            uint64_t run_end = std::min(m + kFrameMs, e);
            // The strict comparison keeps the earlier of two equally long silences. A run that
            // goes on growing replaces its own shorter entry.
            if (!best || run_end - *run_start > best->second - best->first)
                best = std::pair { *run_start, run_end };
        }
    }
    if (best) {
        auto [bs, be] = *best;
        // Compares the middle of the silence with the middle of the word. For a word 1000–1600
        // with silence 1300–1500, 1400 is not before 1300, so the word ends at 1300 and the sound
        // after 1500 goes to the next word. With silence 1050–1200 the word would start at 1200
        // instead.
        if (bs + (be - bs) / 2 >= s + (e - s) / 2) {
            if (index + 1 < words.size() && be < e)
                words[index + 1].start = std::min(words[index + 1].start, be);
            e = bs;
        } else {
            s = be;
        }
    }
    // The bounds stop the trimming while some of the word is left: a silent word 1000–1030 shrinks
    // to 1000–1010, not to nothing.
    while (e > s + kFrameMs && is_silent(energy, threshold, e - kFrameMs))
        e -= kFrameMs;
    while (s + kFrameMs < e && is_silent(energy, threshold, s))
        s += kFrameMs;
    // When a silence covers the whole word, the cut leaves e equal to s. The word then keeps the
    // times it had.
    if (e > s) {
        words[index].start = s;
        words[index].end = e;
    }
}

// Returns the cached model or loads the requested one. The lock is held during the load, so two
// runs cannot load at the same time. The returned shared_ptr keeps the model alive for its run
// even if another run replaces the cache entry.
std::shared_ptr<RecognizerContext> recognizer_context(Transcriber& transcriber, const RecognitionRequest& request)
{
    std::lock_guard lock(transcriber.context_lock());
    auto& cache = transcriber.context_cache();
    if (cache && cache->first == request.model_id)
        return cache->second;
    // Let go before loading, so that the old and the new model are not both in memory unless a run
    // still uses the old one. After a failed load the cache stays empty.
    cache.reset();
    auto path = request.model_path.string();
    // c_str() would end at the NUL and name a different, shorter path.
    if (path.find('\0') != std::string::npos)
        throw core::AppError("Could not load the transcription model: the model path holds a NUL character.");
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    params.dtw_n_top = -1;
    params.dtw_aheads = { 0, nullptr };
    params.dtw_mem_size = size_t(128) * 1024 * 1024;
    // The context is made without a state because each run creates its own, which lets several
    // runs share one loaded model.
    auto* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    if (!context)
        throw core::AppError(std::string("Could not load the transcription model: ") + kNoContext);
    auto shared = std::make_shared<RecognizerContext>(context);
    cache.emplace(request.model_id, shared);
    return shared;
}

// Frees the state on every way out of run_whisper, exceptions included.
struct StateHandle {
    whisper_state* state;
    ~StateHandle() { whisper_free_state(state); }
};

// A positive setting wins. Otherwise the hardware count is used up to 8, or 4 when the library
// reports 0, its value for unknown.
int thread_count(const Transcriber& transcriber)
{
    if (transcriber.recognizer_threads() > 0)
        return transcriber.recognizer_threads();
    auto count = std::thread::hardware_concurrency();
    if (count == 0)
        return 4;
    return int(std::min(count, 8u));
}

// `data` points at the request's progress function, which may be empty.
void report_progress(whisper_context*, whisper_state*, int progress, void* data)
{
    auto* progress_target = static_cast<const std::function<void(int)>*>(data);
    if (*progress_target)
        (*progress_target)(progress);
}

// `data` is null when the request came without a cancel flag; such a run is never aborted.
bool should_abort(void* data)
{
    return data && static_cast<std::atomic<bool>*>(data)->load();
}

std::string run_failure_text(int code)
{
    switch (code) {
    case -1:
        return std::string("The audio could not be prepared for the transcription model. ") + kRetry;
    case 7:
        return std::string("The transcription model could not process the audio. ") + kRetry;
    case 8:
        return std::string("The transcription model could not turn the audio into text. ") + kRetry;
    default:
        return whisper_error_message(code);
    }
}

}

std::string whisper_error_message(int32_t code)
{
    std::string message;
    switch (code) {
    case -1:
    case -2:
        message = "The audio could not be prepared for the transcription model.";
        break;
    case -3:
        message = "The transcription model could not detect the spoken language.";
        break;
    case -6:
        message = "The transcription model could not process the audio.";
        break;
    case -7:
        message = "There was not enough memory to run the transcription model.";
        break;
    case -8:
    case -9:
        message = "The transcription model could not turn the audio into text.";
        break;
    default:
        message = "The transcription model failed.";
        break;
    }
    return message + " " + kRetry + " (whisper.cpp error " + std::to_string(code) + ")";
}

bool is_annotation(std::string_view text)
{
    if (text.empty())
        return true;
    if (text.front() == '(' && text.back() == ')')
        return true;
    if (text.front() == '[' && text.back() == ']')
        return true;
    // A lone "*" is both the first and the last byte, so the length is checked here. The bracket
    // tests need no such check because their two ends differ.
    return text.size() >= 2 && text.front() == '*' && text.back() == '*';
}

std::vector<TimedText> join_tokens_into_words(
    const std::vector<RecognizedToken>& tokens, uint64_t segment_start, uint64_t segment_end)
{
    std::vector<TimedText> words;
    for (const auto& token : tokens) {
        auto text = trimmed(token.text);
        if (text.empty())
            continue;
        // clamp needs segment_start <= segment_end, which run_whisper ensures. The end is clamped
        // from the new start, so it cannot precede it: in a segment 1000–2000, a token 900–2100
        // becomes 1000–2000.
        auto start = std::clamp(token.start, segment_start, segment_end);
        auto end = std::clamp(token.end, start, segment_end);
        // " Hel", "lo", " ,", " world" give "Hello," and "world": the comma joins despite its
        // space because it holds no letter or digit. The first token opens a word whatever it
        // looks like.
        bool continues = token.text.front() != ' ' || !has_letter_or_digit(text);
        if (!words.empty() && continues) {
            words.back().text += text;
            words.back().end = std::max(words.back().end, end);
            continue;
        }
        words.push_back({ start, end, std::move(text) });
    }
    // Runs after joining, because "(", "sigh" and ")" at the start of a segment form an annotation
    // only once they are one word.
    std::erase_if(
        words, [](const TimedText& word) { return is_annotation(word.text) || !has_letter_or_digit(word.text); });
    return words;
}

std::vector<float> energy_frames(std::span<const float> samples)
{
    std::vector<float> frames;
    frames.reserve((samples.size() + kFrameSamples - 1) / kFrameSamples);
    for (size_t start = 0; start < samples.size(); start += kFrameSamples) {
        auto count = std::min(kFrameSamples, samples.size() - start);
        float sum = 0;
        for (size_t i = 0; i < count; ++i)
            sum += samples[start + i] * samples[start + i];
        // Divides by the samples really in the frame, so a short last one is not made quieter: 400
        // samples give three frames, the last of 80.
        frames.push_back(std::sqrt(sum / float(count)));
    }
    return frames;
}

float silence_threshold(const std::vector<float>& energy)
{
    // NaN has no place in the order that std::sort needs, so values that are not finite are left
    // out.
    std::vector<float> finite;
    for (auto value : energy) {
        if (std::isfinite(value))
            finite.push_back(value);
    }
    if (finite.empty())
        return 0;
    std::sort(finite.begin(), finite.end());
    auto m = finite.size();
    auto index = std::min(m - 1, 95 * m / 100);
    // A percentile energy of 0.1 gives 0.015; 0.2 would give 0.03 and is held at 0.018.
    return std::min(finite[index] * 0.15f, 0.018f);
}

void refine_words_by_energy(std::vector<TimedText>& words, const std::vector<float>& energy, float threshold)
{
    for (size_t i = 0; i < words.size(); ++i)
        refine_word(words, i, energy, threshold);
}

void settle_segment_words(std::vector<TimedText>& words, const std::vector<float>& energy, float threshold)
{
    // Pushes each word behind the one before: after 1000–1300, a word 1200–1250 becomes 1300–1300.
    // Refinement then leaves that word's own span alone, as it is no longer than 20 ms.
    for (size_t i = 1; i < words.size(); ++i) {
        words[i].start = std::max(words[i].start, words[i - 1].end);
        words[i].end = std::max(words[i].end, words[i].start);
    }
    if (!words.empty())
        refine_words_by_energy(words, energy, threshold);
    // Refinement moves edges, so the order is checked again. The start is held at the word's own
    // end to keep its length from going negative.
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i].start < words[i - 1].end)
            words[i].start = std::min(words[i - 1].end, words[i].end);
    }
}

RecognitionResult run_whisper(Transcriber& transcriber, RecognitionRequest request)
{
    auto context = recognizer_context(transcriber, request);
    if (request.samples.empty())
        throw core::AppError("This video has no audio to transcribe.");
    auto* state = whisper_init_state(context->context);
    if (!state)
        throw core::AppError(std::string("Could not start the transcription model: ") + kNoContext);
    // Declared after `context`, so the state is freed before the model can be.
    StateHandle handle { state };

    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = thread_count(transcriber);
    params.language = "auto";
    params.token_timestamps = true;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.progress_callback = report_progress;
    // Points into `request`, which this function owns by value, so the pointer holds for the whole
    // run.
    params.progress_callback_user_data = &request.progress;
    params.abort_callback = should_abort;
    params.abort_callback_user_data = request.cancel.get();

    int code
        = whisper_full_with_state(context->context, state, params, request.samples.data(), int(request.samples.size()));
    if (code != 0) {
        // An aborted run also returns a non-zero code, so the flag is checked before the code is
        // turned into an error text.
        if (request.cancel && request.cancel->load())
            throw core::AppError("cancelled");
        throw core::AppError("Transcription failed. " + run_failure_text(code));
    }

    // Taken over the whole recording, so every segment is measured against the same threshold.
    auto energy = energy_frames(request.samples);
    auto threshold = silence_threshold(energy);
    RecognitionResult result;
    if (const char* language = whisper_lang_str(whisper_full_lang_id_from_state(state)))
        result.language = language;
    auto eot = whisper_token_eot(context->context);
    int segments = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < segments; ++i) {
        auto s0 = centiseconds_to_ms(whisper_full_get_segment_t0_from_state(state, i));
        // Keeps the segment's end from preceding its start, as the clamps in
        // join_tokens_into_words require.
        auto s1 = std::max(s0, centiseconds_to_ms(whisper_full_get_segment_t1_from_state(state, i)));
        const char* raw = whisper_full_get_segment_text_from_state(state, i);
        auto text = trimmed(core::to_valid_utf8(raw ? raw : ""));
        if (is_annotation(text))
            continue;
        std::vector<RecognizedToken> tokens;
        int count = whisper_full_n_tokens_from_state(state, i);
        for (int j = 0; j < count; ++j) {
            // Ids from the end-of-text token upwards are special and timestamp tokens, not spoken
            // text.
            if (whisper_full_get_token_id_from_state(state, i, j) >= eot)
                continue;
            auto data = whisper_full_get_token_data_from_state(state, i, j);
            const char* token_text = whisper_full_get_token_text_from_state(context->context, state, i, j);
            tokens.push_back({ core::to_valid_utf8(token_text ? token_text : ""), centiseconds_to_ms(data.t0),
                centiseconds_to_ms(data.t1) });
        }
        auto words = join_tokens_into_words(tokens, s0, s1);
        // Works on this segment's words alone, so refining its last word cannot move a word of the
        // next segment.
        settle_segment_words(words, energy, threshold);
        result.words.insert(result.words.end(), words.begin(), words.end());
        result.segments.push_back({ s0, s1, std::move(text) });
    }
    return result;
}

}
