// What the cloud guide editor asks of the program: guide images come down through it (the image
// hosts are checked there), new images go up through it, and it reads the text in screenshots.
import type { RecognisedLine } from "../guides/sensitive";
import { desktopApi } from "../../shell/desktopApi";

/** The image type its first bytes name; none when they name no type the editor shows. */
export function imageTypeOf(bytes: Uint8Array): string | undefined {
  const starts = (...values: number[]) => values.every((value, index) => bytes[index] === value);
  if (starts(0x89, 0x50, 0x4e, 0x47)) return "image/png";
  if (starts(0xff, 0xd8, 0xff)) return "image/jpeg";
  if (starts(0x52, 0x49, 0x46, 0x46)) return "image/webp";
  return undefined;
}

export function replyBytes(reply: unknown): Uint8Array {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  throw new Error("The image is not available.");
}

export interface UploadedImage {
  assetId: string;
  url: string;
}

export interface CloudGuideHost {
  fetchImage(url: string): Promise<Blob>;
  uploadImage(image: Blob, width: number, height: number, role?: string): Promise<UploadedImage>;
  recognizeText(image: Blob): Promise<RecognisedLine[]>;
  videoFrames: false;
}

interface RecognitionReply {
  width?: number | null;
  height?: number | null;
  lines?: { text?: string; box?: { x: number; y: number; width: number; height: number } }[];
}

/** Turns the program's recognition (boxes as fractions) into lines with pixel rectangles. */
export function recognisedLines(reply: RecognitionReply, decoded: { width: number; height: number } | null): RecognisedLine[] {
  const width = reply.width || decoded?.width || 0;
  const height = reply.height || decoded?.height || 0;
  return (reply.lines ?? []).map((line) => ({
    text: line.text ?? "",
    ...(line.box
      ? { rect: { x: line.box.x * width, y: line.box.y * height, width: line.box.width * width, height: line.box.height * height } }
      : {}),
  }));
}

async function decodedSize(image: Blob): Promise<{ width: number; height: number } | null> {
  try {
    const bitmap = await createImageBitmap(image);
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size;
  } catch {
    return null;
  }
}

export function desktopGuideHost(sopId: string): CloudGuideHost {
  return {
    async fetchImage(url) {
      const bytes = replyBytes(await desktopApi.cloudSopImage(sopId, url));
      const type = imageTypeOf(bytes);
      return new Blob([bytes.slice()], type ? { type } : {});
    },
    async uploadImage(image, width, height, role) {
      const reply = (await desktopApi.editorSopFrame(image, sopId, width, height, role)) as { assetId?: unknown; url?: unknown };
      if (typeof reply?.assetId !== "string") throw new Error("The image could not be uploaded.");
      return { assetId: reply.assetId, url: typeof reply.url === "string" ? reply.url : "" };
    },
    async recognizeText(image) {
      const [reply, decoded] = await Promise.all([desktopApi.recognizeTextBytes(image) as Promise<RecognitionReply>, decodedSize(image)]);
      return recognisedLines(reply ?? {}, decoded);
    },
    videoFrames: false,
  };
}

export { decodedSize };
