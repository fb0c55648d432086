#include "platform/linux/atspi_focus.h"

#include "platform/linux/atspi_bus.h"

#include <atspi/atspi-constants.h>

namespace tovrenic::platform::linux_desktop {

namespace {

class AtspiFocusInspector final : public FocusInspector {
public:
    FocusedField focused_field() override
    {
        auto focused = m_connection.focused();
        if (!focused)
            return FocusedField::Unknown;
        auto role = m_connection.role(*focused);
        if (!role)
            return FocusedField::Unknown;
        return *role == ATSPI_ROLE_PASSWORD_TEXT ? FocusedField::Password : FocusedField::NotPassword;
    }

private:
    AtspiConnection m_connection;
};

}

std::unique_ptr<FocusInspector> make_focus_inspector()
{
    return std::make_unique<AtspiFocusInspector>();
}

}
