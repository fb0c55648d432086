/*
 * Lists the framework's operation names and answers both whether a name is one of them and which
 * form the basics.
 */
#include "framework/operations.h"

#include <algorithm>
#include <array>

namespace tovrenic::framework {

namespace {

// The basics come first.
constexpr size_t kBasicsCount = 8;
// Inserting a name among the first eight pushes window.windows out of the basics.
constexpr std::array kOperations {
    op::kEventListen, op::kEventUnlisten, op::kEventEmit, op::kEventEmitTo, op::kAppName, op::kAppVersion,
    op::kAppIdentifier, op::kWindowWindows, op::kWindowClose, op::kWindowStartDragging, op::kOpenUrl,
    op::kRevealItem,
};

}

std::span<const std::string_view> framework_basics()
{
    return std::span(kOperations).first(kBasicsCount);
}

bool is_framework_operation(std::string_view name)
{
    return std::find(kOperations.begin(), kOperations.end(), name) != kOperations.end();
}

}
