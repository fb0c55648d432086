#pragma once

namespace tovrenic::shell {

// Starts the program and runs its event loop; answers the process exit status.
int run(int argc, char** argv);

}
