import { strToU8, zipSync } from "fflate";
import { describe, expect, test } from "vitest";
import { importGuideAsDraft, readGuidePackage } from "./importPackage";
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

describe("importing a package as a draft", () => {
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
    });
    // An id the draft store cannot keep is made of the file's name.
    expect(written).toEqual(["shot-1", "three"]);
    expect(result).toEqual({ id: "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24", dropped: 1 });
    expect(saved!.document.title).toBe("Imported");
    expect(saved!.document.blocks[0].image).toMatchObject({ assetId: "shot-1", width: 10 });
    expect(saved!.document.blocks[1].image).toBeUndefined();
  });
});
