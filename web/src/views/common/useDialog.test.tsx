import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useState, type ReactNode } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { resetAccountForTests } from "../../lib/account/account";
import { installScriptedBridge, removeBridge } from "../../testing/scriptedBridge";
import { ask } from "../../shell/ask";
import { QuestionHost } from "../../shell/QuestionHost";
import { ExportPanel } from "../editor/ExportPanel";
import { ExportDialog } from "../guides/ExportDialog";
import { CloudDialog } from "../guides/cloud/CloudDialog";
import { ImportDialog } from "../library/ImportDialog";
import type { ProjectSummary } from "../library/projectSummary";
import { TrashConfirm } from "../library/TrashConfirm";
import { ShareDialog } from "../sharing/ShareDialog";
import { tabbables } from "./useDialog";

beforeEach(() => {
  installScriptedBridge();
  resetAccountForTests();
});

afterEach(() => {
  cleanup();
  removeBridge();
});

const project = {
  id: "8c3e9d2a-1f4b-4c6d-9e8f-0a1b2c3d4e5f",
  title: "Launch demo",
  status: "ready",
  createdAt: 1,
  updatedAt: 1,
  durationMs: 3000,
  width: 320,
  height: 240,
  editRevision: 2,
  files: { screen: "screen.mp4" },
  sizeBytes: 10,
  dir: "/library/p.tovrenic",
} as unknown as ProjectSummary;

const guide = { version: 1, title: "Pay an invoice", blocks: [{ id: "step-aaaaaaaaaaaa", kind: "step", text: "Open Invoices" }] };

interface Case {
  name: string;
  modal: boolean;
  // The dialog, closed by close; busy shows it at work.
  dialog(close: () => void, busy: boolean): ReactNode;
  // The dialog's element once shown.
  find(): HTMLElement;
}

const cases: Case[] = [
  {
    name: "the import dialog",
    modal: false,
    dialog: (close) => <ImportDialog initial={{ screen: "/videos/demo.mp4" }} onImported={() => {}} onClose={close} />,
    find: () => screen.getByRole("dialog", { name: "Import a video" }),
  },
  {
    name: "the editor's Export panel",
    modal: false,
    dialog: (close, busy) => (
      <ExportPanel
        settings={{ format: "mp4", quality: "high", resolution: "native" } as never}
        formats={["mp4"]}
        onSettings={() => {}}
        frameSize={{ width: 320, height: 240 }}
        editedDurationMs={3000}
        busy={busy}
        progress={busy ? 0.5 : null}
        onExport={() => {}}
        onCancel={() => {}}
        onBackup={() => {}}
        onClose={close}
        exports={[]}
        project={project}
      />
    ),
    find: () => screen.getByRole("dialog", { name: "Export" }),
  },
  {
    name: "the guide's Export dialog",
    modal: true,
    dialog: (close) => (
      <ExportDialog
        document={guide as never}
        meta={{ uid: "a", revision: 0, publishedVersion: null, updatedAt: 1 }}
        imageBytes={async () => undefined}
        hooks={{} as never}
        onClose={close}
      />
    ),
    find: () => screen.getByRole("dialog", { name: "Export guide" }),
  },
  {
    name: "the video Share dialog",
    modal: true,
    dialog: (close) => <ShareDialog project={project} onProject={() => {}} onClose={close} />,
    find: () => screen.getByRole("dialog", { name: "Share on Tovrenic" }),
  },
  {
    name: "a guide's cloud dialog",
    modal: true,
    dialog: (close, busy) => (
      <CloudDialog title="Share guide" busy={busy} onClose={close}>
        <input aria-label="Email" />
      </CloudDialog>
    ),
    find: () => screen.getByRole("dialog", { name: "Share guide" }),
  },
  {
    name: "a card's delete question",
    modal: false,
    dialog: (close) => (
      <ul>
        <li>
          <TrashConfirm question="Delete it?" busy={false} onConfirm={() => {}} onKeep={close} />
        </li>
      </ul>
    ),
    find: () => screen.getByRole("group", { name: "Delete" }),
  },
];

function Opener({ dialog, busy = false }: { dialog: Case["dialog"]; busy?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open it
      </button>
      {open && dialog(() => setOpen(false), busy)}
      <button type="button">Behind</button>
    </>
  );
}

function openFromKeyboard(dialog: Case["dialog"], busy = false) {
  render(<Opener dialog={dialog} busy={busy} />);
  const opener = screen.getByRole("button", { name: "Open it" });
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

const key = (target: Element, key: string, shiftKey = false) => fireEvent.keyDown(target, { key, code: key, shiftKey });

describe("every dialog's keyboard", () => {
  it.each(cases)("$name takes the focus on opening, closes on Escape and gives the focus back", ({ dialog, find }) => {
    const opener = openFromKeyboard(dialog);
    const shown = find();
    expect(shown.contains(document.activeElement)).toBe(true);
    key(document.activeElement!, "Escape");
    expect(shown.isConnected).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it.each(cases.filter((entry) => entry.modal))("$name keeps Tab and Shift+Tab inside", ({ dialog, find }) => {
    openFromKeyboard(dialog);
    const controls = tabbables(find());
    expect(controls.length).toBeGreaterThan(0);
    controls[controls.length - 1].focus();
    expect(key(document.activeElement!, "Tab")).toBe(false);
    expect(document.activeElement).toBe(controls[0]);
    expect(key(document.activeElement!, "Tab", true)).toBe(false);
    expect(document.activeElement).toBe(controls[controls.length - 1]);
    // Shift+Tab as WebKitGTK reports it.
    controls[0].focus();
    expect(fireEvent.keyDown(document.activeElement!, { key: "Unidentified", code: "Tab", shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(controls[controls.length - 1]);
    // From a control in the middle the browser moves the focus itself.
    if (controls.length > 2) {
      controls[1].focus();
      expect(key(document.activeElement!, "Tab")).toBe(true);
    }
  });

  it.each(cases.filter((entry) => !entry.modal))("$name lets Tab leave it", ({ dialog, find }) => {
    openFromKeyboard(dialog);
    const controls = tabbables(find());
    controls[controls.length - 1].focus();
    expect(key(document.activeElement!, "Tab")).toBe(true);
  });

  it.each(cases.filter((entry) => entry.name === "a guide's cloud dialog" || entry.name === "the editor's Export panel"))(
    "$name at work is closed by Escape only when it may be",
    ({ dialog, find }) => {
      openFromKeyboard(dialog, true);
      const shown = find();
      key(document.activeElement!, "Escape");
      // The export panel may close while its export runs on; the cloud dialog may not.
      expect(shown.isConnected).toBe(!shown.matches("[aria-label='Export']"));
    },
  );

  it("answers Escape only in the dialog opened last, and a question above it first", async () => {
    const closed: string[] = [];
    render(
      <>
        <CloudDialog title="Below" onClose={() => closed.push("below")}>
          <input aria-label="Below field" />
        </CloudDialog>
        <CloudDialog title="Above" onClose={() => closed.push("above")}>
          <input aria-label="Above field" />
        </CloudDialog>
        <QuestionHost />
      </>,
    );
    const above = screen.getByRole("dialog", { name: "Above" });
    expect(above.contains(document.activeElement)).toBe(true);
    const before = document.activeElement;
    const answer = ask({ text: "Leave?", confirm: "Leave" });
    const question = await screen.findByRole("alertdialog");
    expect(question.contains(document.activeElement)).toBe(true);
    key(document.activeElement!, "Escape");
    await expect(answer).resolves.toBe(false);
    expect(closed).toEqual([]);
    expect(document.activeElement).toBe(before);
    key(document.activeElement!, "Escape");
    expect(closed).toEqual(["above"]);
  });

  it("does not close a dialog on an Escape something inside it already used", () => {
    let closed = false;
    render(
      <CloudDialog title="Share guide" onClose={() => (closed = true)}>
        <input aria-label="Email" onKeyDown={(event) => event.key === "Escape" && event.preventDefault()} />
      </CloudDialog>,
    );
    key(screen.getByRole("textbox", { name: "Email" }), "Escape");
    expect(closed).toBe(false);
  });
});

describe("a card's delete question", () => {
  function Cards() {
    const [cards, setCards] = useState(["First", "Second"]);
    const [asking, setAsking] = useState<string | null>(null);
    return (
      <ul>
        {cards.map((card) => (
          <li key={card}>
            <button type="button" aria-label={`Open ${card}`}>
              {card}
            </button>
            {asking === card ? (
              <TrashConfirm
                question={`Delete ${card}?`}
                busy={false}
                onConfirm={() => {
                  setAsking(null);
                  setCards((all) => all.filter((entry) => entry !== card));
                }}
                onKeep={() => setAsking(null)}
              />
            ) : (
              <button type="button" data-card-delete="" onClick={() => setAsking(card)}>
                Delete {card}
              </button>
            )}
          </li>
        ))}
      </ul>
    );
  }

  it("gives the focus back to the card's Delete on Keep, and to the next card once deleted", () => {
    render(<Cards />);
    act(() => screen.getByRole("button", { name: "Delete First" }).focus());
    fireEvent.click(screen.getByRole("button", { name: "Delete First" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Keep" }));
    fireEvent.click(screen.getByRole("button", { name: "Keep" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Delete First" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete First" }));
    fireEvent.click(screen.getByRole("button", { name: "Move to Trash" }));
    expect(screen.queryByRole("button", { name: "Open First" })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Open Second" }));
  });
});
