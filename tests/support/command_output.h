#pragma once

#include <cstdio>
#include <string>

namespace tovrenic::test_support {

// Everything a shell command writes to its standard output, byte for byte; empty when it cannot run.
inline std::string command_output(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, read);
        ::pclose(pipe);
    }
    return output;
}

}
