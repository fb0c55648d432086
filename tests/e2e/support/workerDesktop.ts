// `./dev test` gives each vitest worker a desktop of its own (X server and window manager, session
// bus, PulseAudio) and names its environment in TOVRENIC_E2E_DESKTOP_<worker>, one NAME=value a line.
// A file runs on the desktop of the worker that runs it, so files on different workers never see
// each other's windows, pointer, keys or sound. Without it the file uses the environment it was given.
const desktop = process.env[`TOVRENIC_E2E_DESKTOP_${process.env.VITEST_POOL_ID ?? "1"}`];
for (const line of desktop?.split("\n") ?? []) {
  const at = line.indexOf("=");
  if (at > 0) process.env[line.slice(0, at)] = line.slice(at + 1);
}
