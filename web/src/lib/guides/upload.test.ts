import { describe, expect, test } from "vitest";
import { normalizeSopDocument, type SopDocument } from "./document";
import {
  countPendingBlurs,
  fingerprintText,
  sopCloudAssetReply,
  sopCloudDocument,
  sopFingerprint,
  sopHasLocalChanges,
  sopUploadAssetIds,
  uploadSopToCloud,
  type SopCloudLink,
  type SopCloudSaveReply,
  type UploadOperations,
} from "./upload";

function guide(input: Record<string, unknown>): SopDocument {
  const document = normalizeSopDocument({ version: 1, title: "Guide", ...input });
  if (!document) throw new Error("refused");
  return document;
}

const image = (assetId: string, extra: Record<string, unknown> = {}) => ({ assetId, width: 10, height: 10, ...extra });

const blurred = guide({
  coverAssetId: "shot-1",
  blocks: [
    { id: "s1", kind: "step", text: "Open", image: image("shot-1") },
    {
      id: "s2",
      kind: "step",
      text: "Pay",
      image: image("shot-2.blur-1", {
        sourceAssetId: "shot-2",
        renderedAssetId: "shot-2.r",
        suggestedRedactions: [{ id: "r1", rect: { x: 1, y: 1, width: 2, height: 2 }, kind: "email", source: "ocr" }],
      }),
    },
  ],
});

const link: SopCloudLink = { convexUrl: "c", sopId: "s", uid: "u", revision: 2, assets: {}, uploadedAt: null, url: "" };

// Operations that record what they were asked and answer the scripted save replies in turn.
function recorder(replies: SopCloudSaveReply[]) {
  const log: string[] = [];
  const sent: { document: SopDocument; force: boolean }[] = [];
  const operations: UploadOperations = {
    begin: async (title) => void log.push(`begin ${title}`),
    asset: async (id) => {
      log.push(`asset ${id}`);
      return `cloud-${id}`;
    },
    save: async (document, force) => {
      log.push(`save${force ? " forced" : ""}`);
      sent.push({ document, force });
      return replies.shift()!;
    },
  };
  return { log, sent, operations };
}

describe("the fingerprint", () => {
  test("keeps both halves of the mix, as the known vectors say", () => {
    expect(fingerprintText("abc")).toBe("7a91f9f91ac18c8d");
    expect(fingerprintText("")).toBe("488bdcb81aee8d83");
  });

  test("is stable for one document, moves with a step's text, and decides local changes", () => {
    const other = guide({ blocks: [{ id: "s1", kind: "step", text: "Open it", image: image("shot-1") }] });
    expect(sopFingerprint(blurred)).toBe(sopFingerprint(structuredClone(blurred)));
    expect(sopFingerprint(blurred)).toMatch(/^[0-9a-f]{16}$/);
    expect(sopFingerprint(other)).not.toBe(sopFingerprint(blurred));
    const cases: [SopCloudLink | null, boolean][] = [
      [null, false],
      [link, true],
      [{ ...link, fingerprint: sopFingerprint(other) }, true],
      [{ ...link, fingerprint: sopFingerprint(blurred) }, false],
    ];
    for (const [given, changed] of cases) expect(sopHasLocalChanges(blurred, given)).toBe(changed);
  });
});

describe("the cloud document", () => {
  test("uploads shown images and renderings once, never the unblurred source", () => {
    expect(sopUploadAssetIds(blurred)).toEqual(["shot-1", "shot-2.blur-1", "shot-2.r"]);
    expect(countPendingBlurs(blurred)).toBe(1);
  });

  test("names cloud ids only and refuses images that were not uploaded", () => {
    const ids = new Map(sopUploadAssetIds(blurred).map((id) => [id, `c-${id}`]));
    const sent = sopCloudDocument(blurred, ids);
    expect(sent.coverAssetId).toBe("c-shot-1");
    const step = sent.blocks[1];
    expect(step.kind === "step" && step.image).toMatchObject({ assetId: "c-shot-2.blur-1", renderedAssetId: "c-shot-2.r" });
    expect(step.kind === "step" && step.image).not.toHaveProperty("sourceAssetId");
    expect(step.kind === "step" && step.image?.suggestedRedactions).toHaveLength(1);
    const cases: [string[], string][] = [
      [["shot-1"], "1 screenshot was not uploaded"],
      [["shot-1", "shot-2.r"], "2 screenshots were not uploaded"],
    ];
    for (const [left, message] of cases) {
      const partial = new Map(ids);
      for (const id of left) partial.delete(id);
      expect(() => sopCloudDocument(blurred, partial)).toThrow(message);
    }
  });
});

describe("the upload driver", () => {
  test("begins, uploads each image in order with progress, then saves", async () => {
    const { log, sent, operations } = recorder([{ status: "saved", link }]);
    const progress: [number, number][] = [];
    const reply = await uploadSopToCloud(blurred, operations, { onProgress: (done, total) => progress.push([done, total]) });
    expect(reply.status).toBe("saved");
    expect(log).toEqual(["begin Guide", "asset shot-1", "asset shot-2.blur-1", "asset shot-2.r", "save"]);
    expect(progress).toEqual([[0, 3], [1, 3], [2, 3], [3, 3]]);
    expect(sent[0].document.coverAssetId).toBe("cloud-shot-1");
  });

  test("starts over once when the copy is gone, and hands a second gone back", async () => {
    const gone = { status: "gone", message: "deleted" } as const;
    const once = recorder([gone, { status: "saved", link }]);
    expect((await uploadSopToCloud(guide({}), once.operations)).status).toBe("saved");
    expect(once.log).toEqual(["begin Guide", "save", "begin Guide", "save"]);
    const twice = recorder([gone, gone, { status: "saved", link }]);
    expect(await uploadSopToCloud(guide({}), twice.operations, { force: true })).toEqual(gone);
    expect(twice.log).toEqual(["begin Guide", "save forced", "begin Guide", "save forced"]);
  });

  test("starts over once when an image finds the copy deleted, and hands a second gone back", async () => {
    const gone = { status: "gone", message: "deleted" } as const;
    const answers: (string | typeof gone)[] = [gone, "cloud-1", "cloud-2", "cloud-3"];
    const once = recorder([{ status: "saved", link }]);
    once.operations.asset = async (id) => {
      once.log.push(`asset ${id}`);
      return answers.shift()!;
    };
    expect((await uploadSopToCloud(blurred, once.operations)).status).toBe("saved");
    expect(once.log).toEqual([
      "begin Guide",
      "asset shot-1",
      "begin Guide",
      "asset shot-1",
      "asset shot-2.blur-1",
      "asset shot-2.r",
      "save",
    ]);
    expect(once.sent[0].document.coverAssetId).toBe("cloud-1");
    const twice = recorder([]);
    twice.operations.asset = async () => gone;
    expect(await uploadSopToCloud(blurred, twice.operations)).toEqual(gone);
    expect(twice.log).toEqual(["begin Guide", "begin Guide"]);
  });

  test("reads the native image reply as an id or a deleted copy", () => {
    expect(sopCloudAssetReply("a1")).toBe("a1");
    expect(sopCloudAssetReply({ status: "gone", message: "deleted" })).toEqual({ status: "gone", message: "deleted" });
    expect(sopCloudAssetReply(null)).toBe("");
    expect(sopCloudAssetReply({ status: "saved" })).toBe("");
  });

  test("a guide without images reports (0, 0) once; a failing step ends the upload", async () => {
    const { operations } = recorder([{ status: "saved", link }]);
    const progress: [number, number][] = [];
    await uploadSopToCloud(guide({}), operations, { onProgress: (done, total) => progress.push([done, total]) });
    expect(progress).toEqual([[0, 0]]);
    const failing = recorder([]);
    failing.operations.asset = async () => {
      throw "A screenshot of this guide is missing";
    };
    await expect(uploadSopToCloud(blurred, failing.operations)).rejects.toBe("A screenshot of this guide is missing");
    expect(failing.log).toEqual(["begin Guide"]);
  });
});
