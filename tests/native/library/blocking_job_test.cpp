/*
 * Runs jobs through wait_for_blocking_job and checks which thread they ran on and how their
 * failures come back. Whatever a job throws reaches the caller as an AppError, and the failure
 * mode decides whether the text of a job's own AppError is passed on bare or behind the caller's
 * prefix.
 */
#include "library/blocking_job.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace tovrenic::library;
using tovrenic::core::AppError;

namespace {

// Gives back the text of the AppError that the wait throws. The placeholder makes a comparison
// fail when nothing was thrown, and an exception of another type escapes and fails the test.
std::string failure_of(const std::function<int()>& job, JobFailure failure)
{
    try {
        wait_for_blocking_job(job, "The import stopped: ", failure);
    } catch (const AppError& error) {
        return error.what();
    }
    return "(no error)";
}

}

TEST(BlockingJob, AnswersFromAnotherThread)
{
    auto caller = std::this_thread::get_id();
    auto worker = wait_for_blocking_job([] { return std::this_thread::get_id(); }, "", JobFailure::AllAbnormal);
    EXPECT_NE(worker, caller);
}

TEST(BlockingJob, FailuresBecomeAnswersOrAbnormalEnds)
{
    auto answers = []() -> int { throw AppError("Choose a different file for the camera layer"); };
    auto crashes = []() -> int { throw std::runtime_error("out of memory"); };
    // An int has no message to quote, so a fixed phrase follows the prefix.
    auto throws_anything = []() -> int { throw 7; };
    EXPECT_EQ(failure_of(answers, JobFailure::AnswerAppErrors), "Choose a different file for the camera layer");
    EXPECT_EQ(failure_of(answers, JobFailure::AllAbnormal),
        "The import stopped: Choose a different file for the camera layer");
    EXPECT_EQ(failure_of(crashes, JobFailure::AnswerAppErrors), "The import stopped: out of memory");
    EXPECT_EQ(failure_of(throws_anything, JobFailure::AnswerAppErrors), "The import stopped: the job crashed");
}
