// The guide file tools: export a guide draft to a file in its exports folder, and import a guide
// file (sop.json) as a new draft or a new revision of the draft it came from.
import { joinedBytes } from "../export/byteSink";
import { exportSop, exportSopText, type ExportRequest, type TextExportFormat } from "../guides/exports";
import { keepPresentImages, readImportedGuide } from "../guides/manifest";
import { sopAssetIds } from "../guides/derived";
import type { SopDocument } from "../guides/document";
import { isObject, type GuideService, type Obj } from "./backend";
import { openGuide, type GuideBackend } from "./guideTools";
import type { Tool } from "./protocol";
import { defineTool, fail, readOnly, requiredText, schema, writes } from "./toolKit";

export const SOP_EXPORT_FORMATS = ["markdown", "html", "quorvel", "json", "markdown-zip", "html-site", "json-zip", "docx"] as const;
type SopExportFormat = (typeof SOP_EXPORT_FORMATS)[number];
const FILE_BUILDERS: Record<string, "markdown" | "html-site" | "json" | "docx"> = {
  "markdown-zip": "markdown",
  "html-site": "html-site",
  "json-zip": "json",
  docx: "docx",
};
export const MAX_IMPORT_CHARACTERS = 1_800_000;
const DRAFT_NOTE =
  "Exports the guide as saved on this computer (the draft), with only the shown (blurred) images; originals are never in an export.";

function service(backend: GuideBackend): GuideService {
  return backend.guides?.service ?? fail("Guides are not available in this window.");
}

/** Letters, digits, spaces, ".", "_" and "-" stay (others become "-"), without leading dots and hyphens, at most 100 characters. */
export function exportFileName(name: string, fallback: string): string {
  const cleaned = name.replace(/[^A-Za-z0-9 ._-]/g, "-").replace(/^[.-]+/, "").slice(0, 100);
  return cleaned.trim() === "" ? fallback : cleaned;
}

async function cloudLinkOf(guides: GuideService, id: string): Promise<Obj | null> {
  try {
    const link = await guides.cloudLink(id);
    return isObject(link) ? link : null;
  } catch {
    return null;
  }
}

const draftUid = (link: Obj | null, id: string) => (link && typeof link.uid === "string" ? link.uid : id.replace(/-/g, ""));

/** The size of a PNG from its header; 0 when the bytes are no PNG. */
function pngSize(bytes: Uint8Array): { width: number; height: number } {
  if (bytes.length < 24 || bytes[0] !== 0x89 || bytes[1] !== 0x50) return { width: 0, height: 0 };
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

async function sopExport(guides: GuideService, args: Obj) {
  const id = requiredText(args, "sopId");
  const format = args.format as SopExportFormat;
  if (!(SOP_EXPORT_FORMATS as readonly unknown[]).includes(format))
    fail(`format must be one of ${SOP_EXPORT_FORMATS.join(", ")}.`);
  const opened = await openGuide(guides, id);
  const link = await cloudLinkOf(guides, id);
  const request: ExportRequest = {
    document: opened.document,
    meta: {
      uid: draftUid(link, id),
      revision: opened.revision,
      publishedVersion: null,
      sourceUrl: link && typeof link.url === "string" ? link.url : null,
    },
    loadImage: async (entry) => {
      const reply = await guides.readAsset(id, entry.imageId);
      const bytes = reply instanceof Uint8Array ? reply : new Uint8Array(reply as ArrayBuffer);
      return { bytes, mimeType: "image/png", ...pngSize(bytes) };
    },
  };
  const builder = FILE_BUILDERS[format];
  if (builder) {
    const built = await exportSop(builder, request);
    if (built.kind !== "file") fail("That format is not a file.");
    const file = built as Extract<typeof built, { kind: "file" }>;
    const bytes = joinedBytes(file.chunks);
    const fileName = exportFileName(file.fileName, format === "docx" ? "guide.docx" : "guide.zip");
    const path = await guides.writeExportFile(id, fileName, bytes);
    return { sopId: id, format, path, bytes: bytes.length, note: `The file holds its images. ${DRAFT_NOTE}` };
  }
  const paths = new Map(sopAssetIds(opened.document, false).map((assetId) => [assetId, `../assets/${assetId}.png`]));
  const built = exportSopText(format as TextExportFormat, request, paths);
  const extension = built.fileName.slice(built.fileName.indexOf("."));
  const fileName = exportFileName(built.fileName, format === "json" ? "guide.json" : `guide${extension}`);
  const path = await guides.writeExport(id, fileName, built.text);
  const assetsDir = typeof opened.draft.assetsDir === "string" ? opened.draft.assetsDir : "";
  return {
    sopId: id,
    format,
    path,
    bytes: new TextEncoder().encode(built.text).length,
    imagesDir: assetsDir,
    note: `Images are referenced as ../assets/<id>.png next to the export. ${DRAFT_NOTE}`,
  };
}

async function draftWithUid(guides: GuideService, uid: string): Promise<string | undefined> {
  for (const draft of await guides.list()) {
    if (!isObject(draft) || typeof draft.id !== "string") continue;
    if (draftUid(await cloudLinkOf(guides, draft.id), draft.id) === uid) return draft.id;
  }
  return undefined;
}

async function sopImport(guides: GuideService, args: Obj) {
  const hasJson = (typeof args.json === "string" && args.json !== "") || isObject(args.json);
  const hasPath = typeof args.path === "string" && args.path.trim() !== "";
  if (hasJson === hasPath)
    fail("Give either json (the sop.json contents) or path (a .json guide file on this computer), not both.");
  let text: string;
  if (hasPath) {
    const read = await guides.readImportFile((args.path as string).trim());
    text = typeof read === "string" ? read : JSON.stringify(read);
  } else {
    text = typeof args.json === "string" ? args.json : JSON.stringify(args.json);
  }
  if (text.length > MAX_IMPORT_CHARACTERS) fail("This file is too large to import.");
  const imported = readImportedGuide(text);
  if (!imported) fail("This file is not a Tovrenic guide (sop.json).");
  const guide = imported!;
  const existingId = guide.uid ? await draftWithUid(guides, guide.uid) : undefined;
  let id: string;
  let revision: number;
  let present: Set<string>;
  let document: SopDocument;
  if (existingId) {
    const opened = await openGuide(guides, existingId);
    id = existingId;
    revision = opened.revision;
    present = new Set(sopAssetIds(opened.document, true));
    document = guide.document;
  } else {
    const created = await guides.create();
    id = isObject(created) && typeof created.id === "string" ? created.id : fail("The guide could not be created.");
    revision = 0;
    present = new Set();
    document = { ...guide.document, source: { kind: "import" } as SopDocument["source"] };
  }
  const kept = keepPresentImages(document, present);
  const saved = await guides.save(id, kept.document, revision, "Imported a guide file");
  const draft = await guides.get(id);
  return {
    sopId: id,
    existing: existingId !== undefined,
    revision: typeof saved === "number" ? saved : revision + 1,
    title: kept.document.title,
    steps: kept.document.blocks.filter((block) => block.kind === "step").length,
    droppedImages: kept.dropped,
    dir: isObject(draft) && typeof draft.dir === "string" ? draft.dir : "",
    ...(kept.dropped > 0
      ? { note: `${kept.dropped} image${kept.dropped === 1 ? " was" : "s were"} left out: images can only come from this computer's copy of the guide.` }
      : {}),
  };
}

export function guideFileTools<B extends GuideBackend>(): Tool<B>[] {
  return [
    defineTool<B>({
      name: "sop_export",
      title: "Export a guide",
      description:
        "Exports a guide to a file in its exports folder on this computer: markdown, html, quorvel or json as text that links its images, or markdown-zip, html-site, json-zip or docx as one file that holds them. Exports never contain unredacted originals.",
      inputSchema: schema(
        {
          sopId: { type: "string", description: "Guide ID from sop_list (a draft on this computer)." },
          format: { type: "string", enum: [...SOP_EXPORT_FORMATS] },
          draft: { type: "boolean" },
        },
        ["sopId", "format"],
      ),
      annotations: { ...readOnly, idempotentHint: false },
      call: (backend, args) => sopExport(service(backend), args),
    }),
    defineTool<B>({
      name: "sop_import",
      title: "Import a guide",
      description:
        "Imports a guide file (sop.json, or a guide export's envelope) given as json or as the path of a .json file on this computer. A file exported from a guide here becomes a new revision of it; any other becomes a new guide. Images can only come from this computer's copy of the guide.",
      inputSchema: schema({ json: { type: ["string", "object"] }, path: { type: "string" } }),
      annotations: writes,
      call: (backend, args) => sopImport(service(backend), args),
    }),
  ];
}
