#include "framework/operations.h"

#include <array>

namespace tovrenic::framework {

std::span<const std::string_view> framework_basics()
{
    static constexpr std::array kBasics {
        op::kEventListen, op::kEventUnlisten, op::kEventEmit, op::kEventEmitTo,
        op::kAppName, op::kAppVersion, op::kAppIdentifier,
    };
    return kBasics;
}

bool is_framework_operation(std::string_view name)
{
    static constexpr std::array kAll {
        op::kEventListen, op::kEventUnlisten, op::kEventEmit, op::kEventEmitTo, op::kAppName, op::kAppVersion,
        op::kAppIdentifier, op::kWindowClose, op::kWindowStartDragging, op::kOpenUrl, op::kRevealItem,
    };
    for (auto operation : kAll) {
        if (operation == name)
            return true;
    }
    return false;
}

}
