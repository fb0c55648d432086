#pragma once

#include "library/library.h"
#include "library/raw_request.h"
#include "platform/audio_file.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::transcription {

inline constexpr const char* kTranscriptionAudioFile = "transcript-audio.f32";
inline constexpr uint32_t kTranscriptionSampleRate = 16'000;
// Four hours of 16 kHz float samples.
inline constexpr size_t kMaxTranscriptionAudioBytes = 921'600'000;

// The command: stores the page's decoded samples for the project's next job. Null on success.
void write_transcription_audio(
    const library::Library& library, const library::RequestBody& body, const library::RequestHeaders& headers);

// The project's audio, then screen, then camera file names, as present.
std::vector<std::string> audio_source_candidates(const library::Project& project);

// The text after the last dot (the whole name without one) is mp4, mov, m4v or m4a in any case.
bool is_decodable_media_extension(std::string_view name);

// The track as 16 kHz mono: each block's channels averaged, one resampling run per sample rate
// (a change of rate inside the track finishes the run and starts a new one), and a packet that
// could not be decoded as silence of its own length, so that later words keep their times.
std::vector<float> decode_audio_track(platform::AudioFileDecoder& decoder);

// 16 kHz mono samples: the page's samples file when there is one (deleted once read), else the
// first decodable media file with audio. Throws an AppError with the user's text.
std::vector<float> load_transcription_audio(const std::filesystem::path& project_dir, const library::Project& project);

}
