/*
 * Exercises the core helpers through their public calls: error texts, ids, time, JSON output,
 * channels, the thread pool and thread names. The threaded tests steer jobs with a channel, or
 * with a mutex, a condition variable and counters that the jobs capture by reference, so a test
 * collects each submitted job's future before those locals go away.
 */
#include "core/app_error.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/thread_name.h"
#include "core/thread_pool.h"
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>

using namespace tovrenic::core;
using namespace std::chrono_literals;

TEST(AppError, BuildsThePrefixedForms)
{
    EXPECT_STREQ(AppError("Enter a title").what(), "Enter a title");
    EXPECT_STREQ(AppError::file("disk full").what(), "File error: disk full");
    EXPECT_STREQ(AppError::data("missing field `status`").what(), "Project data error: missing field `status`");
    EXPECT_STREQ(AppError::network("timed out").what(), "Network error: timed out");
}

TEST(Uuid, IsVersionFourAndUnique)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = new_uuid_v4();
        // The assert stops the test on a malformed id, so the index reads below stay inside the
        // text. Position 14 (8+1+4+1) holds the version digit, and position 19 (14+4+1) the
        // variant digit, which is 8, 9, a or b.
        ASSERT_TRUE(is_uuid_text(id)) << id;
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(Uuid, RecognisesOnlyTheHyphenatedForm)
{
    EXPECT_TRUE(is_uuid_text("0E9B2C1A-7D3F-4A5B-9C8D-112233445566"));
    // In turn: empty, no hyphens, one digit short, one digit too many, an underscore for the last
    // hyphen, and a g that is not a hexadecimal digit.
    for (const char* text : { "", "0e9b2c1a7d3f4a5b9c8d112233445566", "0e9b2c1a-7d3f-4a5b-9c8d-11223344556",
             "0e9b2c1a-7d3f-4a5b-9c8d-1122334455667", "0e9b2c1a-7d3f-4a5b-9c8d_112233445566",
             "0e9b2c1g-7d3f-4a5b-9c8d-112233445566" })
        EXPECT_FALSE(is_uuid_text(text)) << text;
}

TEST(Clock, IsUnixMilliseconds)
{
    auto now = now_ms();
    // The bounds lie in 2023 and 2096; a clock in seconds would fall below the first, and one in
    // microseconds would pass above the second.
    EXPECT_GT(now, 1'700'000'000'000);
    EXPECT_LT(now, 4'000'000'000'000);
}

TEST(Json, KeepsFieldOrderAndWritesBothForms)
{
    Json value;
    value["version"] = 1;
    value["id"] = "abc";
    value["ratio"] = 1.0;
    value["list"] = Json::array({ 1, 2 });
    value["empty"] = Json::object();
    value["none"] = nullptr;
    EXPECT_EQ(to_compact_json(value), R"({"version":1,"id":"abc","ratio":1.0,"list":[1,2],"empty":{},"none":null})");
    EXPECT_EQ(to_pretty_json(value),
        "{\n  \"version\": 1,\n  \"id\": \"abc\",\n  \"ratio\": 1.0,\n  \"list\": [\n    1,\n    2\n  ],\n"
        "  \"empty\": {},\n  \"none\": null\n}");
}

TEST(Json, WritesRawUtf8AndEscapesControls)
{
    Json value = { { "title", "Café \"q\"\n\x01" } };
    EXPECT_EQ(to_compact_json(value), "{\"title\":\"Café \\\"q\\\"\\n\\u0001\"}");
}

TEST(Channel, ReceiveTimesOutWhenEmpty)
{
    Channel<int> channel;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel.receive_for(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Channel, DeliversInOrderAcrossThreadsAndDrainsAfterClose)
{
    Channel<int> channel;
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            channel.send(i);
        channel.close();
    });
    int expected = 0;
    // An optional holding 0 still counts as true, so the first value does not end the loop; the
    // empty result after close, once the queue is drained, does.
    while (auto value = channel.receive())
        EXPECT_EQ(*value, expected++);
    producer.join();
    EXPECT_EQ(expected, 1000);
    EXPECT_FALSE(channel.send(1));
}

TEST(Channel, BoundedChannelRefusesWhenFull)
{
    Channel<int> channel(2);
    EXPECT_TRUE(channel.send(1));
    EXPECT_TRUE(channel.send(2));
    EXPECT_FALSE(channel.send(3));
    EXPECT_EQ(channel.try_receive(), 1);
    EXPECT_TRUE(channel.send(3));
}

TEST(ThreadPool, RunsJobsOnNamedThreadsAndSurvivesThrowingJobs)
{
    std::atomic<int> done { 0 };
    std::string seen_name;
    {
        ThreadPool pool("media-decode", 3);
        pool.post([] { throw AppError("a job that fails"); });
        for (int i = 0; i < 100; ++i)
            pool.post([&] { ++done; });
        // The get waits for this job alone, and other threads may still be counting. The check for
        // 100 after the block relies on the pool's destructor finishing the queued jobs first.
        seen_name = pool.submit([] { return current_thread_name(); }).get();
    }
    EXPECT_EQ(done.load(), 100);
    EXPECT_EQ(seen_name, "media-decode");
}

TEST(ThreadPool, SubmitCarriesResultsAndExceptions)
{
    ThreadPool pool("test-pool", 2);
    EXPECT_EQ(pool.submit([] { return 6 * 7; }).get(), 42);
    auto failing = pool.submit([]() -> int { throw AppError("no"); });
    EXPECT_THROW(failing.get(), AppError);
}

TEST(ThreadPool, JobsWaitingOutsideThePoolLeaveItsThreadsToOthers)
{
    ThreadPool pool("test-pool", 2);
    Channel<int> release;
    std::atomic<int> entered { 0 };
    std::vector<std::future<int>> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.push_back(pool.submit([&] {
            ThreadPool::WaitOutside waiting;
            ++entered;
            return release.receive().value_or(-1);
        }));
    }
    // Both threads of the pool now wait; without stand-ins this job would run only after them.
    EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
    // Which waiter gets which value is not fixed, so the check is on the sum 1 + 2; a receive
    // without a value would add -1.
    release.send(1);
    release.send(2);
    EXPECT_EQ(waiters[0].get() + waiters[1].get(), 3);
    EXPECT_EQ(entered.load(), 2);
    // The stand-ins leave after their next job once the waiters are back.
    for (int i = 0; i < 100 && pool.live_threads() > 2; ++i)
        pool.submit([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }).get();
    EXPECT_EQ(pool.live_threads(), 2u);
    EXPECT_EQ(pool.thread_count(), 2u);
}

// Many jobs waiting outside at once get stand-ins only up to the bound; the others run as threads
// come free, and every one of them finishes.
TEST(ThreadPool, StandInsForWaitingJobsHaveABound)
{
    ThreadPool pool("test-pool", 2, 2);
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;
    std::atomic<size_t> most_threads { 0 };
    std::vector<std::future<void>> jobs;
    for (int i = 0; i < 20; ++i) {
        jobs.push_back(pool.submit([&] {
            ThreadPool::WaitOutside waiting;
            size_t live = pool.live_threads();
            // Raises the shared maximum without a lock: a failed exchange reloads seen, and the
            // loop ends once the store succeeds or another job has recorded as much. With live 4
            // and seen 3 it stores 4.
            for (size_t seen = most_threads; live > seen && !most_threads.compare_exchange_weak(seen, live);) { }
            std::unique_lock lock(mutex);
            ++entered;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
        }));
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered == 4; });
        open = true;
        changed.notify_all();
    }
    for (auto& job : jobs)
        job.get();
    EXPECT_EQ(entered, 20);
    EXPECT_EQ(most_threads.load(), 4u);
}

// A job whose waits outside nest (a wait around work that waits again, as a recognition's do)
// counts as one waiting thread: it gets one stand-in, not one per wait. Twenty such jobs on a pool
// of two take every stand-in; once one of them is let go, its thread runs a job still queued
// instead of leaving, and the pool ends with its two threads.
TEST(ThreadPool, NestedWaitsOutsideCountAsOneWaitingThread)
{
    ThreadPool pool("test-pool", 2);
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int let_go = 0;
    int finished = 0;
    auto job = [&] {
        {
            ThreadPool::WaitOutside outer;
            ThreadPool::WaitOutside inner;
            std::unique_lock lock(mutex);
            ++entered;
            changed.notify_all();
            // let_go counts permits: a job that gets through takes one under the mutex, so a
            // single permit frees a single job even though notify_all wakes all the waiting ones.
            changed.wait(lock, [&] { return let_go > 0; });
            --let_go;
        }
        std::lock_guard lock(mutex);
        ++finished;
        changed.notify_all();
    };
    std::vector<std::future<void>> jobs;
    jobs.push_back(pool.submit(job));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered == 1; });
    }
    EXPECT_EQ(pool.live_threads(), 3u) << "one stand-in for the one waiting thread";
    for (int i = 1; i < 20; ++i)
        jobs.push_back(pool.submit(job));
    bool all_entered = false;
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered == 18; });
        ++let_go;
        changed.notify_all();
        // Its thread takes the next queued job.
        all_entered = changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered == 19; });
        // With the one permit given above this makes twenty, one for each job, so the get calls
        // below can return even when a timed wait ran out.
        let_go += 19;
        changed.notify_all();
    }
    EXPECT_TRUE(all_entered) << "the thread let go left while jobs were still queued";
    for (auto& waiting : jobs)
        waiting.get();
    for (int i = 0; i < 100 && pool.live_threads() != 2; ++i)
        pool.submit([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }).get();
    EXPECT_EQ(pool.live_threads(), 2u);
}

TEST(ThreadPool, WaitingOutsideAPoolThreadChangesNothing)
{
    ThreadPool pool("test-pool", 1);
    {
        ThreadPool::WaitOutside waiting;
        EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
    }
    EXPECT_EQ(pool.live_threads(), 1u);
}

TEST(ThreadName, KeepsFifteenBytes)
{
    std::string seen;
    // A thread of its own keeps the test runner's name unchanged. Linux holds sixteen bytes with
    // the closing null, so fifteen remain of the longer name.
    std::thread([&] {
        set_current_thread_name("tovrenic-local-mcp-request");
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, "tovrenic-local-");
}
