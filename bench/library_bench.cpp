// Listing a library of 500 recorded projects (`list_projects`, with each folder's size, as the
// command answers it), side by side with `cat */project.json | jq -s .` over the same folders, in
// alternating pairs of one run: the time of each and their ratio.

#include "core/json.h"
#include "library/library.h"
#include "library/library_commands.h"
#include "process_bench.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tovrenic;
using bench::Clock;
namespace fs = std::filesystem;

namespace {

// Fills a temporary library with small made-up projects, then times an in-process listing against
// a shell pipeline that reads the same project files. The folder is deleted once the timing is
// done, and the medians and their ratio are printed. The exit code follows the pipeline's status
// alone; missing the goal ratio doesn't change it.
constexpr int kProjects = 500;
constexpr int kPairs = 5;

void write_file(const fs::path& path, size_t size)
{
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Sorts its own copy, so the caller's order survives. The list must not be empty; five values give
// the third smallest, and an even count gives the upper of the middle two.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main()
{
    auto folder = fs::temp_directory_path() / ("tovrenic-library-bench-" + std::to_string(::getpid()));
    library::Library library(folder / "Library");
    fs::create_directories(library.root());
    for (int i = 0; i < kProjects; ++i) {
        auto project = library::create_project(library, "screen_camera", "Recording " + std::to_string(i), "ready");
        auto dir = library::project_dir(library, project.id);
        write_file(dir / "screen.mp4", 4096);
        write_file(dir / "camera.webm", 2048);
        write_file(dir / "thumbnail.jpg", 1024);
        library::update_project(library, project.id, [](library::Project& p) {
            p.files.screen = "screen.mp4";
            p.files.camera = "camera.webm";
            p.files.thumbnail = "thumbnail.jpg";
            p.duration_ms = 61'000;
        });
    }
    // This listing is untimed, so costs paid only on a first pass don't land on the first pair.
    library::list_projects(library);

    std::vector<double> ours, jq;
    size_t listed = 0;
    int jq_status = 0;
    auto script = "cd '" + library.root().string() + "' && cat */project.json | jq -s . >/dev/null";
    for (int pair = 0; pair < kPairs; ++pair) {
        auto run_jq = [&] {
            auto run = bench::run_command({ "sh", "-c", script }, false);
            jq.push_back(run.seconds);
            // Keeps the first failing status, so a later success can't hide it.
            jq_status = jq_status != 0 ? jq_status : run.status;
        };
        // Pairs 0, 2 and 4 run ours first, 1 and 3 run jq first, so neither side gains from always
        // going second.
        if (pair % 2 == 1)
            run_jq();
        auto start = Clock::now();
        // Turning the list into JSON text is part of our time, as jq's output is part of its own.
        auto reply = core::to_compact_json(library::list_projects(library));
        ours.push_back(bench::seconds_since(start));
        listed = reply.size();
        if (pair % 2 == 0)
            run_jq();
    }
    fs::remove_all(folder);

    std::printf("listing a library of %d projects (%zu bytes answered), median of %d alternating pairs:\n", kProjects,
        listed, kPairs);
    std::printf("  tovrenic list_projects:            %7.1f ms\n", median(ours) * 1000);
    std::printf("  cat */project.json | jq -s .:      %7.1f ms  exit %d\n", median(jq) * 1000, jq_status);
    std::printf("  time ratio tovrenic/jq: %.2f (goal at most 1.0)\n", median(ours) / median(jq));
    return jq_status == 0 ? 0 : 1;
}
