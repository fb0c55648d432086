// The library and the editor in Chromium against the program: a recording project written by the
// test appears in the library, opening it saves its first edit, a cut survives a reload, and a save
// that meets a change made elsewhere is shown and saved again over it.
import { randomUUID } from "node:crypto";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { invokeOrRefusal } from "./support/pageInvoke";
import { writeRecordingProject, type RecordingProject } from "./support/recordingProject";

let host: RunningHost;
let page: Page;
let libraryReady = false;
const projectId = randomUUID();
const title = "Checkout walkthrough";

let recording: RecordingProject | undefined;
const projectFile = (): Record<string, any> => recording!.record();

const invoke = (name: string, payload: object = {}): Promise<unknown> => invokeOrRefusal(page, name, payload);

async function openInEditor(): Promise<void> {
  await page.locator(`li[data-project-id="${projectId}"]`).getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("region", { name: "Editor" }).waitFor();
}

beforeAll(async () => {
  host = await startHost();
  page = await host.open("main");
  // The library commands reach the page once the program wires them in; until then these wait.
  libraryReady = Array.isArray(await invoke("list_projects"));
  if (libraryReady) recording = writeRecordingProject(host.home, { id: projectId, title, seconds: 4 });
});

afterAll(async () => {
  await host?.stop();
  await closeBrowser();
});

describe("the library and the editor", () => {
  test("a recording project made outside the page appears in the library", async (context) => {
    if (!libraryReady) context.skip();
    await page.reload();
    await expect(page.locator(`li[data-project-id="${projectId}"] h3`).textContent()).resolves.toBe(title);
  });

  test("opening it saves its first edit", async (context) => {
    if (!libraryReady) context.skip();
    await openInEditor();
    await expect.poll(() => projectFile().editRevision).toBe(1);
    expect(projectFile().editState).toMatchObject({ version: 3 });
  });

  test("a cut made in the editor is saved and is there after a reload", async (context) => {
    if (!libraryReady) context.skip();
    await page.getByRole("button", { name: "Cut", exact: true }).click();
    await page.getByRole("textbox", { name: "Cut 1 end" }).fill("1.5");
    await page.getByRole("textbox", { name: "Cut 1 end" }).press("Enter");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Saved", { exact: true }).waitFor();
    expect(projectFile()).toMatchObject({ editRevision: 2, editState: { cuts: [{ id: "cut-1", startMs: 0, endMs: 1500 }] } });

    await page.reload();
    await openInEditor();
    await expect(page.getByRole("textbox", { name: "Cut 1 end" }).inputValue()).resolves.toBe("1.50");
    expect(projectFile().editRevision).toBe(2);
  });

  test("a save that meets a change made elsewhere shows the conflict and saves again over it", async (context) => {
    if (!libraryReady) context.skip();
    const elsewhere = await invoke("save_project_edits", {
      id: projectId,
      editState: projectFile().editState,
      zoomEffects: [],
      baseRevision: 2,
      overwrite: null,
    });
    expect(elsewhere).toMatchObject({ editRevision: 3 });

    await page.getByRole("button", { name: "Remove", exact: true }).click();
    await page.getByRole("button", { name: "Save", exact: true }).click();
    const conflict = page.getByRole("alert");
    await expect(conflict.textContent()).resolves.toContain(
      "This project changed outside the editor (now at revision 3, the editor has 2).",
    );
    await conflict.getByRole("button", { name: "Save anyway" }).click();
    await page.getByText("Saved", { exact: true }).waitFor();
    expect(projectFile()).toMatchObject({ editRevision: 4, editState: { cuts: [] } });
  });
});
