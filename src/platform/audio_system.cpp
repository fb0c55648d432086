/*
 * Builds both sound systems on the first call and hands out one of them according to
 * sim_platform().
 */
#include "platform/audio_system.h"

#include "platform/linux/audio_pulse.h"
#include "platform/platform_kind.h"
#include "platform/sim/audio_sim.h"

namespace tovrenic::platform {

AudioSystem& audio_system()
{
    static pulse::PulseAudioSystem pulse;
    static sim::SimAudioSystem simulated;
    if (sim_platform())
        return simulated;
    return pulse;
}

}
