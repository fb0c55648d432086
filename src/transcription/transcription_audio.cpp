/*
 * Supplies the 16 kHz mono samples that a transcription works on. They come either from the
 * samples file that write_transcription_audio stored in the project folder, or from decoding one
 * of the project's media files. The stored file takes precedence and is used up by the load that
 * reads it. Decoding runs block by block: each block is mixed to mono, then resampled and appended
 * to one output.
 */
#include "transcription/transcription_audio.h"

#include "core/app_error.h"
#include "core/read_file.h"
#include "platform/audio_file.h"
#include "transcription/plain_write.h"
#include "transcription/sinc_resampler.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

namespace tovrenic::transcription {

namespace {

constexpr const char* kNoAudio = "This video has no audio to transcribe.";
constexpr const char* kUnreadable = "This video's audio could not be read: ";

std::optional<std::vector<float>> take_page_samples(const std::filesystem::path& project_dir)
{
    auto path = project_dir / kTranscriptionAudioFile;
    auto bytes = core::read_whole_file(path, core::kNoFileLimit);
    if (!bytes)
        return std::nullopt;
    std::error_code ignored;
    // Removed as soon as it is read, so a later job does not pick up old samples; a failed removal
    // does not stop this one.
    std::filesystem::remove(path, ignored);
    // Integer division ignores trailing bytes that do not fill a sample: 10 bytes give 2 samples.
    std::vector<float> samples(bytes->size() / 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes->data() + i * 4);
        // Assembled as little-endian whatever the machine's byte order, then copied as a bit
        // pattern. The bytes 00 00 80 3F become 0x3F800000, which is 1.0.
        uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        std::memcpy(&samples[i], &bits, 4);
    }
    return samples;
}

// Each complete frame becomes the average of its channels; an incomplete last frame is dropped.
void mix_to_mono(const platform::AudioBlock& block, std::vector<float>& mono)
{
    mono.clear();
    // Also takes a channel count of 0, which would otherwise divide by zero below.
    if (block.channels <= 1) {
        mono.assign(block.samples.begin(), block.samples.end());
        return;
    }
    size_t frames = block.samples.size() / block.channels;
    mono.reserve(frames);
    for (size_t frame = 0; frame < frames; ++frame) {
        // Starting from negative zero keeps a frame of negative zeros unchanged; starting from
        // +0.0 would turn it positive.
        float sum = -0.0f;
        for (uint32_t channel = 0; channel < block.channels; ++channel)
            sum += block.samples[frame * block.channels + channel];
        mono.push_back(sum / float(block.channels));
    }
}

}

std::vector<float> decode_audio_track(platform::AudioFileDecoder& decoder)
{
    std::vector<float> output;
    std::vector<float> mono;
    std::optional<SincResampler> resampler;
    while (true) {
        std::optional<platform::AudioBlock> block;
        try {
            block = decoder.next_block();
        } catch (const std::exception& error) {
            throw core::AppError(std::string(kUnreadable) + error.what());
        }
        if (!block)
            break;
        // A block without a rate has no place in time; resampling it would make 16,000 samples of
        // each of its samples.
        if (block->samples.empty() || block->sample_rate == 0)
            continue;
        mix_to_mono(*block, mono);
        if (resampler && resampler->input_rate != block->sample_rate) {
            // The old run has to be finished before its resampler is dropped, so its remaining
            // output lands ahead of the samples at the new rate.
            resample_to_16k(*resampler, output, true);
            resampler.reset();
        }
        if (!resampler)
            resampler.emplace(block->sample_rate);
        resampler->push(mono.data(), mono.size());
        resample_to_16k(*resampler, output, false);
    }
    // There is no resampler when the track gave no usable block, and the output is then empty.
    if (resampler)
        resample_to_16k(*resampler, output, true);
    return output;
}

void write_transcription_audio(
    const library::Library& library, const library::RequestBody& body, const library::RequestHeaders& headers)
{
    auto id = library::optional_header(headers, "x-project-id");
    if (!id)
        throw core::AppError("Missing x-project-id");
    auto bytes = library::body_bytes(body, "Expected audio samples");
    // The size must be a multiple of 4 so that the file holds whole float samples.
    if (bytes.empty() || bytes.size() % 4 != 0 || bytes.size() > kMaxTranscriptionAudioBytes)
        throw core::AppError("The decoded audio is empty or too long");
    auto folder = library::project_dir(library, *id);
    // The loaded project is not used; an exception from loading it ends the command before
    // anything is written.
    library::load_project(library, *id);
    write_file_in_place(folder / kTranscriptionAudioFile, bytes);
}

std::vector<std::string> audio_source_candidates(const library::Project& project)
{
    std::vector<std::string> names;
    for (const auto* name : { &project.files.audio, &project.files.screen, &project.files.camera }) {
        if (*name)
            names.push_back(**name);
    }
    return names;
}

bool is_decodable_media_extension(std::string_view name)
{
    auto dot = name.rfind('.');
    auto extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
    std::string lowered(extension);
    for (auto& c : lowered) {
        // Lowers ASCII letters by hand, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lowered == "mp4" || lowered == "mov" || lowered == "m4v" || lowered == "m4a";
}

std::vector<float> load_transcription_audio(const std::filesystem::path& project_dir, const library::Project& project)
{
    if (auto samples = take_page_samples(project_dir))
        return std::move(*samples);
    bool met_media_without_audio = false;
    auto candidates = audio_source_candidates(project);
    for (const auto& name : candidates) {
        if (!is_decodable_media_extension(name))
            continue;
        auto path = project_dir / name;
        {
            // Opened only to report a file that cannot be opened with the system's own reason. The
            // inner block closes it before the decoder opens the same path.
            std::ifstream probe(path, std::ios::binary);
            if (!probe)
                throw core::AppError("Could not open the audio: " + core::os_error_text(errno));
        }
        std::unique_ptr<platform::AudioFileDecoder> decoder;
        try {
            decoder = platform::open_audio_file(path);
        } catch (const platform::AudioFileError& error) {
            // Only a file without audio lets the search go on to the next candidate; the other
            // decoder errors end it.
            if (error.kind() == platform::AudioFileError::Kind::no_audio) {
                met_media_without_audio = true;
                continue;
            }
            if (error.kind() == platform::AudioFileError::Kind::unsupported)
                throw core::AppError(
                    std::string("This video's audio format is not supported for transcription here: ") + error.what());
            throw core::AppError(std::string(kUnreadable) + error.what());
        }
        // The first file that opens settles the result, and a failure while decoding it does not
        // lead to another candidate.
        return decode_audio_track(*decoder);
    }
    // The last message remains for projects whose files all have other extensions, such as a lone
    // "screen.webm".
    if (met_media_without_audio || candidates.empty())
        throw core::AppError(kNoAudio);
    throw core::AppError("This video's audio could not be read. Open it in the editor and retry.");
}

}
