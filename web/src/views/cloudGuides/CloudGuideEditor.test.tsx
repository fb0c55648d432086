import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudDatabase } from "../../lib/cloud/cloudDatabase";
import type { CloudGuideHost } from "../../lib/cloudGuides/host";
import { cloudGuideRecord } from "../../lib/cloudGuides/records";
import { newSopDocument } from "../../lib/guides/derived";
import type { SopDocument } from "../../lib/guides/document";
import { Toaster } from "../../shell/Toaster";
import { clearToasts } from "../../shell/toast";
import { CloudGuideEditor } from "./CloudGuideEditor";

function png(name: string): File {
  const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
  const file = new File([bytes], name, { type: "image/png" });
  // The test document's files cannot read themselves back.
  Object.defineProperty(file, "arrayBuffer", { value: async () => bytes.slice().buffer });
  return file;
}

function start(document: SopDocument, save: CloudDatabase["mutation"]) {
  let uploads = 0;
  const host: CloudGuideHost = {
    fetchImage: () => new Promise(() => {}),
    uploadImage: vi.fn(async () => ({ assetId: `img${++uploads}`, url: `https://assets.example/img${uploads}` })),
    recognizeText: async () => [],
    videoFrames: false,
  };
  const client: CloudDatabase = {
    watch: () => () => {},
    query: vi.fn(async () => ({ _id: "g1", document: newSopDocument({ title: "Theirs" }), revision: 9, assetUrls: {} })) as never,
    mutation: save,
    action: vi.fn() as never,
    close: async () => {},
  };
  const record = cloudGuideRecord({ _id: "g1", document, revision: 3, assetUrls: {} })!;
  render(
    <>
      <CloudGuideEditor sopId="g1" initial={record} live={record} client={client} host={host} onLeave={() => {}} onReload={() => {}} />
      <Toaster />
    </>,
  );
  return { host, client };
}

const withStep = () => newSopDocument({ title: "Refunds", blocks: [{ id: "step-aaaaaaaaaaaa", kind: "step", text: "Open the order" }] });

beforeEach(() => {
  vi.stubGlobal("createImageBitmap", async () => ({ width: 640, height: 400, close() {} }));
});

afterEach(() => {
  cleanup();
  clearToasts();
  vi.unstubAllGlobals();
});

describe("the cloud guide editor", () => {
  it("fills a step without an image with the first dropped image and adds one step for the second, then saves once", async () => {
    const save = vi.fn(async () => ({ revision: 4 }));
    const { host } = start(withStep(), save as never);
    const step = document.querySelector('[data-block-id="step-aaaaaaaaaaaa"]')!;
    fireEvent.drop(step, { dataTransfer: { types: ["Files"], files: [png("a.png"), png("b.png")] } });
    await waitFor(() => expect(save).toHaveBeenCalledTimes(1), { timeout: 3_000 });
    const [name, args] = save.mock.calls[0] as unknown as [string, { document: SopDocument; expectedRevision: number; force: boolean }];
    expect(name).toBe("sops:save");
    expect(args.expectedRevision).toBe(3);
    expect(args.force).toBe(false);
    expect(args.document.blocks.map((block) => (block.kind === "step" ? [block.text, block.image?.assetId] : block.kind))).toEqual([
      ["Open the order", "img1"],
      ["", "img2"],
    ]);
    expect((host.uploadImage as ReturnType<typeof vi.fn>).mock.calls.map((call) => call.slice(1))).toEqual([
      [640, 400],
      [640, 400],
    ]);
  });

  it("stops at a conflict and keeps mine with force", async () => {
    const save = vi.fn(async (_name: string, args: { force: boolean }) => {
      if (!args.force) throw Object.assign(new Error("refused"), { data: { code: "SOP_CONFLICT" } });
      return { revision: 10 };
    });
    start(withStep(), save as never);
    fireEvent.change(screen.getByRole("textbox", { name: "Guide title" }), { target: { value: "Refunds  and   returns" } });
    await screen.findByText("This guide changed in another tab or by an agent.", undefined, { timeout: 3_000 });
    expect(screen.getByRole("status", { name: "Save state" }).textContent).toBe("Changed elsewhere");
    expect((save.mock.calls[0][1] as unknown as { document: SopDocument }).document.title).toBe("Refunds and returns");
    fireEvent.click(screen.getByRole("button", { name: "Keep mine" }));
    await waitFor(() => expect(screen.getByRole("status", { name: "Save state" }).textContent).toBe("Saved"));
    expect(save.mock.calls[1][1].force).toBe(true);
  });

  it("loads the latest version, and undo brings mine back", async () => {
    const save = vi.fn(async () => {
      throw Object.assign(new Error("refused"), { data: { code: "SOP_CONFLICT" } });
    });
    start(withStep(), save as never);
    fireEvent.change(screen.getByRole("textbox", { name: "Guide title" }), { target: { value: "Mine" } });
    fireEvent.click(await screen.findByRole("button", { name: "Load latest" }, { timeout: 3_000 }));
    expect(await screen.findByText("Loaded the latest version. Undo brings yours back.")).toBeTruthy();
    expect((screen.getByRole("textbox", { name: "Guide title" }) as HTMLInputElement).value).toBe("Theirs");
    fireEvent.click(screen.getByRole("button", { name: "Undo (Ctrl+Z)" }));
    expect((screen.getByRole("textbox", { name: "Guide title" }) as HTMLInputElement).value).toBe("Mine");
  });

  it("deletes the selected blocks with Delete and says how many", async () => {
    const save = vi.fn(async () => ({ revision: 4 }));
    const two = newSopDocument({
      title: "Refunds",
      blocks: [
        { id: "step-aaaaaaaaaaaa", kind: "step", text: "One" },
        { id: "step-bbbbbbbbbbbb", kind: "step", text: "Two" },
        { id: "text-cccccccccccc", kind: "text", text: "Kept" },
      ],
    });
    start(two, save as never);
    const blocks = screen.getByRole("list", { name: "Blocks" });
    fireEvent.click(within(blocks).getAllByRole("button", { name: /^Select step\b/ })[0]);
    fireEvent.click(within(blocks).getAllByRole("button", { name: /^Select step\b/ })[1], { shiftKey: true });
    act(() => void fireEvent.keyDown(window, { key: "Delete" }));
    expect(await screen.findByText("2 blocks deleted")).toBeTruthy();
    expect(screen.queryAllByRole("textbox", { name: "Step text" })).toHaveLength(0);
    expect(screen.getByRole("textbox", { name: "Text text" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(screen.getAllByRole("textbox", { name: "Step text" }).map((field) => (field as HTMLTextAreaElement).value)).toEqual(["One", "Two"]);
  });
});
