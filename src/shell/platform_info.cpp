#include "shell/platform_info.h"

namespace tovrenic::shell {

core::Json platform_info()
{
    return {
        { "os", "linux" },
        { "features",
            {
                { "recording", true },
                { "screenshots", true },
                { "scrollCapture", true },
                { "textRecognition", true },
                { "localTranscription", true },
                { "keystrokes", true },
                { "sopCapture", true },
            } },
    };
}

}
