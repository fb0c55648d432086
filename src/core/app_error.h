#pragma once

#include <stdexcept>
#include <string>

namespace tovrenic::core {

// A failure the user reads: its text is a whole sentence shown unchanged.
class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& message)
        : std::runtime_error(message)
    {
    }

    static AppError file(const std::string& detail) { return AppError("File error: " + detail); }
    static AppError data(const std::string& detail) { return AppError("Project data error: " + detail); }
    static AppError network(const std::string& detail) { return AppError("Network error: " + detail); }
};

}
