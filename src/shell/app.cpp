#include "shell/app.h"

#include <cstdio>
#include <cstring>

namespace tovrenic::shell {

int run(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tovrenic 0.1.0\n");
            return 0;
        }
    }
    std::fprintf(stderr, "tovrenic: this build has no window host yet; run with --version\n");
    return 1;
}

}
