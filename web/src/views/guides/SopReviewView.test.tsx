import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { RasterSurface } from "../../lib/annotations/rasterSurface";
import { clearToasts } from "../../shell/toast";
import { resetAccountForTests, startAccount } from "../../lib/account/account";
import { Toaster } from "../../shell/Toaster";
import type { Imaging } from "../screenshotEditor/imaging";
import { SopReviewView } from "./SopReviewView";
import { answerQuestions, type Answering } from "../../testing/questions";

const sopId = "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24";
const dir = `/home/u/Videos/Tovrenic/sops/${sopId}`;

// Image bytes here are two numbers, the width and the height; the "PNG" names the drawn size.
const imaging: Imaging = {
  async decode(bytes) {
    const [width, height] = new Uint8Array(bytes);
    return { image: RasterSurface.filled(width, height, () => [200, 200, 200, 255]) as unknown as HTMLCanvasElement, width, height };
  },
  make: (width, height) => new RasterSurface(width, height) as unknown as HTMLCanvasElement,
  async encode(surface) {
    return new Blob([`png ${surface.width}x${surface.height}`]);
  },
  show() {},
};

const suggestions = [
  { id: "s1", rect: { x: 10, y: 10, width: 20, height: 5 }, kind: "email", source: "ocr" },
  { id: "s2", rect: { x: 40, y: 30, width: 10, height: 5 }, kind: "phone", source: "ocr" },
];

function guide(title = "Pay an invoice") {
  return {
    version: 1,
    title,
    blocks: [
      {
        id: "step-aaaaaaaaaaaa",
        kind: "step",
        text: "Click **Pay**",
        action: { type: "click" },
        target: { label: "Pay", role: "button", app: "Ledger", windowTitle: "Invoices", rect: { x: 60, y: 40, width: 10, height: 5 } },
        image: { assetId: "shot-1", width: 80, height: 60, viewMode: "auto", click: { x: 65, y: 42 }, suggestedRedactions: suggestions },
      },
      { id: "step-bbbbbbbbbbbb", kind: "step", text: "Type the amount" },
    ],
  };
}

const capture = {
  format: "tovrenic.sop-capture",
  id: sopId,
  createdAt: 1_700_000_000_000,
  status: "done",
  events: [
    { tMs: 100, type: "click", point: { x: 5, y: 5 }, target: { label: "Start", role: "button", app: "Ledger" }, screenshot: { assetId: "ev-1", width: 80, height: 60 } },
  ],
  capture: { accessibility: true, typing: false, latency: { savedP50: 84 } },
  ocr: {},
};

let native: ScriptedBridge;
let stored: { document: unknown; revision: number };
let saves: { document: { title: string; blocks: { image?: Record<string, unknown> }[] }; baseRevision: number | null; overwrite: boolean }[];

function script(document: unknown = guide(), revision = 4) {
  stored = { document, revision };
  saves = [];
  native.answer("get_sop_draft", () => ({ capture, document: stored.document, revision: stored.revision, dir, assetsDir: `${dir}/assets` }));
  native.answer("save_sop_document", (payload) => {
    const save = payload as (typeof saves)[number];
    saves.push(save);
    if (!save.overwrite && save.baseRevision !== stored.revision)
      throw `This SOP changed outside the review (now at revision ${stored.revision}, the review has ${save.baseRevision}).`;
    stored = { document: save.document, revision: stored.revision + 1 };
    return stored.revision;
  });
  native.answer("sop_cloud_link", { value: null });
  native.answer("read_sop_asset", { value: new Uint8Array([80, 60]).buffer });
  const written = new Set<string>();
  native.answer("write_sop_asset", (_payload, headers) => {
    const id = headers!["asset-id"];
    if (written.has(id)) throw "That image already exists";
    written.add(id);
    return `${dir}/assets/${id}.png`;
  });
}

// Runs the timers due within `ms`, then lets the chains of awaited replies settle.
const flush = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let round = 0; round < 20; round++) await vi.advanceTimersByTimeAsync(0);
  });
const calls = (name: string) => native.calls.filter((call) => call.name === name);
const status = () => screen.getByText(/^(Saving…|Unsaved|Saved on this computer)$/).textContent;
const agentSaved = (revision: number, summary = "Reworded step 2") =>
  act(() => native.deliver("sop-edited", { sopId, revision, summary, deleted: false }));

async function open() {
  const onLeave = vi.fn();
  const view = render(
    <>
      <SopReviewView sopId={sopId} onLeave={onLeave} imaging={imaging} />
      <Toaster />
    </>,
  );
  await flush();
  return { onLeave, view };
}

// The screen's change to the title is refused because an agent saved in between.
async function openInConflict() {
  script();
  await open();
  typeTitle("Mine");
  stored = { document: guide("Agent title"), revision: 5 };
  await agentSaved(5);
  await flush(600);
}

function typeTitle(text: string) {
  fireEvent.change(screen.getByRole("textbox", { name: "SOP title" }), { target: { value: text } });
}

let questions: Answering;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  native = installScriptedBridge();
  questions = answerQuestions(true);
});

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the guide review screen", () => {
  it("shows the steps, the Smart Blur notice and the capture's footer", async () => {
    script();
    await open();
    const steps = screen.getAllByRole("listitem").filter((item) => item.classList.contains("sop-step"));
    expect(steps.map((step) => within(step).getByText(/^\d$/).textContent)).toEqual(["1", "2"]);
    expect(within(steps[0]).getByText("Ledger · Invoices")).toBeTruthy();
    expect(within(steps[0]).getByRole("button", { name: "Blur email address" })).toBeTruthy();
    expect(within(steps[0]).getByRole("button", { name: "Move up" })).toHaveProperty("disabled", true);
    expect(screen.getByText("Smart Blur found 2 things that may be private. Blur or dismiss each below.")).toBeTruthy();
    expect(screen.getByText("Controls named by Accessibility · typing not captured · each screenshot saved 84 ms after its click (median)")).toBeTruthy();
    expect(status()).toBe("Saved on this computer");
    expect(calls("save_sop_document")).toHaveLength(0);
  });

  it("saves three quick title edits once, 600 ms after the last, with the revision it opened", async () => {
    script();
    await open();
    typeTitle("Pay");
    await flush(300);
    typeTitle("Pay an");
    await flush(300);
    typeTitle("Pay an order");
    expect(status()).toBe("Unsaved");
    await flush(599);
    expect(saves).toHaveLength(0);
    await flush(1);
    expect(saves).toEqual([expect.objectContaining({ baseRevision: 4, overwrite: false })]);
    expect(saves[0].document.title).toBe("Pay an order");
    expect(status()).toBe("Saved on this computer");
    typeTitle("Pay an order now");
    await flush(600);
    expect(saves[1].baseRevision).toBe(5);
  });

  it("saves a change at once when the screen is left before its timer fires", async () => {
    script();
    const { view } = await open();
    typeTitle("Left quickly");
    await flush(100);
    view.unmount();
    await flush();
    expect(saves.map((save) => save.document.title)).toEqual(["Left quickly"]);
  });

  it("reloads an agent's save 150 ms after it is announced while everything is saved", async () => {
    script();
    await open();
    stored = { document: guide("Agent title"), revision: 5 };
    await act(() => native.deliver("sop-edited", { sopId: "another", revision: 9, summary: "", deleted: false }));
    await agentSaved(4);
    await flush(1000);
    expect(calls("get_sop_draft")).toHaveLength(1);
    await agentSaved(5);
    await flush(149);
    expect(calls("get_sop_draft")).toHaveLength(1);
    await flush(1);
    expect(calls("get_sop_draft")).toHaveLength(2);
    expect(screen.getByRole("textbox", { name: "SOP title" })).toHaveProperty("value", "Agent title");
    expect(screen.getByText("Updated by an AI agent")).toBeTruthy();
    expect(screen.getByText(/Reworded step 2/)).toBeTruthy();
    typeTitle("Mine again");
    await flush(600);
    expect(saves.at(-1)?.baseRevision).toBe(5);
  });

  it("holds an agent's save behind unsaved changes and loads it after they are saved", async () => {
    script();
    await open();
    typeTitle("Mine");
    await agentSaved(5, "x".repeat(130));
    expect(screen.getByRole("alert").textContent).toContain(`An AI agent changed this guide. It loads once your changes are saved. (${"x".repeat(120)})`);
    await flush(150);
    expect(calls("get_sop_draft")).toHaveLength(1);
    // The store here takes the save although the agent moved on; the reload follows it.
    stored.revision = 4;
    await flush(450);
    expect(saves).toHaveLength(1);
    await flush(150);
    expect(calls("get_sop_draft")).toHaveLength(2);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("on a refused save offers to load the latest, or keeps the screen's changes with an overwrite", async () => {
    await openInConflict();
    const banner = screen.getByRole("alert");
    expect(banner.textContent).toContain("An AI agent changed this guide while you had unsaved changes. (Reworded step 2)");
    expect(within(banner).getByRole("button", { name: "Load latest (discard mine)" })).toBeTruthy();
    expect(status()).toBe("Unsaved");
    fireEvent.click(within(banner).getByRole("button", { name: "Keep my changes" }));
    await flush();
    expect(saves.at(-1)).toEqual(expect.objectContaining({ baseRevision: 4, overwrite: true }));
    expect(stored.revision).toBe(6);
    expect((stored.document as { title: string }).title).toBe("Mine");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(status()).toBe("Saved on this computer");
    await flush(1000);
    expect(calls("get_sop_draft")).toHaveLength(1);
  });

  it("loading the latest version in a conflict discards the screen's changes", async () => {
    await openInConflict();
    fireEvent.click(screen.getByRole("button", { name: "Load latest (discard mine)" }));
    await flush();
    expect(screen.getByRole("textbox", { name: "SOP title" })).toHaveProperty("value", "Agent title");
    expect(screen.queryByRole("alert")).toBeNull();
    typeTitle("After");
    await flush(600);
    expect(saves.at(-1)).toEqual(expect.objectContaining({ baseRevision: 5, overwrite: false }));
  });

  it("leaves for the library without saving when an agent moves the draft to the Trash", async () => {
    script();
    const { onLeave, view } = await open();
    typeTitle("Never saved");
    await act(() => native.deliver("sop-edited", { sopId, revision: 0, summary: "Moved to the Trash", deleted: true }));
    expect(onLeave).toHaveBeenCalled();
    expect(screen.getByText("An AI agent moved this SOP to the Trash")).toBeTruthy();
    view.unmount();
    await flush(1000);
    expect(saves).toHaveLength(0);
  });

  it("builds and saves a first document at once for a draft without one", async () => {
    script(null, 0);
    await open();
    expect(saves).toHaveLength(1);
    expect(saves[0].baseRevision).toBe(0);
    expect(saves[0].document.blocks[0].image).toMatchObject({ assetId: "ev-1" });
    expect(stored.revision).toBe(1);
    expect(status()).toBe("Saved on this computer");
  });

  it("shows why a draft's first document could not be saved", async () => {
    script(null, 0);
    native.answer("save_sop_document", { reject: "File error: No space left on device (os error 28)" });
    const { onLeave } = await open();
    expect(screen.getByRole("alert").textContent).toBe("File error: No space left on device (os error 28)");
    fireEvent.click(screen.getByRole("button", { name: "Back to the library" }));
    expect(onLeave).toHaveBeenCalled();
  });

  it("shows why a draft could not be opened", async () => {
    script();
    native.answer("get_sop_draft", { reject: "That SOP no longer exists" });
    const { onLeave } = await open();
    expect(screen.getByRole("alert").textContent).toBe("That SOP no longer exists");
    fireEvent.click(screen.getByRole("button", { name: "Back to the library" }));
    expect(onLeave).toHaveBeenCalled();
  });

  it("blurs two suggestions in turn as .blur-1 and .blur-2 of one screenshot, and undoing both restores it", async () => {
    script();
    await open();
    const step = () => screen.getByRole("listitem", { name: "Step 1" });
    fireEvent.click(within(step()).getByRole("button", { name: "Blur email address" }));
    await flush();
    fireEvent.click(within(step()).getByRole("button", { name: "Blur phone number" }));
    await flush();
    expect(calls("write_sop_asset").map((call) => call.headers?.["asset-id"])).toEqual(["shot-1.blur-1", "shot-1.blur-2"]);
    expect(calls("read_sop_asset").map((call) => call.payload)).toEqual([
      { id: sopId, assetId: "shot-1" },
      { id: sopId, assetId: "shot-1" },
    ]);
    expect(within(step()).getByText("Blurred 2")).toBeTruthy();
    expect(screen.queryByText(/Smart Blur found/)).toBeNull();
    await flush(600);
    const blurred = saves.at(-1)!.document.blocks[0].image!;
    expect(blurred).toMatchObject({ assetId: "shot-1.blur-2", sourceAssetId: "shot-1" });
    expect(blurred).not.toHaveProperty("suggestedRedactions");
    expect((blurred.annotations as { annotations: { mode: string; strength: number }[] }).annotations).toEqual([
      expect.objectContaining({ kind: "redact", mode: "blur", strength: 16, rect: suggestions[0].rect }),
      expect.objectContaining({ kind: "redact", mode: "blur", strength: 16, rect: suggestions[1].rect }),
    ]);

    fireEvent.click(within(step()).getAllByRole("button", { name: "Undo" })[1]);
    await flush();
    // .blur-1 is free in the document again but its file is still there until a save prunes it.
    expect(calls("write_sop_asset").slice(2).map((call) => call.headers?.["asset-id"])).toEqual(["shot-1.blur-1", "shot-1.blur-3"]);
    fireEvent.click(within(step()).getByRole("button", { name: "Undo" }));
    await flush(600);
    const restored = saves.at(-1)!.document.blocks[0].image!;
    expect(restored).toMatchObject({ assetId: "shot-1", width: 80, height: 60 });
    expect(restored).not.toHaveProperty("sourceAssetId");
    expect(restored).not.toHaveProperty("annotations");
    expect(calls("write_sop_asset")).toHaveLength(4);
  });

  it("waits with a save until a picture being blurred is written and referred to", async () => {
    script();
    await open();
    let release: () => void = () => {};
    native.answer("read_sop_asset", () => new Promise((resolve) => (release = () => resolve(new Uint8Array([80, 60]).buffer))));
    typeTitle("Changed");
    fireEvent.click(screen.getByRole("button", { name: "Blur email address" }));
    await flush(700);
    expect(saves).toHaveLength(0);
    release();
    await flush(600);
    expect(saves).toHaveLength(1);
    expect(saves[0].document.blocks[0].image).toMatchObject({ assetId: "shot-1.blur-1" });
  });

  it("saves a change left waiting behind a picture when the screen closes, once the picture is in", async () => {
    const cases = [
      { name: "the blur lands", bytes: () => new Uint8Array([80, 60]).buffer, assetId: "shot-1.blur-1" },
      { name: "the blur fails", bytes: () => Promise.reject("no file"), assetId: "shot-1" },
    ];
    for (const c of cases) {
      script();
      const { view } = await open();
      let release: () => void = () => {};
      native.answer("read_sop_asset", () => new Promise((resolve) => (release = () => resolve(c.bytes()))));
      typeTitle(`Changed while ${c.name}`);
      fireEvent.click(screen.getByRole("button", { name: "Blur email address" }));
      await flush(700);
      view.unmount();
      await flush();
      expect(saves, c.name).toHaveLength(0);
      release();
      await flush(700);
      expect(saves, c.name).toHaveLength(1);
      expect(saves[0].document.title, c.name).toBe(`Changed while ${c.name}`);
      expect(saves[0].document.blocks[0].image, c.name).toMatchObject({ assetId: c.assetId });
      cleanup();
    }
  });

  it("dismisses a suggestion without touching the picture, and says when blurring fails", async () => {
    script();
    await open();
    fireEvent.click(screen.getAllByRole("button", { name: "Dismiss suggestion" })[0]);
    expect(screen.getByText("Smart Blur found 1 thing that may be private. Blur or dismiss each below.")).toBeTruthy();
    native.answer("read_sop_asset", { reject: "That image no longer exists" });
    fireEvent.click(screen.getByRole("button", { name: "Blur phone number" }));
    await flush();
    expect(screen.getByText("Could not blur the screenshot")).toBeTruthy();
    await flush(600);
    expect(saves.at(-1)!.document.blocks[0].image).toMatchObject({ assetId: "shot-1", suggestedRedactions: [expect.objectContaining({ id: "s2" })] });
  });

  it("annotates a screenshot in the editor and points the step at the new picture", async () => {
    script();
    await open();
    fireEvent.click(screen.getAllByRole("button", { name: "Annotate, blur or crop" })[0]);
    await flush();
    const dialog = screen.getByRole("dialog", { name: "Step 1 screenshot" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply to step" }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Screenshot updated")).toBeTruthy();
    const write = calls("write_sop_asset")[0];
    expect(write.headers?.["asset-id"]).toBe("shot-1.blur-1");
    expect(new TextDecoder().decode(write.payload as ArrayBuffer)).toBe("png 80x60");
    await flush(600);
    const step = saves.at(-1)!.document.blocks[0] as { image: Record<string, unknown>; target: { rect: unknown } };
    expect(step.image).toMatchObject({ assetId: "shot-1.blur-1", sourceAssetId: "shot-1", click: { x: 65, y: 42 } });
    expect(step.target.rect).toEqual({ x: 60, y: 40, width: 10, height: 5 });
  });

  it("leaves the step as it was when the screenshot editor is cancelled, and says when the screenshot cannot be read", async () => {
    script();
    await open();
    fireEvent.click(screen.getAllByRole("button", { name: "Annotate, blur or crop" })[0]);
    await flush();
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
    await flush(600);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls("write_sop_asset")).toHaveLength(0);
    expect(saves).toHaveLength(0);
    native.answer("read_sop_asset", { reject: "That image no longer exists" });
    fireEvent.click(screen.getAllByRole("button", { name: "Annotate, blur or crop" })[0]);
    await flush();
    expect(screen.getByText("Could not open the screenshot")).toBeTruthy();
  });

  it("edits an instruction in place, then puts the captured text back", async () => {
    script();
    await open();
    fireEvent.click(screen.getAllByTitle("Click to edit (use **double asterisks** for bold)")[0]);
    const field = screen.getByRole("textbox", { name: "Instruction of step 1" });
    fireEvent.change(field, { target: { value: "  Press **Pay now**  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush(600);
    expect(saves.at(-1)!.document.blocks[0]).toMatchObject({ text: "Press **Pay now**", textEdited: true });
    fireEvent.click(screen.getByRole("button", { name: "Use the captured text" }));
    await flush(600);
    expect(saves.at(-1)!.document.blocks[0]).not.toHaveProperty("textEdited");
  });

  it("stores a description on Ctrl+Enter, drops an escaped one, and removes an emptied one", async () => {
    script();
    await open();
    const row = () => screen.getByRole("listitem", { name: "Step 2" });
    const field = () => within(row()).getByRole("textbox", { name: "Description of step 2" });
    fireEvent.click(within(row()).getByRole("button", { name: "Add a description" }));
    fireEvent.change(field(), { target: { value: "  Use the total from the PDF.  " } });
    fireEvent.keyDown(field(), { key: "Enter", ctrlKey: true });
    await flush(600);
    expect(saves.at(-1)!.document.blocks[1]).toMatchObject({ description: "Use the total from the PDF." });
    fireEvent.click(within(row()).getByRole("button", { name: "Use the total from the PDF." }));
    fireEvent.change(field(), { target: { value: "Thrown away" } });
    fireEvent.keyDown(field(), { key: "Escape" });
    await flush(600);
    expect(saves).toHaveLength(1);
    fireEvent.click(within(row()).getByRole("button", { name: "Use the total from the PDF." }));
    fireEvent.change(field(), { target: { value: "   " } });
    fireEvent.blur(field());
    await flush(600);
    expect(saves.at(-1)!.document.blocks[1]).not.toHaveProperty("description");
  });

  it("deletes a step after asking, and moves one down", async () => {
    script();
    await open();
    fireEvent.click(within(screen.getByRole("listitem", { name: "Step 1" })).getByRole("button", { name: "Move down" }));
    expect(within(screen.getByRole("listitem", { name: "Step 1" })).getByText("Type the amount")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("listitem", { name: "Step 2" })).getByRole("button", { name: "Delete step" }));
    expect(questions.asked).toEqual(["Delete step 2? Its screenshot is removed from this computer."]);
    await flush(600);
    expect(saves.at(-1)!.document.blocks).toHaveLength(1);
  });

  it("moves the draft to the Trash from the header and goes back to the library", async () => {
    script();
    const { onLeave } = await open();
    fireEvent.click(screen.getByTitle("Delete this SOP"));
    await flush();
    expect(questions.asked).toEqual(["Move this SOP and its screenshots to the Trash?"]);
    expect(calls("delete_sop_draft")[0].payload).toEqual({ id: sopId });
    expect(screen.getByText("Moved to the Trash")).toBeTruthy();
    expect(onLeave).toHaveBeenCalled();
  });

  it.each([
    ["a link that could not be read leaves the guide unlinked", { reject: "Not a Tovrenic SOP" }, "on", ["Upload to Tovrenic"], "local:" + sopId],
    ["no link offers the upload", { value: null }, "on", ["Upload to Tovrenic"], "local:" + sopId],
    ["a link to a site without guides says so", { value: { sopId: "cloud-9", url: "https://t.example/sops/cloud-9" } }, "off", ["Update on Tovrenic", "SOPs aren't turned on for your Tovrenic site yet"], "cloud-9"],
  ])("%s", async (_name, link, site, shown, copied) => {
    script();
    native.answer("sop_cloud_link", link);
    native.answer("sop_site_status", { value: site });
    await open();
    for (const text of ["Upload to Tovrenic", "Update on Tovrenic", "SOPs aren't turned on for your Tovrenic site yet"])
      expect(screen.queryByText(text) !== null).toBe((shown as string[]).includes(text));
    fireEvent.click(screen.getByRole("button", { name: "Copy guide ID for AI agents" }));
    await flush();
    expect(calls("copy_text")[0].payload).toEqual({ text: copied });
  });
});

describe("uploading from the review screen", () => {
  const link = { convexUrl: "c", sopId: "cloud-1", uid: "u", revision: 2, assets: {}, uploadedAt: null, url: "https://t.example/sops/cloud-1" };

  async function signedIn(signed: boolean) {
    resetAccountForTests();
    native.answer("account", { value: { signedIn: signed, name: "Ada", email: "ada@example.com" } });
    native.answer("refresh_account", { value: { signedIn: signed, name: "Ada", email: "ada@example.com" } });
    await act(async () => {
      await startAccount();
    });
  }

  function scriptUpload(replies: unknown[]) {
    native.answer("sop_site_status", { value: "on" });
    native.answer("sop_cloud_begin", { value: link });
    native.answer("sop_cloud_asset", (payload) => `cloud-${(payload as { assetId: string }).assetId}`);
    native.answer("sop_cloud_save", () => replies.shift());
  }

  afterEach(() => resetAccountForTests());

  it("asks about open Smart Blur, uploads each image, and keeps my changes after a conflict", async () => {
    script();
    await signedIn(true);
    scriptUpload([
      { status: "conflict", message: "changed" },
      { status: "saved", link: { ...link, revision: 4 } },
    ]);

    await open();
    typeTitle("Pay an invoice today");
    fireEvent.click(screen.getByRole("button", { name: "Upload to Tovrenic" }));
    await flush();
    expect(questions.asked).toEqual([
      "Smart Blur found 2 possible private details you have not blurred. Upload anyway? They stay suggestions on Tovrenic.",
      "This guide was changed on Tovrenic since your last upload. Replace it with the version on this computer?",
    ]);
    // The waiting local save went first, so the store holds what is uploaded.
    expect(saves.at(-1)!.document.title).toBe("Pay an invoice today");
    const order = native.calls.map((call) => call.name).filter((name) => name.startsWith("sop_cloud_") || name === "save_sop_document");
    expect(order).toEqual([
      "sop_cloud_link",
      "save_sop_document",
      "sop_cloud_begin",
      "sop_cloud_asset",
      "sop_cloud_save",
      "sop_cloud_begin",
      "sop_cloud_asset",
      "sop_cloud_save",
    ]);
    const sent = calls("sop_cloud_save").map((call) => call.payload as { force: boolean; fingerprint: string; document: { blocks: { image?: { assetId: string } }[] } });
    expect(sent.map((save) => save.force)).toEqual([false, true]);
    expect(sent[0].fingerprint).toMatch(/^[0-9a-f]{16}$/);
    expect(sent[1].fingerprint).toBe(sent[0].fingerprint);
    expect(sent[0].document.blocks[0].image!.assetId).toBe("cloud-shot-1");
    expect(screen.getByText("Uploaded to Tovrenic")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Update on Tovrenic" })).toBeTruthy();
    fireEvent.click(screen.getByTitle("Open in Tovrenic"));
    await flush();
    expect(calls("framework:opener.open_url").at(-1)?.payload).toMatchObject({ url: link.url });

    // The success toast opens the guide on the site too, and closes.
    const toastOpen = screen.getByText("Uploaded to Tovrenic").closest("[data-toast]")!.querySelector("button.toast-action")!;
    expect(toastOpen.textContent).toBe("Open");
    const opened = calls("framework:opener.open_url").length;
    fireEvent.click(toastOpen);
    await flush();
    expect(calls("framework:opener.open_url")).toHaveLength(opened + 1);
    expect(calls("framework:opener.open_url").at(-1)?.payload).toMatchObject({ url: link.url });
    expect(screen.queryByText("Uploaded to Tovrenic")).toBeNull();
  });

  it.each([
    ["declining the Smart Blur question", true, [false], []],
    ["declining the conflict", true, [true, false], ["sop_cloud_begin", "sop_cloud_asset", "sop_cloud_save"]],
    ["signed out", false, [], []],
  ])("sends nothing more after %s", async (_name, signed, answers, sentCalls) => {
    script();
    await signedIn(signed as boolean);
    scriptUpload([{ status: "conflict", message: "changed" }]);
    const left = [...(answers as boolean[])];
    questions.reply(() => left.shift() ?? true);
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Upload to Tovrenic" }));
    await flush();
    expect(native.calls.map((call) => call.name).filter((name) => name.startsWith("sop_cloud_") && name !== "sop_cloud_link")).toEqual(sentCalls);
    if (!signed) {
      expect(screen.getByText("Sign in to Tovrenic, then upload.")).toBeTruthy();
      expect(calls("sign_in")).toHaveLength(1);
    }
    expect(screen.getByRole("button", { name: "Upload to Tovrenic" })).toBeTruthy();
  });
});

describe("exporting from the review screen", () => {
  it.each([
    ["Markdown (.zip)", "pay-an-invoice-draft.zip", "/home/u/Downloads/pay-an-invoice-draft.zip", "Markdown zip downloaded"],
    ["Tovrenic backup (.zip)", "pay-an-invoice-draft-tovrenic.zip", "/home/u/Downloads/x.zip", "Backup downloaded"],
    ["Single HTML file", "pay-an-invoice-draft.html", "/home/u/Downloads/x.html", "HTML file downloaded"],
    ["Word (.docx)", "pay-an-invoice-draft.docx", null, "Export canceled"],
  ])("%s goes through the Save dialog with its proposed name", async (label, name, chosen, message) => {
    script();
    native.answer("save_export_file", { value: chosen });
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    const dialog = screen.getByRole("dialog", { name: "Export guide" });
    expect(within(dialog).getAllByRole("button").map((button) => button.querySelector("strong")?.textContent).filter(Boolean)).toEqual([
      "PDF",
      "Word (.docx)",
      "Markdown (.zip)",
      "HTML site (.zip)",
      "Single HTML file",
      "Copy as rich text",
      "Confluence storage (.xml)",
      "Quorvel / Halvenor (.json)",
      "Tovrenic backup (.zip)",
    ]);
    fireEvent.click(within(dialog).getByRole("button", { name: new RegExp(`^${label.replace(/[().]/g, "\\$&")}`) }));
    await flush();
    const saved = calls("save_export_file");
    expect(saved).toHaveLength(1);
    expect(decodeURIComponent(saved[0].headers!["x-file-name"])).toBe(name);
    expect(screen.getByText(message)).toBeTruthy();
  });
});
