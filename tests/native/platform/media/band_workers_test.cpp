/*
 * Checks how BandWorkers shares the bands of a job between the calling thread and its workers:
 * each band runs exactly once, also when threads cannot start or a band throws. CountingStarter
 * takes the place of the thread start to count and refuse starts, and run_counting gives the
 * number of runs of each band.
 */
#include "platform/band_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>

namespace tovrenic::platform {
namespace {

// Starts real threads, counting them, and refuses every start from `refuse_from` on as a process at
// its thread limit does.
struct CountingStarter {
    // Shared, because the starter is a copy held by the workers while the test reads the same
    // count.
    std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
    int refuse_from = 1'000;

    BandWorkers::ThreadStarter starter() const
    {
        // Captured by value: refuse_from must be set before this call, as later changes do not
        // reach the starter.
        return [starts = starts, refuse_from = refuse_from](std::function<void()> body) {
            if (starts->load() >= refuse_from)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            starts->fetch_add(1);
            return std::thread(std::move(body));
        };
    }
};

std::vector<int> run_counting(BandWorkers& workers, size_t bands)
{
    // Atomic, so that a band run twice by different threads would be counted twice.
    std::vector<std::atomic<int>> runs(bands);
    workers.run(bands, [&](size_t index) { runs[index].fetch_add(1); });
    std::vector<int> counts;
    for (auto& count : runs)
        counts.push_back(count.load());
    return counts;
}

TEST(BandWorkers, ThreadsThatCannotStartLeaveEveryBandToTheOthers)
{
    struct Case {
        int refuse_from;
        size_t started;
    };
    // Three workers and the caller make four threads for four bands. With refuse_from at 1 the
    // first start works and the next is refused, which leaves one worker and the caller.
    for (auto [refuse_from, started] : { Case { 0, 0 }, Case { 1, 1 }, Case { 2, 2 }, Case { 1'000, 3 } }) {
        CountingStarter counting;
        counting.refuse_from = refuse_from;
        BandWorkers workers(3, counting.starter());
        for (int job = 0; job < 20; ++job)
            ASSERT_EQ(run_counting(workers, 4), std::vector<int>(4, 1)) << "refusing from " << refuse_from;
        EXPECT_EQ(workers.started(), started) << "refusing from " << refuse_from;
    }
}

TEST(BandWorkers, ThreadsAreStartedOnceForEveryJobAndOnlyAsManyAsABandNeeds)
{
    CountingStarter counting;
    BandWorkers workers(3, counting.starter());
    EXPECT_EQ(run_counting(workers, 1), std::vector<int>(1, 1));
    EXPECT_EQ(counting.starts->load(), 0) << "one band runs on the caller";
    // Two bands need one thread besides the caller, and 200 jobs must reuse it.
    for (int job = 0; job < 200; ++job)
        ASSERT_EQ(run_counting(workers, 2), std::vector<int>(2, 1));
    EXPECT_EQ(counting.starts->load(), 1);
}

TEST(BandWorkers, ABandThatThrowsFailsItsJobOnceTheOtherBandsHaveEnded)
{
    BandWorkers workers(3);
    std::atomic<int> ended { 0 };
    EXPECT_THROW(workers.run(4,
                     [&](size_t index) {
                         if (index == 2)
                             throw std::runtime_error("bad band");
                         ended.fetch_add(1);
                     }),
        std::runtime_error);
    // Read right after run() has thrown: 3 shows that the other bands had ended by then.
    EXPECT_EQ(ended.load(), 3);
    EXPECT_EQ(run_counting(workers, 4), std::vector<int>(4, 1)) << "the next job runs whole";
}

}
}
