// The media shelf tools: list the account's pictures, GIFs, clips and audio, upload to the shelf
// and search GIPHY. Every call goes through media_cloud_call.
import { isObject, type MediaService, type Obj } from "./backend";
import { guardedCall, mediaRules } from "./cloudServices";
import type { Tool } from "./protocol";
import { defineTool, fail, readOnly, schema, writes } from "./toolKit";

export interface MediaBackend {
  media?: { service: MediaService };
}

export const MEDIA_KINDS = ["picture", "gif", "video", "audio"] as const;
const VIEWS = ["all", "recent", "inUse"] as const;
export const MEDIA_LIST_LIMIT = 200;
const GIPHY = "Powered by GIPHY";

const MB = 1_048_576;
export const UPLOAD_LIMITS = {
  picture: { contentTypes: ["image/png", "image/jpeg", "image/webp"], maxBytes: 20 * MB },
  gif: { contentTypes: ["image/gif"], maxBytes: 20 * MB },
  video: { contentTypes: ["video/mp4", "video/webm", "video/quicktime"], maxBytes: 200 * MB, maxDurationMs: 180_000 },
  audio: {
    contentTypes: ["audio/mpeg", "audio/mp4", "audio/x-m4a", "audio/m4a", "audio/aac", "audio/wav", "audio/x-wav", "audio/wave", "audio/vnd.wave", "audio/ogg"],
    maxBytes: 50 * MB,
    maxDurationMs: 600_000,
  },
};

function media(backend: MediaBackend): MediaService {
  return backend.media?.service ?? fail("The media shelf is not available on this Tovrenic server.");
}

export const mediaCall = (service: MediaService, name: string, args: Obj | null) => guardedCall(service, mediaRules(service), name, args);

const trimmed = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value.trim() : undefined);
const numberOr = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

async function gifSearchOn(service: MediaService): Promise<boolean> {
  try {
    const status = await mediaCall(service, "gifStatus", null);
    return isObject(status) && status.enabled === true;
  } catch {
    return false;
  }
}

export function mediaTools<B extends MediaBackend>(): Tool<B>[] {
  return [
    defineTool<B>({
      name: "media_list",
      title: "List media",
      description:
        "Lists the media shelf of the signed-in Tovrenic account: pictures, GIFs, video clips and audio that the editor can place on the timeline, newest first, with signed URLs valid for 24 hours. Items from GIPHY must be shown with the attribution \"Powered by GIPHY\".",
      inputSchema: schema({
        kind: { type: "string", enum: [...MEDIA_KINDS] },
        view: { type: "string", enum: [...VIEWS] },
        search: { type: "string", maxLength: 100 },
        limit: { type: "integer", minimum: 1, maximum: MEDIA_LIST_LIMIT },
      }),
      annotations: readOnly,
      call: async (backend, args) => {
        const service = media(backend);
        if (args.kind !== undefined && !(MEDIA_KINDS as readonly unknown[]).includes(args.kind)) fail("kind must be one of picture, gif, video, audio.");
        if (args.view !== undefined && !(VIEWS as readonly unknown[]).includes(args.view)) fail("view must be all, recent or inUse.");
        const given = numberOr(args.limit);
        const limit = given === undefined ? 100 : Math.min(MEDIA_LIST_LIMIT, Math.max(1, Math.round(given)));
        const search = trimmed(args.search);
        const items = await mediaCall(service, "list", {
          ...(args.kind !== undefined ? { kinds: [args.kind] } : {}),
          view: (args.view as string | undefined) ?? "all",
          ...(search ? { search } : {}),
          limit,
        });
        return { media: items, gifSearch: await gifSearchOn(service) };
      },
    }),
    defineTool<B>({
      name: "media_upload_url",
      title: "Get a media upload URL",
      description:
        "Gives an address to upload one file to the media shelf. PUT the file's bytes to uploadUrl with the returned Content-Type header within an hour, then call media_finish_upload with storageId. The file's first bytes must match its type. limits lists the accepted types, sizes and lengths per kind.",
      inputSchema: schema({ contentType: { type: "string" }, sizeBytes: { type: "integer", minimum: 1 } }, ["contentType", "sizeBytes"]),
      annotations: writes,
      call: async (backend, args) => {
        const service = media(backend);
        const contentType = trimmed(args.contentType);
        if (!contentType) fail("contentType is required, for example image/png or video/mp4.");
        const size = numberOr(args.sizeBytes);
        if (size === undefined || size <= 0) fail("sizeBytes is required: the file's exact size in bytes.");
        const reply = await mediaCall(service, "prepareUpload", { contentType: contentType!, sizeBytes: Math.round(size!) });
        return { ...(isObject(reply) ? reply : {}), method: "PUT", headers: { "Content-Type": contentType }, limits: UPLOAD_LIMITS };
      },
    }),
    defineTool<B>({
      name: "media_finish_upload",
      title: "Save an uploaded media file",
      description:
        "Saves a file uploaded to media_upload_url's address on the media shelf and returns the item. Video clips and audio need durationMs. A file that fails a check is deleted and the reason returned.",
      inputSchema: schema(
        {
          storageId: { type: "string" },
          name: { type: "string", maxLength: 120 },
          durationMs: { type: "number", minimum: 0 },
          width: { type: "number", minimum: 0 },
          height: { type: "number", minimum: 0 },
        },
        ["storageId"],
      ),
      annotations: writes,
      call: async (backend, args) => {
        const service = media(backend);
        const storageId = trimmed(args.storageId);
        if (!storageId) fail("storageId is required: the one media_upload_url returned.");
        const name = trimmed(args.name);
        const request: Obj = { storageId: storageId! };
        if (name) request.name = name;
        for (const key of ["durationMs", "width", "height"]) {
          const value = numberOr(args[key]);
          if (value !== undefined) request[key] = value;
        }
        return mediaCall(service, "finishUpload", request);
      },
    }),
    defineTool<B>({
      name: "media_search_gifs",
      title: "Search GIPHY for GIFs",
      description:
        "Searches GIPHY for GIFs, 24 results a page (no query: trending GIFs). Results must be shown with the attribution \"Powered by GIPHY\".",
      inputSchema: schema({ query: { type: "string", maxLength: 50 }, offset: { type: "integer", minimum: 0, maximum: 480 } }),
      annotations: { ...readOnly, openWorldHint: true },
      call: async (backend, args) => {
        const service = media(backend);
        const request: Obj = {};
        const query = trimmed(args.query);
        if (query) request.query = query;
        if (args.offset !== undefined) {
          const offset = numberOr(args.offset);
          if (offset === undefined || offset < 0) fail("offset must be 0 or more.");
          request.offset = Math.round(offset!);
        }
        const reply = await mediaCall(service, "searchGifs", request);
        return { ...(isObject(reply) ? reply : {}), attribution: GIPHY };
      },
    }),
  ];
}
