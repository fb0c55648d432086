#pragma once

#include "core/app_error.h"
#include "core/thread_pool.h"

#include <exception>
#include <future>
#include <string>
#include <string_view>

namespace tovrenic::library {

// How a failure inside a job reaches the command that waits for it.
enum class JobFailure {
    // An AppError is the job's own answer and passes unchanged; anything else ended it abnormally.
    AnswerAppErrors,
    // Every failure ended the job abnormally.
    AllAbnormal,
};

// Runs the job on the blocking pool and waits for it, so the caller must not itself be a job of
// that pool. A job that ends abnormally (it throws, or the pool drops it) fails with
// `abnormal_prefix` followed by how it ended.
template<typename Job> auto wait_for_blocking_job(Job&& job, std::string_view abnormal_prefix, JobFailure failure)
{
    auto future = core::blocking_pool().submit(std::forward<Job>(job));
    try {
        return future.get();
    } catch (const core::AppError& error) {
        if (failure == JobFailure::AnswerAppErrors)
            throw;
        throw core::AppError(std::string(abnormal_prefix) + error.what());
    } catch (const std::future_error&) {
        throw core::AppError(std::string(abnormal_prefix) + "the job was cancelled");
    } catch (const std::exception& error) {
        throw core::AppError(std::string(abnormal_prefix) + error.what());
    } catch (...) {
        throw core::AppError(std::string(abnormal_prefix) + "the job crashed");
    }
}

}
