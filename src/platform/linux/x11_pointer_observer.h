#pragma once

#include "platform/pointer_observer.h"

namespace tovrenic::platform::x11 {

std::unique_ptr<PointerObserver> make_pointer_observer();

}
