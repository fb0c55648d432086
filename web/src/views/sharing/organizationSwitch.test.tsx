// Share and Update on Tovrenic, for a recording whose cloud copy is in another library: the same
// question as the guide screens, the same refusals, and nothing uploaded without a switch.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { resetAccountForTests, startAccount } from "../../lib/account/account";
import { clearToasts } from "../../shell/toast";
import { Toaster } from "../../shell/Toaster";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import type { ProjectSummary } from "../library/projectSummary";
import { ShareDialog } from "./ShareDialog";
import { UpdateOnTovrenic } from "./UpdateOnTovrenic";
import { answerQuestions, stopAnsweringQuestions } from "../../testing/questions";

let native: ScriptedBridge;
const calls = (name: string) => native.calls.filter((c) => c.name === name).map((c) => c.payload);
const frame = new Blob(["jpeg"], { type: "image/jpeg" });
const acme = { id: "org_acme", name: "Acme Rockets", slug: null, role: "org:member", imageUrl: null };
const personal = { signedIn: true, name: "Ada", email: "ada@example.com", organizationsEnabled: true, organizations: [acme], activeOrgId: null };

function project(copyOrg: { orgId?: string; orgName?: string }): ProjectSummary {
  const copy = { videoId: "vid1", shareUrl: "https://web/v/tok", server: "https://web", editRevision: 2, uploadedAt: 5, ...copyOrg };
  return {
    id: "8c3e9d2a-1f4b-4c6d-9e8f-0a1b2c3d4e5f",
    title: "Launch demo",
    status: "ready",
    mode: "screen",
    createdAt: 1,
    updatedAt: 1,
    durationMs: 3000,
    width: 320,
    height: 240,
    editRevision: 3,
    zoomEffects: [],
    pausedRanges: [],
    files: { screen: "screen.mp4" },
    sizeBytes: 10,
    dir: "/library/p.tovrenic",
    published: { file: "published.mp4", editRevision: 3, durationMs: 3000, sizeBytes: 2048, createdAt: 1 },
    cloud: copy,
  } as unknown as ProjectSummary;
}

interface Screen {
  name: string;
  show(item: ProjectSummary): void;
  start(): void;
  command: string;
}

const screens: Screen[] = [
  {
    name: "Share",
    show: (item) => render(<ShareDialog project={item} onProject={() => {}} onClose={() => {}} makeThumbnail={async () => frame} />),
    start: () => fireEvent.click(screen.getByRole("button", { name: "Upload again" })),
    command: "upload_published",
  },
  {
    name: "Update on Tovrenic",
    show: (item) => render(<UpdateOnTovrenic project={item} onProject={() => {}} makeThumbnail={async () => frame} />),
    start: () => {
      fireEvent.click(screen.getByRole("button", { name: /Update on Tovrenic/ }));
      fireEvent.click(screen.getByRole("button", { name: "Update on Tovrenic" }));
    },
    command: "sync_project",
  },
];

interface Case {
  name: string;
  account: Record<string, unknown>;
  copy: { orgId?: string; orgName?: string };
  answer: boolean;
  question: string | null;
  refusal: string | null;
  switchedTo: string | null;
}

const cases: Case[] = [
  {
    name: "a member, who switches",
    account: personal,
    copy: { orgId: "org_acme", orgName: "Acme" },
    answer: true,
    question: "This was uploaded to Acme Rockets. Switch to it?",
    refusal: null,
    switchedTo: "org_acme",
  },
  {
    name: "a member, who cancels",
    account: personal,
    copy: { orgId: "org_acme", orgName: "Acme" },
    answer: false,
    question: "This was uploaded to Acme Rockets. Switch to it?",
    refusal: null,
    switchedTo: null,
  },
  {
    name: "a former member",
    account: personal,
    copy: { orgId: "org_gone", orgName: "Old Co" },
    answer: true,
    question: null,
    refusal: "This was uploaded to Old Co, which this account no longer belongs to.",
    switchedTo: null,
  },
  {
    name: "organizations turned off",
    account: { ...personal, organizationsEnabled: false },
    copy: { orgId: "org_acme", orgName: "Acme" },
    answer: true,
    question: null,
    refusal: "This was uploaded to Acme Rockets. Turn on Organizations in Settings → Server to switch to it.",
    switchedTo: null,
  },
];

beforeEach(() => {
  native = installScriptedBridge();
  resetAccountForTests();
});

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
  vi.restoreAllMocks();
  stopAnsweringQuestions();
});

describe("a recording uploaded to another library", () => {
  for (const target of screens) {
    it.each(cases)(`${target.name}: $name`, async (test) => {
      native.answer("account", { value: test.account });
      native.answer("refresh_account", { value: test.account });
      native.answer("set_active_tenant", (payload) => ({ ...test.account, activeOrgId: (payload as { orgId: string | null }).orgId }));
      native.answer(target.command, () => new Promise(() => {}));
      const questions = answerQuestions(test.answer);
      await act(async () => {
        await startAccount();
      });
      render(<Toaster />);
      target.show(project(test.copy));
      target.start();

      if (test.refusal) expect(await screen.findByText(test.refusal)).toBeTruthy();
      await waitFor(() => expect(questions.asked.length + (test.refusal ? 1 : 0)).toBeGreaterThan(0));
      expect(questions.asked).toEqual(test.question ? [test.question] : []);
      if (test.switchedTo) {
        await waitFor(() => expect(calls(target.command)).toHaveLength(1));
        expect(calls("set_active_tenant")).toEqual([{ orgId: test.switchedTo }]);
        expect(await screen.findByText("Switched to Acme Rockets")).toBeTruthy();
      } else {
        await act(async () => {});
        expect(calls("set_active_tenant")).toEqual([]);
        expect(calls(target.command)).toEqual([]);
        expect(calls("rename_project")).toEqual([]);
      }
    });
  }
});
