#include "transcription/transcription_audio.h"

#include "library/library.h"
#include "transcription_test_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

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
