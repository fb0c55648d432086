import { describe, expect, test } from "vitest";
import {
  captureGuideTitle,
  captureToGuide,
  cleanStepLabel,
  liveStepSummary,
  mergeCaptureEvents,
  stepInstruction,
  typedValueAction,
  type CaptureEvent,
} from "./capture";
import type { StepBlock } from "./document";

const field = { label: "Email", role: "textbox", rect: { x: 10, y: 10, width: 200, height: 30 } };
const button = { label: "Save", role: "button", rect: { x: 300, y: 10, width: 80, height: 30 } };
const click = (tMs: number, x = 50, y = 50, target: CaptureEvent["target"] = button): CaptureEvent => ({ tMs, type: "click", point: { x, y }, target });
const type = (tMs: number, value: string, target: CaptureEvent["target"] = field, secure = false): CaptureEvent => ({ tMs, type: "type", value, target, secure });

describe("merging events into steps", () => {
  test.each([
    ["400 ms apart within 6 px", [click(0), click(400, 55, 56)], ["double_click"]],
    ["500 ms apart on the same control", [click(0), click(500, 90, 90)], ["click"]],
    ["500 ms apart within 2 px on no control", [click(0, 50, 50, {}), click(500, 52, 48, {})], ["click"]],
    ["500 ms apart elsewhere", [click(0, 50, 50, {}), click(500, 80, 80, {})], ["click", "click"]],
    ["1,500 ms apart on the same control", [click(0), click(1500)], ["click", "click"]],
    ["a click on a field and typing within 30 s", [click(0, 20, 20, field), type(10_000, "ana")], ["type"]],
    ["typing into another control more than 30 s later", [type(0, "a"), type(40_000, "b", button)], ["type", "type"]],
    ["events without a time or a type", [{ type: "click" }, { tMs: 5 }, click(10)], ["click"]],
  ])("two clicks %s", (_name, events, actions) => {
    expect(mergeCaptureEvents(events).map((step) => step.action.type)).toEqual(actions);
  });

  test("sorts by time, keeping the order of equal times", () => {
    const steps = mergeCaptureEvents([{ tMs: 5000, type: "check" }, { tMs: 0, type: "drag" }, { tMs: 5000, type: "uncheck" }]);
    expect(steps.map((step) => step.action.type)).toEqual(["drag", "check", "uncheck"]);
  });

  test("typing into one field joins, keeping the first 500 characters", () => {
    const steps = mergeCaptureEvents([type(0, "a".repeat(300)), type(20_000, "b".repeat(300)), type(45_000, "c".repeat(10))]);
    expect(steps).toHaveLength(1);
    expect(steps[0].action.value).toBe("a".repeat(300) + "b".repeat(200));
    expect(steps[0].endMs).toBe(45_000);
  });

  test("a hidden part hides the whole joined value", () => {
    const [step] = mergeCaptureEvents([type(0, "hello "), type(100, "x", field, true)]);
    expect(step.action).toEqual({ type: "type", valueHidden: true, hiddenAs: "your password" });
  });
});

describe("typed values", () => {
  test.each([
    ["a plain value", "hello", false, { value: "hello" }],
    ["an e-mail address", "ana@example.com", false, { valueHidden: true, hiddenAs: "your email address" }],
    ["a secure field", "hunter2", true, { valueHidden: true, hiddenAs: "your password" }],
    ["words with a card number", "pay with 4111 1111 1111 1111 please", false, { valueHidden: true, hiddenAs: "the card number" }],
    ["nothing", "", false, {}],
  ])("%s", (_name, value, secure, expected) => {
    expect(typedValueAction(value, secure)).toEqual(expected);
  });
});

describe("instructions", () => {
  test.each([
    ["a click on a labelled button", { type: "click" }, button, "Click **Save**"],
    ["a double click", { type: "double_click" }, { label: "report.pdf", role: "listitem" }, "Double-click **report.pdf**"],
    ["a button whose label is a long id", { type: "click" }, { label: "0f3a9c7e2b1d4a6f", role: "button" }, "Click this button"],
    ["a button whose label holds an e-mail address", { type: "click" }, { label: "ana@example.com", role: "button" }, "Click this button"],
    ["a role without a phrase", { type: "click" }, { role: "window" }, "Click here"],
    ["an app", { type: "click" }, { role: "app", app: "Files" }, "Open **Files**"],
    ["a menu", { type: "click" }, { label: "File", role: "menu" }, "Open the **File** menu"],
    ["a switch", { type: "click" }, { label: "Wi-Fi", role: "switch" }, "Turn **Wi-Fi** on or off"],
    ["a tab", { type: "click" }, { label: "Settings", role: "tab" }, "Click the **Settings** tab"],
    ["a field named as a field", { type: "click" }, { label: "Search box", role: "textbox" }, "Click the **Search box**"],
    ["typing", { type: "type", value: 'say "hi"\n  there' }, field, 'Type "say "hi" there" in the **Email** field'],
    ["typing a hidden value", { type: "type", valueHidden: true, hiddenAs: "your email address" }, field, "Type your email address in the **Email** field"],
    ["typing nothing", { type: "type" }, undefined, "Type the text"],
    ["a menu choice", { type: "select", value: "Export", container: "File", containerRole: "menu" }, undefined, "Select **Export** from the **File** menu"],
    ["a dropdown choice", { type: "select", value: "Blue", container: "Colour", containerRole: "combobox" }, undefined, "Select **Blue** from the **Colour** dropdown"],
    ["a dropdown named as one", { type: "select", value: "Blue", container: "Colour picker", containerRole: "combobox" }, undefined, "Select **Blue** from the **Colour picker**"],
    ["a choice without a value", { type: "select" }, undefined, "Select an option"],
    ["a check without a label", { type: "check" }, undefined, "Check the box"],
    ["marks in a label", { type: "click" }, { label: "Save [draft]", role: "button" }, "Click **Save \\[draft\\]**"],
  ] as const)("%s", (_name, action, target, expected) => {
    expect(stepInstruction(action as never, target as never)).toBe(expected);
  });

  test("a typed text of more than 80 characters is cut to 79 and an ellipsis", () => {
    expect(stepInstruction({ type: "type", value: "x".repeat(100) })).toBe(`Type "${"x".repeat(79)}…"`);
  });
});

describe("labels", () => {
  test.each([
    ["  • Save:  ", "Save"],
    ["“Open”", "Open"],
    ["\u200BSave\u200B", "Save"],
    ["•••", undefined],
    ["deadbeef", undefined],
    ["a1b2c3d4-e5f6-7890-abcd-ef1234567890", undefined],
    ["btn_submit_form_2024", undefined],
    ["Contact ana@example.com", undefined],
    [42, undefined],
  ])("%j becomes %j", (input, expected) => {
    expect(cleanStepLabel(input)).toBe(expected);
  });

  test("a label over 60 characters is cut at its last space after position 30", () => {
    const label = "Send the quarterly report to every member of the finance team today";
    expect(cleanStepLabel(label)).toBe("Send the quarterly report to every member of the finance…");
  });
});

describe("titles", () => {
  const at = Date.UTC(2025, 2, 4, 10, 11);
  const date = new Intl.DateTimeFormat("en-GB", { dateStyle: "medium", timeStyle: "short" }).format(new Date(at));
  test.each([
    [[], `SOP, ${date}`],
    [["Mail"], `Mail steps, ${date}`],
    [["Mail", "Files"], `Mail and Files, ${date}`],
    [["Mail", "Files", "Web"], `Mail and 2 more apps, ${date}`],
  ])("%j", (apps, expected) => {
    expect(captureGuideTitle(apps, at, "en-GB")).toBe(expected);
  });
});

describe("a whole capture", () => {
  const shot = (assetId: string) => ({
    assetId,
    width: 800.4,
    height: 600,
    pixelRatio: 2,
    suggestedRedactions: [{ id: `${assetId}-password`, rect: { x: 1, y: 1, width: 5, height: 5 }, kind: "password" as const, source: "accessibility" as const }],
  });
  const capture = (suggestBlur: boolean) => ({
    id: "cap-1",
    createdAt: Date.UTC(2025, 0, 2, 3, 4),
    capture: { appVersion: "1.2.0", suggestBlur },
    events: [
      { ...click(0, 20, 20, { ...field, app: "Mail" }), screenshot: shot("step-a"), at: 1000 },
      type(5000, "ana@example.com", { ...field, app: "Mail" }),
      { ...click(40_000, 320, 20, { ...button, app: "Files" }), screenshot: { assetId: "step-b", width: 0, height: 600 } },
    ],
    ocr: {
      "step-a": [{ text: "Mail ana@example.com", rect: { x: 0, y: 0, width: 200, height: 20 } }],
    },
  });

  test("becomes a normalised guide with its steps, pictures, title and source", () => {
    const document = captureToGuide(capture(false), "en-GB");
    const steps = document.blocks as StepBlock[];
    expect(steps.map((step) => step.text)).toEqual(["Type your email address in the **Email** field", "Click **Save**"]);
    expect(steps[0].image).toMatchObject({ assetId: "step-a", width: 800, height: 600, click: { x: 20, y: 20 }, pixelRatio: 2, alt: "Type your email address in the Email field" });
    expect(steps[0].image?.suggestedRedactions?.map((entry) => entry.id)).toEqual(["step-a-password"]);
    expect(steps[0].timestampMs).toBe(0);
    expect(steps[0].capturedAt).toBe(1000);
    expect(steps[1].image).toBeUndefined();
    expect(document.title).toMatch(/^Mail and Files, /);
    expect(document.source).toEqual({ kind: "desktop", captureId: "cap-1", capturedAt: Date.UTC(2025, 0, 2, 3, 4), client: "Tovrenic Desktop 1.2.0" });
  });

  test("with Smart Blur on, the recognised text adds suggestions after the capture's own", () => {
    const [first] = captureToGuide(capture(true)).blocks as StepBlock[];
    expect(first.image?.suggestedRedactions?.map((entry) => [entry.id, entry.kind])).toEqual([
      ["step-a-password", "password"],
      ["step-a-r-1", "email"],
    ]);
  });

  test("the pill's summary counts merged steps and gives the last instruction", () => {
    expect(liveStepSummary([])).toEqual({ count: 0, lastInstruction: undefined });
    expect(liveStepSummary([click(0), click(300, 51, 51)])).toEqual({ count: 1, lastInstruction: "Double-click **Save**" });
  });
});
