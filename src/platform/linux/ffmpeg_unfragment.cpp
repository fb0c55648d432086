#include "core/app_error.h"
#include "core/text.h"
#include "platform/linux/ffmpeg_handles.h"
#include "platform/linux/ffmpeg_media.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace tovrenic::platform::ffmpeg {

namespace {

constexpr std::string_view kContext = "Could not rewrite the recording";

// The written file's bytes on the disk before it takes the original's name, so that a power cut
// after the rename finds the whole file under it.
void flush_to_disk(const std::filesystem::path& path)
{
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) {
        int error = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        throw core::AppError(std::string(kContext) + ": " + core::os_error_text(error));
    }
    ::close(descriptor);
}

// The rewrite holds a second copy of the recording until it takes the original's place: it is not
// begun when that copy would leave the disk with less than this free, for the rest of the computer.
constexpr std::uintmax_t kSpareSpace = 64ull << 20;

std::string megabytes(std::uintmax_t bytes)
{
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

void check_free_space(const std::filesystem::path& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error)
        return;
    auto room = std::filesystem::space(path.parent_path(), error);
    if (error || room.available >= size + kSpareSpace)
        return;
    throw core::AppError("There was not enough free disk space to rewrite the recording as one plain file: that needs "
        + megabytes(size + kSpareSpace) + " free, and the disk has " + megabytes(room.available) + ".");
}

void copy_samples(const std::filesystem::path& from, const std::filesystem::path& to)
{
    AVFormatContext* opened = nullptr;
    check(avformat_open_input(&opened, file_url(from.string()).c_str(), nullptr, nullptr), kContext);
    InputFormat input(opened);
    check(avformat_find_stream_info(input.get(), nullptr), kContext);

    AVFormatContext* made = nullptr;
    check(avformat_alloc_output_context2(&made, nullptr, "mp4", nullptr), kContext);
    OutputFormat output(made);
    std::vector<int> stream_of(input->nb_streams, -1);
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        const AVStream* source = input->streams[index];
        auto type = source->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        AVStream* copy = avformat_new_stream(output.get(), nullptr);
        if (!copy)
            fail(AVERROR(ENOMEM), kContext);
        check(avcodec_parameters_copy(copy->codecpar, source->codecpar), kContext);
        copy->codecpar->codec_tag = 0;
        copy->time_base = source->time_base;
        copy->avg_frame_rate = source->avg_frame_rate;
        stream_of[index] = copy->index;
    }
    if (output->nb_streams == 0)
        throw core::AppError(std::string(kContext) + ": it has no video or sound");

    check(avio_open(&output->pb, file_url(to.string()).c_str(), AVIO_FLAG_WRITE), kContext);
    check(avformat_write_header(output.get(), nullptr), kContext);
    Packet packet(av_packet_alloc());
    if (!packet)
        fail(AVERROR(ENOMEM), kContext);
    size_t copied = 0;
    while (true) {
        int result = av_read_frame(input.get(), packet.get());
        if (result == AVERROR_EOF)
            break;
        // A recording cut off by a kill may end inside its last fragment: what came before stays.
        if (result < 0 && copied > 0 && input->pb && avio_feof(input->pb))
            break;
        check(result, kContext);
        ++copied;
        int target = stream_of[size_t(packet->stream_index)];
        if (target < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        av_packet_rescale_ts(packet.get(), input->streams[packet->stream_index]->time_base,
            output->streams[target]->time_base);
        packet->stream_index = target;
        packet->pos = -1;
        result = av_interleaved_write_frame(output.get(), packet.get());
        av_packet_unref(packet.get());
        check(result, kContext);
    }
    check(av_write_trailer(output.get()), kContext);
    check(avio_closep(&output->pb), kContext);
}

}

void unfragment_mp4(const std::filesystem::path& path)
{
    quiet_library_log();
    auto rewritten = path;
    // A crash during the rewrite leaves this beside the untouched original; the library removes
    // what ends so when it next starts.
    rewritten += ".rewrite.tmp-write";
    check_free_space(path);
    try {
        copy_samples(path, rewritten);
        flush_to_disk(rewritten);
        std::error_code error;
        std::filesystem::rename(rewritten, path, error);
        if (error)
            throw core::AppError(std::string(kContext) + ": " + core::os_error_text(error.value()));
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(rewritten, ignored);
        throw;
    }
}

}
