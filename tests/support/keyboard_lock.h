#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tovrenic::test_support {

// The test X server has one keyboard: keys pressed by two test processes at once mix their
// modifiers. Tests that grab or press keys hold this lock (shared by every process on the same
// display) from start to end.
class KeyboardLock {
public:
    KeyboardLock()
    {
        const char* display = std::getenv("DISPLAY");
        std::string path = "/tmp/tovrenic-keyboard" + std::string(display ? display : "") + ".lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~KeyboardLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    KeyboardLock(const KeyboardLock&) = delete;
    KeyboardLock& operator=(const KeyboardLock&) = delete;

private:
    int m_fd = -1;
};

}
