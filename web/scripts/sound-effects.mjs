// Recipes of the editor's built-in sound effects. Each one is synthesised with FFmpeg's aevalsrc
// (mono, 48 kHz) and encoded as AAC in an M4A file. Every length is a whole number of 1024-sample
// AAC frames, so the decoded length is exactly the one written in soundEffects.ts.
//
// Building blocks used in the expressions: a decaying sine is sin(2*PI*f*t)*exp(-t*k); a pitch
// glide from a to b over time constant 1/k integrates its frequency into the phase; random(0)
// is FFmpeg's seeded generator, so noise is the same on every build.

const sampleRate = 48000;
export const frameSamples = 1024;
const noise = "(2*random(0)-1)";

const glide = (from, to, k) => `2*PI*(${to}*t+${from - to}*(1-exp(-${k}*t))/${k})`;
const sweep = (from, to, seconds) => `2*PI*(${from}*t+${(to - from) / (2 * seconds)}*t*t)`;
const bell = (f, start, k, amp = 1) =>
  `${amp}*gte(t,${start})*sin(2*PI*${f}*(t-${start}))*exp(-${k}*(t-${start}))`;
// A smooth swell that rises and falls once over the whole sound.
const swell = (seconds) => `pow(sin(PI*t/${seconds}),2)`;

// frames: length in AAC frames (1024 samples at 48 kHz, 21.33 ms each).
const recipes = [
  { id: "click", frames: 6, expr: () => `0.7*sin(2*PI*2200*t)*exp(-70*t)+0.3*${noise}*exp(-120*t)` },
  { id: "soft-click", frames: 7, expr: () => `0.5*sin(2*PI*1100*t)*exp(-45*t)+0.1*${noise}*exp(-90*t)` },
  { id: "tap", frames: 5, expr: () => `0.8*sin(2*PI*520*t)*exp(-60*t)+0.15*${noise}*exp(-150*t)` },
  {
    id: "toggle-on",
    frames: 10,
    expr: () => `0.5*(${bell(660, 0, 35)}+${bell(990, 0.09, 30)})`,
  },
  {
    id: "toggle-off",
    frames: 10,
    expr: () => `0.5*(${bell(990, 0, 35)}+${bell(660, 0.09, 30)})`,
  },
  { id: "pop", frames: 12, expr: () => `0.8*sin(${glide(900, 180, 30)})*exp(-18*t)` },
  {
    id: "notification",
    frames: 42,
    expr: () => `0.45*(${bell(880, 0, 5)}+${bell(1760, 0, 9, 0.3)}+${bell(1318.5, 0.18, 4.5)}+${bell(2637, 0.18, 8, 0.3)})`,
  },
  {
    id: "success",
    frames: 38,
    expr: () => `0.35*(${bell(523.25, 0, 6)}+${bell(659.25, 0.12, 6)}+${bell(783.99, 0.24, 5)}+${bell(1046.5, 0.36, 4)})`,
  },
  {
    id: "error",
    frames: 33,
    expr: () =>
      `0.3*(sgn(sin(2*PI*185*t))+0.5*sgn(sin(2*PI*196*t)))*(lt(t,0.22)+gte(t,0.3)*lt(t,0.6))*(1-exp(-200*t))`,
  },
  { id: "whoosh-short", frames: 21, expr: (s) => `0.7*${noise}*${swell(s)}*(0.6+0.4*sin(${sweep(3, 9, s)}))` },
  { id: "whoosh-long", frames: 56, expr: (s) => `0.7*${noise}*${swell(s)}*(0.6+0.4*sin(${sweep(1, 4, s)}))` },
  {
    id: "swoosh-up",
    frames: 28,
    expr: (s) => `${swell(s)}*(0.45*${noise}+0.35*sin(${sweep(300, 1800, s)}))`,
  },
  {
    id: "swoosh-down",
    frames: 28,
    expr: (s) => `${swell(s)}*(0.45*${noise}+0.35*sin(${sweep(1800, 300, s)}))`,
  },
  {
    id: "riser",
    frames: 117,
    expr: (s) => `(t/${s})*(0.4*sin(${sweep(150, 1600, s)})+0.2*sin(2*${sweep(150, 1600, s)})+0.25*${noise})*(1-exp(-40*(${s}-t)))`,
  },
  {
    id: "downer",
    frames: 94,
    expr: (s) => `(1-t/${s})*(0.45*sin(${sweep(900, 90, s)})+0.2*sin(2*${sweep(900, 90, s)}))*(1-exp(-60*t))`,
  },
  {
    id: "impact",
    frames: 47,
    expr: () => `0.9*sin(${glide(120, 42, 6)})*exp(-4*t)+0.6*${noise}*exp(-25*t)`,
  },
  {
    id: "glitch",
    frames: 33,
    expr: () =>
      `0.35*sgn(sin(2*PI*(150+90*mod(floor(t*25)*7,11))*t))*gt(mod(floor(t*40)*5,7),1)+0.15*${noise}*gt(mod(floor(t*30)*3,5),2)`,
  },
  { id: "bubble-pop", frames: 14, expr: () => `0.7*sin(${glide(250, 1400, 14)})*exp(-14*t)` },
  {
    id: "sparkle",
    frames: 52,
    expr: () =>
      `0.3*(${bell(2349, 0, 9)}+${bell(3136, 0.08, 9)}+${bell(2794, 0.17, 9)}+${bell(3951, 0.26, 8)}+${bell(3520, 0.36, 8)}+${bell(4699, 0.46, 7)})`,
  },
  {
    id: "camera-shutter",
    frames: 23,
    expr: () =>
      `0.8*${noise}*(exp(-90*t)+gte(t,0.13)*exp(-60*(t-0.13)))+0.4*sin(2*PI*300*t)*exp(-50*t)`,
  },
  {
    id: "typewriter-key",
    frames: 7,
    expr: () => `0.6*${noise}*exp(-110*t)+0.5*sin(2*PI*2900*t)*exp(-80*t)+0.4*sin(2*PI*180*t)*exp(-40*t)`,
  },
  {
    id: "drum-hit",
    frames: 28,
    expr: () => `0.95*sin(${glide(160, 48, 18)})*exp(-7*t)+0.35*${noise}*exp(-45*t)`,
  },
  {
    id: "cash-ding",
    frames: 47,
    expr: () =>
      `0.5*${noise}*exp(-80*t)*lt(t,0.08)+0.4*(${bell(2093, 0.07, 3.5)}+${bell(2637, 0.07, 4, 0.6)}+${bell(4186, 0.07, 7, 0.25)})`,
  },
  {
    id: "boing",
    frames: 33,
    expr: () => `0.7*sin(2*PI*260*t-(120/11)*cos(2*PI*11*t)*exp(-2.5*t))*exp(-4*t)`,
  },
];

export const soundEffectRecipes = recipes.map((recipe) => {
  const seconds = (recipe.frames * frameSamples) / sampleRate;
  return { id: recipe.id, seconds, durationMs: Math.round(seconds * 1000), expression: recipe.expr(seconds) };
});

// FFmpeg arguments that write one effect; -bitexact keeps the files the same from build to build.
export function ffmpegArguments(recipe, output) {
  return [
    "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
    "-f", "lavfi",
    "-i", `aevalsrc=exprs='clip(${recipe.expression},-0.95,0.95)':s=${sampleRate}:d=${recipe.seconds}`,
    "-c:a", "aac", "-b:a", "96k",
    "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact",
    "-movflags", "+faststart",
    "-f", "ipod", output,
  ];
}
