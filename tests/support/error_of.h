#pragma once

#include "core/app_error.h"

#include <functional>
#include <string>

namespace tovrenic::test_support {

// The text of the AppError that `action` throws, or the empty text when it throws none.
inline std::string error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const core::AppError& error) {
        return error.what();
    }
    return "";
}

}
