// Runs the cloud stand-in as a process for the end-to-end suites: prints "standin: <address>" and
// serves until it is sent SIGTERM or SIGINT.
#include "cloud_standin.h"

#include <csignal>
#include <cstdio>

int main()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    tovrenic::standin::CloudStandin standin;
    standin.add_control_endpoints();
    auto address = standin.start();
    std::printf("standin: %s\n", address.c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    standin.stop();
    return 0;
}
