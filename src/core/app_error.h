#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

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

// The system's reason for a failed call as file errors give it: "<message> (os error N)".
inline std::string os_error_text(const std::error_code& error)
{
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

inline std::string os_error_text(int code)
{
    return os_error_text(std::error_code(code, std::generic_category()));
}

}
