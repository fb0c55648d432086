// Writes the tests' tiny whisper model (see tiny_whisper_model.h) at the path given, for the
// end-to-end tests that serve it as a downloadable model.
//
//   tovrenic_write_tiny_whisper_model <path>

#include "tiny_whisper_model.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <path>\n", argv[0]);
        return 2;
    }
    try {
        tovrenic::test_support::write_tiny_whisper_model(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
