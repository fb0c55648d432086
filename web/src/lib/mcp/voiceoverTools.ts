// The AI voice-over tools: list the voices, make a voice-over from a script or a recording's
// transcript (one audio clip per sentence, saved to the media shelf), read it, and make one line
// again. Every call goes through media_cloud_call.
import { isObject, type MediaService, type Obj } from "./backend";
import { guardedCall, voiceoverRules } from "./cloudServices";
import type { Tool } from "./protocol";
import { defineTool, fail, readOnly, schema, writes } from "./toolKit";

export interface TranscriptSegment {
  start: number;
  end: number;
  text: string;
}

export interface VoiceoverBackend {
  voiceover?: {
    service: MediaService;
    /** The project's finished transcript segments ([] without one), or null for an unknown project. */
    transcriptSegments: (id: string) => Promise<TranscriptSegment[] | null>;
  };
}

export const PROVIDERS = ["xai", "elevenlabs"] as const;
export const POLL_EVERY_MS = 1000;
export const POLL_FOR_MS = 20_000;
export const STILL_MAKING =
  "Some lines are still being made. Call voiceover_status with jobId to see them as they finish.";
const FINISHED = ["done", "failed", "canceled"];
const SYNTHETIC = "Generated voices are synthetic: tell people.";

function voiceover(backend: VoiceoverBackend) {
  return backend.voiceover ?? fail("AI voiceover is not available on this Tovrenic server.");
}

const call = (service: MediaService, name: string, args: Obj | null) => guardedCall(service, voiceoverRules(service), name, args);

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Asks for the job every second until `settled` says so or 20 seconds have passed. */
async function pollJob(service: MediaService, jobId: unknown, settled: (job: Obj) => boolean): Promise<Obj | null> {
  const started = Date.now();
  let last: Obj | null = null;
  for (;;) {
    try {
      const job = await call(service, "voiceoverJob", { jobId: jobId as string });
      if (isObject(job)) {
        last = job;
        if (settled(job)) return last;
      }
    } catch {
      // A failed look leaves the last state standing; polling never fails the call.
    }
    if (Date.now() - started + POLL_EVERY_MS > POLL_FOR_MS) return last;
    await sleep(POLL_EVERY_MS);
  }
}

const jobFinished = (job: Obj) => FINISHED.includes(String(job.status));

function withNote(job: Obj | null, fallback: unknown, finished: boolean): unknown {
  if (!job) return fallback;
  return finished ? job : { ...job, note: STILL_MAKING };
}

type Voice = { provider?: string; voice?: string; speed?: number };

function voiceArgs(args: Obj): Voice {
  const chosen: Voice = {};
  if (args.provider !== undefined) {
    if (!(PROVIDERS as readonly unknown[]).includes(args.provider)) fail("provider must be one of: xai, elevenlabs.");
    chosen.provider = args.provider as string;
  }
  if (args.voice !== undefined) {
    if (typeof args.voice !== "string" || !/^[A-Za-z0-9_-]{1,64}$/.test(args.voice)) fail("voice must be a voice id from voiceover_list_voices.");
    chosen.voice = args.voice as string;
  }
  if (args.speed !== undefined) {
    if (typeof args.speed !== "number" || !(args.speed >= 0.75 && args.speed <= 1.5)) fail("speed must be from 0.75 to 1.5.");
    chosen.speed = args.speed as number;
  }
  return chosen;
}

function windowEdge(args: Obj, field: "startMs" | "endMs"): number | undefined {
  const value = args[field];
  if (value === undefined) return undefined;
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) fail(`${field} must be 0 or more (milliseconds of source time).`);
  return Math.round(value as number);
}

const providerSchema = { type: "string", enum: [...PROVIDERS] };
const speedSchema = { type: "number", minimum: 0.75, maximum: 1.5 };

export function voiceoverTools<B extends VoiceoverBackend>(): Tool<B>[] {
  return [
    defineTool<B>({
      name: "voiceover_list_voices",
      title: "List AI voices",
      description: `Lists the AI voice-over providers and their voices, the default voice and provider, the speed range, limits and usage. ${SYNTHETIC}`,
      inputSchema: schema({}),
      annotations: readOnly,
      call: (backend) => call(voiceover(backend).service, "voiceoverStatus", null),
    }),
    defineTool<B>({
      name: "voiceover_generate",
      title: "Generate an AI voiceover",
      description: `Makes an AI voice-over, one audio clip per sentence (at most 300 characters a line, 100 lines), saved to the media shelf, from a script or from a recording's transcript (optionally between startMs and endMs). Waits up to 20 seconds for the lines. ${SYNTHETIC}\n\nOn the desktop videoId is a project on this computer whose local transcript is read.`,
      inputSchema: schema({
        script: { type: "string", maxLength: 12_000 },
        videoId: { type: "string", description: "A project ID from list_videos." },
        startMs: { type: "number", minimum: 0 },
        endMs: { type: "number", minimum: 0 },
        provider: providerSchema,
        voice: { type: "string", maxLength: 64 },
        speed: speedSchema,
      }),
      annotations: { ...writes, openWorldHint: true },
      call: async (backend, args) => {
        const { service, transcriptSegments } = voiceover(backend);
        const hasScript = typeof args.script === "string";
        const videoId = typeof args.videoId === "string" && args.videoId !== "" ? args.videoId : undefined;
        if (!hasScript && !videoId)
          fail("Give a script (the text to read), or a videoId to read its transcript (optionally startMs and endMs).");
        if (hasScript && (args.script as string).trim() === "") fail("The script is empty.");
        const startMs = windowEdge(args, "startMs");
        const endMs = windowEdge(args, "endMs");
        if (startMs !== undefined && endMs !== undefined && endMs <= startMs) fail("endMs must be after startMs.");
        const voice = voiceArgs(args);
        let source: Obj;
        let localProjectId: string | undefined;
        if (hasScript) {
          source = { kind: "script", text: args.script as string };
        } else {
          const segments = await transcriptSegments(videoId!);
          if (segments === null) fail(`Video not found: ${videoId}. Use list_videos to see the projects on this computer.`);
          if (segments!.length === 0) fail("This project has no transcript yet. Transcribe it in the Tovrenic editor first, or give a script.");
          source = {
            kind: "transcript",
            segments: segments!.map(({ start, end, text }) => ({ start, end, text })),
            ...(startMs !== undefined ? { startMs } : {}),
            ...(endMs !== undefined ? { endMs } : {}),
          };
          localProjectId = videoId;
        }
        const started = await call(service, "voiceoverGenerate", { source, ...voice, ...(localProjectId ? { localProjectId } : {}) });
        const jobId = isObject(started) ? started.jobId : undefined;
        if (jobId === undefined) return started;
        const job = await pollJob(service, jobId, jobFinished);
        return withNote(job, started, job !== null && jobFinished(job));
      },
    }),
    defineTool<B>({
      name: "voiceover_status",
      title: "Read an AI voiceover",
      description: "Reads one AI voice-over and its lines by jobId, or lists the 10 most recent ones without it.",
      inputSchema: schema({ jobId: { type: "string" } }),
      annotations: readOnly,
      call: async (backend, args) => {
        const { service } = voiceover(backend);
        if (typeof args.jobId === "string" && args.jobId !== "") {
          const job = await call(service, "voiceoverJob", { jobId: args.jobId });
          if (job === null || job === undefined) fail("Voiceover not found. It may have been made in another library.");
          return job;
        }
        return { jobs: await call(service, "voiceoverRecent", { limit: 10 }) };
      },
    }),
    defineTool<B>({
      name: "voiceover_regenerate_line",
      title: "Regenerate one voiceover line",
      description: `Makes one line of an AI voice-over again, with new text or another voice; the line keeps its media item and its audio is replaced. Waits up to 20 seconds for it. ${SYNTHETIC}`,
      inputSchema: schema(
        {
          jobId: { type: "string" },
          lineIndex: { type: "integer", minimum: 0 },
          text: { type: "string", maxLength: 300 },
          provider: providerSchema,
          voice: { type: "string", maxLength: 64 },
          speed: speedSchema,
        },
        ["jobId", "lineIndex"],
      ),
      annotations: { ...writes, openWorldHint: true },
      call: async (backend, args) => {
        const { service } = voiceover(backend);
        if (typeof args.jobId !== "string" || args.jobId === "") fail("jobId is required: the one voiceover_generate returned.");
        const index = args.lineIndex;
        if (typeof index !== "number" || !Number.isInteger(index) || index < 0)
          fail("lineIndex is required: the line's index (from 0) in voiceover_status.");
        const voice = voiceArgs(args);
        const started = await call(service, "voiceoverRegenerate", {
          jobId: args.jobId as string,
          index: index as number,
          ...(typeof args.text === "string" ? { text: args.text } : {}),
          ...voice,
        });
        const lineSettled = (job: Obj) => {
          const lines = Array.isArray(job.lines) ? job.lines : [];
          const line = lines.find((entry) => isObject(entry) && entry.index === index);
          const status = isObject(line) ? String(line.status) : "";
          return status !== "pending" && status !== "running";
        };
        const job = await pollJob(service, args.jobId, lineSettled);
        return withNote(job, started, job !== null && lineSettled(job));
      },
    }),
  ];
}
