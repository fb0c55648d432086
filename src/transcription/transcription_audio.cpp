#include "transcription/transcription_audio.h"

#include "core/app_error.h"
#include "core/read_file.h"
#include "platform/audio_resampler.h"
#include "platform/media_reader.h"
#include "transcription/plain_write.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tovrenic::transcription {

namespace {

constexpr const char* kNoAudio = "This video has no audio to transcribe.";
constexpr const char* kUnreadable = "This video's audio could not be read: ";
// What the media reader delivers: interleaved signed 16-bit stereo at 48 kHz.
constexpr uint32_t kReaderRate = 48'000;
constexpr size_t kReaderChannels = 2;

std::optional<std::vector<float>> take_page_samples(const std::filesystem::path& project_dir)
{
    auto path = project_dir / kTranscriptionAudioFile;
    auto bytes = core::read_whole_file(path);
    if (!bytes)
        return std::nullopt;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::vector<float> samples(bytes->size() / 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes->data() + i * 4);
        uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        std::memcpy(&samples[i], &bits, 4);
    }
    return samples;
}

// Each frame's channels averaged; an incomplete last frame is dropped.
void mix_to_mono(const std::vector<uint8_t>& bytes, std::vector<float>& mono)
{
    mono.clear();
    size_t frames = bytes.size() / (2 * kReaderChannels);
    mono.reserve(frames);
    for (size_t frame = 0; frame < frames; ++frame) {
        float sum = -0.0f;
        for (size_t channel = 0; channel < kReaderChannels; ++channel) {
            int16_t value;
            std::memcpy(&value, bytes.data() + (frame * kReaderChannels + channel) * 2, 2);
            sum += float(value) / 32768.0f;
        }
        mono.push_back(sum / float(kReaderChannels));
    }
}

std::vector<float> decode_audio_track(platform::MediaReader& reader)
{
    std::vector<float> output;
    std::vector<float> mono;
    auto resampler = platform::make_mono_resampler(kReaderRate, kTranscriptionSampleRate);
    platform::StreamEnds ends;
    ends.video = true;
    while (true) {
        std::optional<platform::DecodedSample> sample;
        try {
            sample = reader.read_next_sample(ends);
        } catch (const std::exception& error) {
            throw core::AppError(std::string(kUnreadable) + error.what());
        }
        if (!sample)
            break;
        if (sample->video || sample->bytes.empty())
            continue;
        mix_to_mono(sample->bytes, mono);
        resampler->push(mono, output);
    }
    resampler->flush(output);
    return output;
}

}

void write_transcription_audio(
    const library::Library& library, const library::RequestBody& body, const library::RequestHeaders& headers)
{
    auto id = library::optional_header(headers, "x-project-id");
    if (!id)
        throw core::AppError("Missing x-project-id");
    auto bytes = library::body_bytes(body, "Expected audio samples");
    if (bytes.empty() || bytes.size() % 4 != 0 || bytes.size() > kMaxTranscriptionAudioBytes)
        throw core::AppError("The decoded audio is empty or too long");
    auto folder = library::project_dir(library, *id);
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
            std::ifstream probe(path, std::ios::binary);
            if (!probe)
                throw core::AppError("Could not open the audio: " + core::os_error_text(errno));
        }
        std::unique_ptr<platform::MediaReader> reader;
        try {
            reader = platform::open_media_reader(path);
        } catch (const std::exception& error) {
            throw core::AppError(std::string(kUnreadable) + error.what());
        }
        if (!reader->has_audio()) {
            met_media_without_audio = true;
            continue;
        }
        try {
            reader->deselect_all();
            reader->select_pcm_audio();
        } catch (const std::exception& error) {
            throw core::AppError(
                std::string("This video's audio format is not supported for transcription here: ") + error.what());
        }
        return decode_audio_track(*reader);
    }
    if (met_media_without_audio || candidates.empty())
        throw core::AppError(kNoAudio);
    throw core::AppError("This video's audio could not be read. Open it in the editor and retry.");
}

}
