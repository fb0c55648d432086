// Reading a recording's transcript as an agent edits by it: words with their indexes, times and
// whether the edit keeps them, page by page.
import { isObject, openAgentProject, readAgentTranscript, versionHeader, type LibraryService, type Obj } from "./backend";
import { wordState } from "./editEngine";
import type { Tool } from "./protocol";
import { defineTool, fail, readOnly, requiredText, schema } from "./toolKit";

export interface TranscriptBackend {
  library?: LibraryService;
}

const MAX_PAGE = 2000;

function optionalNumber(args: Obj, field: string, message: string): number | undefined {
  const value = args[field];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) fail(message);
  return value as number;
}

export async function getTranscript(library: LibraryService, args: Obj) {
  const videoId = requiredText(args, "videoId");
  const offsetArg = optionalNumber(args, "offset", "offset must be a whole number, 0 or more.");
  const limitArg = optionalNumber(args, "limit", "limit must be a number from 1 to 2000.");
  const fromMs = optionalNumber(args, "fromMs", "fromMs must be a number of milliseconds, 0 or more.");
  const toMs = optionalNumber(args, "toMs", "toMs must be a number of milliseconds, 0 or more.");
  const opened = await openAgentProject(library, videoId, args.versionId);
  const header = { videoId, ...versionHeader(opened.project, opened.version) };
  const read = await readAgentTranscript(library, opened.project, opened.durationMs);
  const state = isObject(opened.project.transcript) ? opened.project.transcript : {};
  const status = typeof state.status === "string" ? state.status : read.transcript.status === "done" ? "done" : "none";
  const done = read.transcript.status === "done";
  const segments = (from: number, to: number) =>
    read.transcript.segments
      .filter((segment) => segment.end > from && segment.start < to)
      .map((segment) => ({ startMs: segment.start, endMs: segment.end, text: segment.text }));
  if (!read.words) {
    return {
      ...header,
      status,
      wordTiming: read.wordTiming,
      totalWords: 0,
      words: [],
      ...(done ? { segments: segments(0, Number.POSITIVE_INFINITY) } : {}),
      hint: done
        ? "This transcript has no word timings. Re-transcribe it in Tovrenic to edit by words."
        : "This project has no transcript yet. Transcribe it in the Tovrenic editor first.",
    };
  }
  const edit = opened.current.editState as { cuts: { startMs: number; endMs: number }[]; trim: { startMs: number; endMs: number } };
  const matching = read.words
    .map((word, index) => ({ index, text: word.text, startMs: word.start, endMs: word.end, state: wordState(word, edit.cuts, edit.trim) }))
    .filter((word) => (fromMs === undefined || word.endMs > fromMs) && (toMs === undefined || word.startMs < toMs));
  const offset = Math.max(0, Math.floor(offsetArg ?? 0));
  const size = Math.min(MAX_PAGE, Math.max(1, Math.floor(limitArg ?? 500)));
  const words = matching.slice(offset, offset + size);
  const spanStart = words.length > 0 ? words[0]!.startMs : (fromMs ?? 0);
  const spanEnd = words.length > 0 ? words.at(-1)!.endMs : spanStart;
  return {
    ...header,
    status,
    language: read.file?.language ?? null,
    wordTiming: read.wordTiming,
    totalWords: read.words.length,
    matchingWords: matching.length,
    offset,
    nextOffset: offset + words.length < matching.length ? offset + words.length : null,
    words,
    segments: segments(spanStart, Math.max(spanEnd, spanStart + 1)),
  };
}

export function transcriptTools<B extends TranscriptBackend>(): Map<string, Tool<B>> {
  const service = (backend: B) => backend.library ?? fail("The video library is not available in this window.");
  const ms = { type: "number", minimum: 0, description: "Source-time milliseconds." };
  const tool = defineTool<B>({
    name: "get_transcript",
    title: "Get the transcript",
    description:
      "The recording's transcript from the local Whisper transcription: words with their indexes, source-time milliseconds and whether the current edit keeps, cuts or trims them, in pages of up to 2000 words. Use the indexes with delete_transcript_words.",
    inputSchema: schema(
      {
        videoId: { type: "string", description: "Project ID from list_videos (a recording on this computer)." },
        versionId: { type: "string", description: "Version ID from list_versions; omit or \"main\" for the recording's own edit." },
        offset: { type: "integer", minimum: 0 },
        limit: { type: "integer", minimum: 1, maximum: MAX_PAGE },
        fromMs: ms,
        toMs: ms,
      },
      ["videoId"],
    ),
    annotations: readOnly,
    call: (backend, args) => getTranscript(service(backend), args),
  });
  return new Map([[tool.name, tool]]);
}
