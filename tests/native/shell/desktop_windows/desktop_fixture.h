#pragma once

#include "app_fixture.h"

#include "framework/hosts/desktop/desktop_host.h"

#include <memory>

namespace tovrenic::shell::testing {

// As AppTest, on the real platform and the test X server; skipped without one.
class DesktopTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ::unsetenv("TOVRENIC_PLATFORM");
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X server";
    }

    // Nothing, with the reason in m_host_failure, when GTK cannot start here.
    std::unique_ptr<framework::DesktopHost> desktop_host()
    {
        try {
            return std::make_unique<framework::DesktopHost>(
                framework::DesktopHostOptions { (m_folder / "webkit").string() });
        } catch (const core::AppError& error) {
            m_host_failure = error.what();
            return nullptr;
        }
    }

    std::string m_host_failure;
};

}
