#include "transcription/transcription_audio.h"

#include "library/library.h"
#include "transcription_test_support.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tovrenic::transcription::testing {

namespace {

class TranscriptionAudioTest : public TranscriptionTest {
protected:
    void SetUp() override
    {
        TranscriptionTest::SetUp();
        m_project = library::create_project(*m_library, "screen", "Take", "ready");
        m_dir = library::project_dir(*m_library, m_project.id);
    }

    // Runs ffmpeg with lavfi sources into a file of the project folder.
    fs::path make_media(const std::string& name, const std::string& arguments)
    {
        auto path = m_dir / name;
        auto command = "ffmpeg -v error -y " + arguments + " '" + path.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    library::Project m_project;
    fs::path m_dir;
};

double rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

TEST_F(TranscriptionAudioTest, DecodesAnAacFileTo16kHzMono)
{
    make_media("audio.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 1 -c:a aac");
    m_project.files.audio = "audio.m4a";

    auto samples = load_transcription_audio(m_dir, m_project);

    // One second at 16 kHz, plus the encoder's priming and padding, which stay in.
    EXPECT_GE(samples.size(), 16'000u);
    EXPECT_LE(samples.size(), 17'000u);
    EXPECT_GT(rms(samples, 4000, 12'000), 0.05);
}

TEST_F(TranscriptionAudioTest, MixesStereoDownByAveragingTheChannels)
{
    // A full-scale tone on the left, silence on the right: the mix holds half the tone.
    make_media("screen.mp4", "-f lavfi -i \"aevalsrc=0.8*sin(2*PI*440*t)|0:s=48000:d=1\" -c:a aac -b:a 192k");
    m_project.files.screen = "screen.mp4";

    auto samples = load_transcription_audio(m_dir, m_project);

    auto tone_rms = 0.5 * 0.8 / std::sqrt(2.0);
    EXPECT_NEAR(rms(samples, 4000, 12'000), tone_rms, tone_rms * 0.05);
}

TEST_F(TranscriptionAudioTest, TakesTheFirstDecodableFileWithSound)
{
    make_media("silent-video.mp4", "-f lavfi -i color=c=black:s=64x64:d=1 -c:v mpeg4");
    make_media("screen.mp4", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:a aac");
    m_project.files.audio = "silent-video.mp4";
    m_project.files.screen = "screen.mp4";

    EXPECT_GE(load_transcription_audio(m_dir, m_project).size(), 16'000u);

    m_project.files.audio = "missing.m4a";
    auto error = error_of([&] { load_transcription_audio(m_dir, m_project); });
    EXPECT_EQ(error.rfind("Could not open the audio: No such file or directory", 0), 0u) << error;
}

TEST_F(TranscriptionAudioTest, SaysWhyThereIsNothingToDecode)
{
    EXPECT_EQ(error_of([&] { load_transcription_audio(m_dir, m_project); }), "This video has no audio to transcribe.");

    m_project.files.screen = "screen.webm";
    m_project.files.camera = "camera.webm";
    EXPECT_EQ(error_of([&] { load_transcription_audio(m_dir, m_project); }),
        "This video's audio could not be read. Open it in the editor and retry.");

    write_text(m_dir / "broken.mp4", "not a video");
    m_project.files.audio = "broken.mp4";
    auto error = error_of([&] { load_transcription_audio(m_dir, m_project); });
    EXPECT_EQ(error.rfind("This video's audio could not be read: ", 0), 0u) << error;
}

TEST_F(TranscriptionAudioTest, UsesThePageSamplesOnceAndDeletesThem)
{
    m_project.files.screen = "screen.webm";
    float values[2] = { 0.25f, -1.5f };
    std::string bytes(reinterpret_cast<const char*>(values), 8);
    write_text(m_dir / "transcript-audio.f32", bytes + "xyz");

    EXPECT_EQ(load_transcription_audio(m_dir, m_project), (std::vector<float> { 0.25f, -1.5f }));
    EXPECT_FALSE(fs::exists(m_dir / "transcript-audio.f32"));
    EXPECT_EQ(error_of([&] { load_transcription_audio(m_dir, m_project); }),
        "This video's audio could not be read. Open it in the editor and retry.");
}

TEST_F(TranscriptionAudioTest, WritingThePageSamplesChecksHeaderBodyAndProject)
{
    auto headers = [](std::string id) { return library::RequestHeaders { { "x-project-id", std::move(id) } }; };
    const std::string four(4, '\0');
    struct Case {
        const char* name;
        library::RequestBody body;
        library::RequestHeaders headers;
        std::string error;
    };
    const std::string odd(6, '\0');
    const std::vector<Case> cases {
        { "no header", std::nullopt, {}, "Missing x-project-id" },
        { "a byte 0x7F in the header", four, headers(m_project.id + "\x7f"), "Missing x-project-id" },
        { "JSON instead of samples", std::nullopt, headers(m_project.id), "Expected audio samples" },
        { "no bytes", std::string_view(), headers(m_project.id), "The decoded audio is empty or too long" },
        { "not whole samples", odd, headers(m_project.id), "The decoded audio is empty or too long" },
        { "an empty id", four, headers(""), "Unknown project" },
        { "a project that does not exist", four, headers("00000000-0000-4000-8000-000000000000"),
            "This project no longer exists" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { write_transcription_audio(*m_library, c.body, c.headers); }), c.error) << c.name;

    write_transcription_audio(*m_library, std::string_view("abcdefgh"), headers(m_project.id));
    write_transcription_audio(*m_library, std::string_view("ijkl"), headers(m_project.id));
    EXPECT_EQ(read_text(m_dir / "transcript-audio.f32"), "ijkl");
}

// The time of the first 10 ms window whose level rises above the threshold.
double onset_seconds(const std::vector<float>& samples, double threshold = 0.1)
{
    for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
        if (rms(samples, at, at + 160) > threshold)
            return double(at) / 16'000.0;
    }
    return -1;
}

std::string run_output(const std::string& command)
{
    std::string text;
    auto* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    if (pipe)
        ::pclose(pipe);
    return text;
}

// Silence, then a tone from 2.0 s to 3.0 s.
constexpr const char* kLateTone = "-f lavfi -i \"aevalsrc='if(between(t,2,3),0.6*sin(2*PI*440*t),0)':s=%RATE%:d=4\" -ac 1";

std::string late_tone(uint32_t rate)
{
    std::string arguments = kLateTone;
    arguments.replace(arguments.find("%RATE%"), 6, std::to_string(rate));
    return arguments;
}

TEST_F(TranscriptionAudioTest, TimesMatchAcrossSampleRates)
{
    make_media("a48.m4a", late_tone(48'000) + " -c:a aac");
    make_media("a44.m4a", late_tone(44'100) + " -c:a aac");
    m_project.files.audio = "a48.m4a";
    auto at48 = onset_seconds(load_transcription_audio(m_dir, m_project));
    m_project.files.audio = "a44.m4a";
    auto at44 = onset_seconds(load_transcription_audio(m_dir, m_project));
    // The encoder's priming stays in, so the tone starts a few milliseconds after 2 s.
    EXPECT_NEAR(at48, 2.0, 0.06);
    EXPECT_NEAR(at44, at48, 0.02);
}

TEST_F(TranscriptionAudioTest, ADamagedPacketLeavesLaterSoundInPlace)
{
    auto path = make_media("screen.mp4", late_tone(48'000) + " -c:a aac");
    auto clean_samples = [&] {
        m_project.files.screen = "screen.mp4";
        return load_transcription_audio(m_dir, m_project);
    }();
    // Overwrite the packet that plays at about 1 s with bytes that are no AAC data.
    auto packets = run_output("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,pos,size -of csv=p=0 '"
        + path.string() + "'");
    std::istringstream lines(packets);
    std::string line;
    long position = -1;
    long size = 0;
    while (std::getline(lines, line)) {
        double time = 0;
        long at = 0;
        long bytes = 0;
        if (std::sscanf(line.c_str(), "%lf,%ld,%ld", &time, &bytes, &at) == 3 && time >= 1.0) {
            // ffprobe writes the fields in its own order: pts_time, size, pos.
            position = at;
            size = bytes;
            break;
        }
    }
    ASSERT_GT(position, 0) << packets;
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(position);
        std::string garbage(size_t(size), '\xff');
        file.write(garbage.data(), std::streamsize(garbage.size()));
    }

    auto samples = load_transcription_audio(m_dir, m_project);
    EXPECT_EQ(samples.size(), clean_samples.size());
    EXPECT_NEAR(onset_seconds(samples), onset_seconds(clean_samples), 0.011);
}

// A file with two sound tracks (a commentary track, say) is heard through its first one only:
// the other's packets neither add to its length nor mix into it, whichever rate each track has.
TEST_F(TranscriptionAudioTest, HearsOnlyTheFirstOfTwoSoundTracks)
{
    struct Case {
        const char* name;
        uint32_t first_rate;
        uint32_t second_rate;
    };
    // The first track: a tone from 2 s to 3 s in 4 s. The second: 1 s of loud tone from the start
    // and 7 s of it in all, so that taking it, or mixing it in, moves the onset and the length.
    const std::string second_track = "-f lavfi -i \"aevalsrc='0.9*sin(2*PI*880*t)':s=%RATE%:d=7\" -ac 1";
    for (const Case& c : { Case { "same rates", 48'000, 48'000 }, Case { "other rates", 44'100, 48'000 },
             Case { "the second slower", 48'000, 22'050 } }) {
        auto second = second_track;
        second.replace(second.find("%RATE%"), 6, std::to_string(c.second_rate));
        make_media("two-tracks.mp4",
            late_tone(c.first_rate) + " " + second + " -map 0:a -map 1:a -c:a aac");
        m_project.files.screen = "two-tracks.mp4";

        auto samples = load_transcription_audio(m_dir, m_project);

        // Four seconds at 16 kHz, with the encoder's priming and padding.
        EXPECT_GE(samples.size(), 64'000u) << c.name;
        EXPECT_LE(samples.size(), 65'000u) << c.name;
        EXPECT_NEAR(onset_seconds(samples), 2.0, 0.06) << c.name;
        EXPECT_LT(rms(samples, 1600, 16'000), 0.01) << c.name;
    }
}

// Samples are never clamped: a float track louder than full scale keeps its level, and a 16 kHz
// track comes out sample for sample.
TEST_F(TranscriptionAudioTest, KeepsSamplesBeyondFullScale)
{
    make_media("loud.mov", "-f lavfi -i \"aevalsrc=1.5*sin(2*PI*440*t):s=16000:d=1\" -c:a pcm_f32le");
    m_project.files.screen = "loud.mov";

    auto samples = load_transcription_audio(m_dir, m_project);

    ASSERT_EQ(samples.size(), 16'000u);
    float loudest = 0;
    for (float sample : samples)
        loudest = std::max(loudest, std::fabs(sample));
    EXPECT_GT(loudest, 1.49f);
    EXPECT_NEAR(samples[9], 1.5 * std::sin(2 * M_PI * 440 * 9 / 16'000.0), 1e-4);
}

TEST(MediaExtensions, AreJudgedByTheNameAlone)
{
    for (const char* name : { "a.mp4", "b.MOV", "c.m4v", "d.tar.M4A", "mp4" })
        EXPECT_TRUE(is_decodable_media_extension(name)) << name;
    for (const char* name : { "a.webm", "b.mp4.webm", "mp4.", "c.mp3", "" })
        EXPECT_FALSE(is_decodable_media_extension(name)) << name;
}

TEST(MediaCandidates, AreAudioThenScreenThenCamera)
{
    library::Project project;
    project.files.camera = "camera.mp4";
    project.files.audio = "audio.m4a";
    project.files.screen = "audio.m4a";
    EXPECT_EQ(audio_source_candidates(project), (std::vector<std::string> { "audio.m4a", "audio.m4a", "camera.mp4" }));
}

}

}
