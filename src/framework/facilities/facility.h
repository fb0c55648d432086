#pragma once

#include "core/json.h"

#include <string_view>

namespace tovrenic::framework {

class Application;

// A service registered with the application builder; it reads its settings from the
// configuration's facility section (under its name) when the application is built.
class Facility {
public:
    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;
    virtual void attach(Application&, const core::Json& /*settings*/) { }
};

}
