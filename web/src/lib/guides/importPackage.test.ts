import { strToU8, zipSync } from "fflate";
import { describe, expect, test, vi } from "vitest";
import { importGuideAsDraft, maxUnpackedBytes, readGuidePackage, type DraftImportApi } from "./importPackage";
import { png } from "../../testing/imageHeaders";

const document = (title: string) => ({
  version: 1,
  title,
  blocks: [
    { id: "s1", kind: "step", text: "Open", image: { assetId: "shot-1", width: 10, height: 10 } },
    { id: "s2", kind: "step", text: "Pay", image: { assetId: "shot-2", width: 10, height: 10 } },
  ],
});
const manifest = (title: string, assets: Record<string, string>) =>
  strToU8(JSON.stringify({ format: "tovrenic.sop/v1", uid: "a".repeat(32), revision: 1, images: "baked", assets, document: document(title) }));

describe("reading a guide package", () => {
  test("takes the shortest sop.json, skips __MACOSX and refuses entries that climb", () => {
    const zip = zipSync({
      "guide/sop.json": manifest("Root", { "shot-1": "assets/one.png" }),
      "guide/deeper/sop.json": manifest("Deeper", {}),
      "__MACOSX/sop.json": manifest("Apple", {}),
      "guide/assets/one.png": png(4, 3),
      "../evil.png": png(1, 1),
    });
    const pack = readGuidePackage(zip);
    expect(pack.guide.document.title).toBe("Root");
    expect(pack.base).toBe("guide");
    expect([...pack.files.keys()].sort()).toEqual(["guide/assets/one.png", "guide/deeper/sop.json", "guide/sop.json"]);
  });

  test("says what is wrong with a file that is no guide", () => {
    const cases: [string, Uint8Array, string][] = [
      ["text", strToU8("hello"), "This is not a Tovrenic guide. Choose a .zip exported from Tovrenic or a sop.json."],
      ["broken zip", strToU8("PK\u0003\u0004 broken"), "This zip could not be read."],
      ["only under __MACOSX", zipSync({ "__MACOSX/guide/sop.json": manifest("x", {}) }), "This zip has no sop.json. Export the guide from Tovrenic again."],
      ["not a guide inside", zipSync({ "sop.json": strToU8('{"version": 2}') }), "The sop.json in this zip is not a Tovrenic guide."],
    ];
    for (const [name, bytes, message] of cases) expect(() => readGuidePackage(bytes), name).toThrow(message);
    expect(readGuidePackage(strToU8(JSON.stringify(document("Bare")))).guide).toMatchObject({ images: "baked", assets: new Map() });
  });
});

// Rewrites the unpacked size that the headers of the zip's entries under `prefix` declare.
function claimingUnpacked(zip: Uint8Array, prefix: string, size: number): Uint8Array {
  const bytes = zip.slice();
  const view = new DataView(bytes.buffer);
  let end = bytes.length - 22;
  while (view.getUint32(end, true) !== 0x06054b50) end--;
  let at = view.getUint32(end + 16, true);
  for (let n = view.getUint16(end + 10, true); n > 0; n--) {
    const nameLength = view.getUint16(at + 28, true);
    const name = new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength));
    if (name.startsWith(prefix)) {
      view.setUint32(at + 24, size, true);
      view.setUint32(view.getUint32(at + 42, true) + 22, size, true);
    }
    at += 46 + nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
  return bytes;
}

// Bytes that deflate cannot shrink, the same on every run.
function noise(length: number, seed: number): Uint8Array {
  const bytes = new Uint8Array(length);
  let state = seed;
  for (let i = 0; i < length; i++) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    bytes[i] = state & 0xff;
  }
  return bytes;
}

describe("a package that unpacks to more than it may", () => {
  test("is refused from the sizes it declares, before anything is unpacked", () => {
    const entries = { "sop.json": manifest("Big", {}), "assets/a.bin": noise(1 << 20, 1), "assets/b.bin": noise(1 << 20, 2) };
    // Two entries, each under the limit (and within what deflate can expand to), more than it together.
    const half = Math.floor(maxUnpackedBytes / 2) + 1;
    expect(() => readGuidePackage(claimingUnpacked(zipSync(entries), "assets/", half))).toThrow("This file is too large to import.");
    expect(readGuidePackage(zipSync(entries)).guide.document.title).toBe("Big");
  });
});

describe("importing a package as a draft", () => {
  test("a failure after the draft was made removes that draft", async () => {
    const zip = zipSync({ "sop.json": manifest("Broken", { "shot-1": "assets/one.png" }), "assets/one.png": png(4, 3) });
    const deleted: string[] = [];
    const api: DraftImportApi = {
      agentCreateSop: async () => ({ id: "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24" }),
      writeSopAsset: vi.fn(async () => {
        throw new Error("The disk is full.");
      }),
      saveSopDocument: vi.fn(async () => null),
      deleteSopDraft: async (id) => void deleted.push(id),
    };
    await expect(importGuideAsDraft(readGuidePackage(zip), api)).rejects.toThrow("The disk is full.");
    expect(deleted).toEqual(["6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24"]);
    expect(api.saveSopDocument).not.toHaveBeenCalled();
  });

  test("stores the package's PNG images under their own ids and drops the steps' missing ones", async () => {
    const zip = zipSync({
      "g/sop.json": manifest("Imported", { "shot-1": "../g/assets/one.png", "shot-2": "assets/two.jpg", "bad id": "assets/three.png" }),
      "g/assets/one.png": png(4, 3),
      "g/assets/three.png": png(2, 2),
      "g/assets/two.jpg": new Uint8Array([0xff, 0xd8, 0xff, 0xe0]),
    });
    const written: string[] = [];
    let saved: { id: string; document: { title: string; blocks: { image?: { assetId: string; width: number } }[] } } | undefined;
    const result = await importGuideAsDraft(readGuidePackage(zip), {
      agentCreateSop: async () => ({ id: "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24" }),
      writeSopAsset: async (_bytes, _id, assetId) => void written.push(assetId),
      saveSopDocument: async (id, document) => void (saved = { id, document: document as never }),
      deleteSopDraft: async () => {
        throw new Error("nothing failed");
      },
    });
    // An id the draft store cannot keep is made of the file's name.
    expect(written).toEqual(["shot-1", "three"]);
    expect(result).toEqual({ id: "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24", dropped: 1 });
    expect(saved!.document.title).toBe("Imported");
    expect(saved!.document.blocks[0].image).toMatchObject({ assetId: "shot-1", width: 10 });
    expect(saved!.document.blocks[1].image).toBeUndefined();
  });
});
