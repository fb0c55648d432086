/*
 * Starts the program; the shell's result becomes the exit code.
 */
#include "shell/app.h"

int main(int argc, char** argv)
{
    return tovrenic::shell::run(argc, argv);
}
