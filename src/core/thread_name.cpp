/*
 * Sets and reads the calling thread's name through pthreads.
 */
#include "core/thread_name.h"

#include <pthread.h>

namespace tovrenic::core {

// pthread_setname_np refuses longer names outright, hence the cut to 15 bytes.
void set_current_thread_name(const std::string& name)
{
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name()
{
    // Fifteen bytes and the terminating zero.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof(name));
    return name;
}

}
