// @vitest-environment node
import { strToU8, zipSync } from "fflate";
import { describe, expect, test } from "vitest";
import { importGuideFileToCloud, importedMessage, uploadFileName, type CloudImportBackend } from "./cloudImport";
import { gif, jpeg, png, webp } from "../../testing/imageHeaders";


const uid = "0123456789abcdef0123456789abcdef";

function packageFile(manifest: Record<string, unknown>, files: Record<string, Uint8Array>, name = "guide.zip"): File {
  const zip = zipSync({ "guide/sop.json": strToU8(JSON.stringify({ format: "tovrenic.sop/v1", uid, revision: 4, ...manifest })), ...files });
  return new File([zip as BlobPart], name, { type: "application/zip" });
}

interface Call {
  name: string;
  args: Record<string, unknown>;
}

// A cloud that keeps every call and answers them as the cloud does.
function fakeCloud(options: { existed?: boolean; dropped?: unknown; put?: () => Promise<Response> } = {}) {
  const calls: Call[] = [];
  const puts: { url: string; type: string | null; name: string; size: number }[] = [];
  let key = 0;
  const answer = async (name: string, args: Record<string, unknown>): Promise<any> => {
    calls.push({ name, args });
    if (name === "sops:create") return { sopId: "sop1", uid, revision: options.existed ? 7 : 1, existed: options.existed === true };
    if (name === "fileStorage:generateUploadUrl") return { url: `https://store.example/put/${++key}`, key: `key${key}` };
    if (name === "fileStorage:syncMetadata") return null;
    if (name === "sops:registerAsset") return { assetId: `new-${args.storageId as string}`, url: null };
    if (name === "sops:importDocument") return { revision: 2, droppedImages: options.dropped ?? 0 };
    throw new Error(`unexpected ${name}`);
  };
  const backend: CloudImportBackend = {
    mutation: answer as never,
    action: answer as never,
    fetch: (async (url: string, init: RequestInit) => {
      const body = init.body as File;
      puts.push({ url, type: new Headers(init.headers).get("Content-Type"), name: body.name, size: body.size });
      return options.put ? options.put() : new Response(null, { status: 200 });
    }) as never,
  };
  return { backend, calls, puts, names: () => calls.map((call) => call.name) };
}

function ui(replace = true) {
  const shown: string[] = [];
  const asked: string[] = [];
  return {
    shown,
    asked,
    confirmReplace: async (title: string) => {
      asked.push(title);
      return replace;
    },
    progress: (text: string) => void shown.push(text),
  };
}

const image = (assetId: string, extra: Record<string, unknown> = {}) => ({ assetId, width: 10, height: 10, ...extra });

describe("importing a guide file into the cloud", () => {
  test("makes the guide by its uid, uploads each image once and saves the mapped document", async () => {
    const cloud = fakeCloud();
    const steps = ui();
    const file = packageFile(
      {
        images: "baked",
        assets: { "shot-1": "assets/asset-001.png", "shot-1b": "assets/asset-001.png", "shot-2": "./assets/photo.jpeg", "shot-3": "../guide/assets/pic.webp", "anim": "assets/anim.gif", "gone": "assets/gone.png" },
        document: {
          version: 1,
          title: "Pay an invoice",
          coverAssetId: "gone",
          blocks: [
            { id: "s1", kind: "step", text: "Open", image: image("shot-1", { sourceAssetId: "gone" }) },
            { id: "s2", kind: "step", text: "Pay", image: image("shot-2") },
            { id: "s3", kind: "step", text: "Check", image: image("shot-3") },
            { id: "s4", kind: "step", text: "Wave", image: image("anim") },
          ],
        },
      },
      { "guide/assets/asset-001.png": png(40, 30), "guide/assets/photo.jpeg": jpeg(64, 48), "guide/assets/pic.webp": webp(300, 200), "guide/assets/anim.gif": gif(4, 3) },
    );
    const result = await importGuideFileToCloud(file, cloud.backend, steps);

    expect(result).toEqual({ sopId: "sop1", message: "Guide imported." });
    expect(cloud.calls[0]).toEqual({ name: "sops:create", args: { uid, title: "Pay an invoice" } });
    expect(steps.asked).toEqual([]);
    expect(steps.shown).toEqual(["Reading…", "Uploading images 1 of 3…", "Uploading images 2 of 3…", "Uploading images 3 of 3…", "Importing…"]);
    expect(cloud.puts.map(({ type, name }) => [type, name])).toEqual([
      ["image/png", "asset-001.png"],
      ["image/jpeg", "photo.jpg"],
      ["image/webp", "pic.webp"],
    ]);
    const registered = cloud.calls.filter((call) => call.name === "sops:registerAsset").map((call) => call.args);
    expect(registered).toEqual([
      { sopId: "sop1", storageId: "key1", role: "image", width: 40, height: 30 },
      { sopId: "sop1", storageId: "key2", role: "image", width: 64, height: 48 },
      { sopId: "sop1", storageId: "key3", role: "image", width: 300, height: 200 },
    ]);
    expect(cloud.names().filter((name) => name === "fileStorage:syncMetadata")).toHaveLength(3);
    const saved = cloud.calls.at(-1)!;
    expect(saved.name).toBe("sops:importDocument");
    expect(saved.args).toMatchObject({ sopId: "sop1", expectedRevision: 1, markImported: true });
    const document = saved.args.document as { coverAssetId?: string; blocks: { image?: Record<string, unknown> }[] };
    // Uploaded ids move; an image id that did not come up is kept for the cloud to count, a
    // source or cover that did not is left out.
    expect(document.blocks.map((block) => block.image?.assetId)).toEqual(["new-key1", "new-key2", "new-key3", "anim"]);
    expect(document.blocks[0].image).not.toHaveProperty("sourceAssetId");
    expect(document).not.toHaveProperty("coverAssetId");
  });

  test("replaces the draft of a guide already in the cloud only when the person agrees", async () => {
    const file = packageFile({ images: "baked", assets: { a: "a.png" }, document: { version: 1, title: "Known", blocks: [{ id: "s1", kind: "step", text: "Go", image: image("a") }] } }, { "guide/a.png": png(2, 2) });

    const declined = fakeCloud({ existed: true });
    const no = ui(false);
    expect(await importGuideFileToCloud(file, declined.backend, no)).toBeUndefined();
    expect(no.asked).toEqual(["Known"]);
    expect(declined.names()).toEqual(["sops:create"]);

    const agreed = fakeCloud({ existed: true, dropped: 2 });
    const result = await importGuideFileToCloud(file, agreed.backend, ui(true));
    expect(result).toEqual({ sopId: "sop1", message: "Draft updated. 2 images were not in the file." });
    expect(agreed.calls.at(-1)!.args).toMatchObject({ expectedRevision: 7, markImported: false });
  });

  test("a flattened package gives an uploaded block picture whole, its highlight drawn in", async () => {
    const cloud = fakeCloud();
    const file = packageFile(
      {
        images: "flattened",
        assets: { "shot-2": "images/step-02.png", "shot-3": "images/old-3.png" },
        blockImages: { s1: "images/step-01.png", s3: "images/step-03.png" },
        document: {
          version: 1,
          title: "Flat",
          blocks: [
            { id: "s1", kind: "step", text: "One", target: { label: "Go", rect: { x: 1, y: 1, width: 4, height: 4 } }, image: image("shot-1", { alt: "First", highlight: { style: "ring", color: "#00ff00" }, view: { x: 0, y: 0, width: 5, height: 5 } }) },
            { id: "s2", kind: "step", text: "Two", image: image("shot-2") },
            // Its rendered file is not in the zip: the old picture goes through the assets map.
            { id: "s3", kind: "step", text: "Three", target: { rect: { x: 1, y: 1, width: 2, height: 2 } }, image: image("shot-3") },
          ],
        },
      },
      { "guide/images/step-01.png": png(50, 40), "guide/images/step-02.png": png(20, 10), "guide/images/old-3.png": png(8, 8) },
    );
    await importGuideFileToCloud(file, cloud.backend, ui());
    const blocks = (cloud.calls.at(-1)!.args.document as { blocks: { image?: Record<string, unknown>; target?: Record<string, unknown> }[] }).blocks;
    // Uploaded in the order the manifest names them: assets first, then block images.
    expect(blocks[0].image).toEqual({ assetId: "new-key3", width: 50, height: 40, viewMode: "full", alt: "First", highlight: { style: "none", color: "#00ff00" } });
    expect(blocks[0].target).toEqual({ label: "Go" });
    expect(blocks[1].image).toMatchObject({ assetId: "new-key1" });
    expect(blocks[2].image).toMatchObject({ assetId: "new-key2", width: 10 });
    expect(blocks[2].target?.rect).toBeDefined();
  });

  test("says what is wrong with a file or an upload", async () => {
    const guideText = JSON.stringify({ version: 1, title: "Bare", blocks: [] });
    const huge = { size: 1_073_741_825, arrayBuffer: () => Promise.reject(new Error("read")) } as unknown as File;
    const withImage = packageFile({ images: "baked", assets: { a: "a.png" }, document: { version: 1, title: "T", blocks: [{ id: "s", kind: "step", text: "x", image: image("a") }] } }, { "guide/a.png": png(2, 2) });
    const cases: [string, File, Parameters<typeof fakeCloud>[0], string][] = [
      ["over 1 GiB", huge, {}, "This file is too large to import."],
      ["text that is no guide", new File(["plain notes, no guide"], "notes.json"), {}, "This is not a Tovrenic guide. Choose a .zip exported from Tovrenic or a sop.json."],
      ["a zip that is broken", new File([strToU8("PK\u0003\u0004broken")], "x.zip"), {}, "This zip could not be read."],
      ["storage refuses", withImage, { put: async () => new Response("no", { status: 403, statusText: "Forbidden" }) }, "Failed to upload file: Forbidden"],
      ["storage unreachable", withImage, { put: () => Promise.reject(new TypeError("network")) }, "Failed to upload file"],
    ];
    for (const [name, file, options, message] of cases) {
      const cloud = fakeCloud(options);
      await expect(importGuideFileToCloud(file, cloud.backend, ui()), name).rejects.toThrow(message);
      expect(cloud.names(), name).not.toContain("sops:importDocument");
    }
    // A bare sop.json has no images and no uid.
    const bare = fakeCloud();
    expect(await importGuideFileToCloud(new File([guideText], "sop.json"), bare.backend, ui())).toEqual({ sopId: "sop1", message: "Guide imported." });
    expect(bare.calls[0].args).toEqual({ title: "Bare" });
  });

  test("names uploads and counts dropped images", () => {
    expect(uploadFileName("assets/asset-001.png", "image/png")).toBe("asset-001.png");
    expect(uploadFileName("a/b.c/photo.final.JPEG", "image/jpeg")).toBe("photo.final.jpg");
    expect(uploadFileName("images/", "image/webp")).toBe("image.webp");
    expect(uploadFileName(".png", "image/png")).toBe("image.png");
    expect(importedMessage(false, 1)).toBe("Guide imported. 1 image was not in the file.");
    expect(importedMessage(true, 0)).toBe("Draft updated.");
  });
});
