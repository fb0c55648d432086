#include "shell/setup.h"

namespace tovrenic::shell {

void setup_app(framework::Application&)
{
}

}
