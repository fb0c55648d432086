import { describe, expect, it } from "vitest";
import {
  cleanStepLabel,
  liveStepSummary,
  mergeCaptureEvents,
  stepInstruction,
  typedValueAction,
  type CaptureEvent,
} from "./capture";
import type { StepAction } from "./document";
import { findSensitiveText } from "./sensitive";

const button = { label: "Save", role: "button", rect: { x: 10, y: 10, width: 40, height: 20 } };
const field = { label: "Email", role: "textbox", rect: { x: 10, y: 50, width: 200, height: 20 } };

const click = (tMs: number, x: number, y = 10, target: CaptureEvent["target"] = undefined): CaptureEvent => ({
  tMs,
  type: "click",
  point: { x, y },
  target,
});
const typed = (tMs: number, value: string, target: CaptureEvent["target"] = field, secure = false): CaptureEvent => ({
  tMs,
  type: "type",
  value,
  target,
  secure,
});

describe("merging capture events", () => {
  it.each([
    ["400 ms and 6 px apart", [click(0, 100), click(400, 106, 16)], ["double_click"]],
    ["500 ms apart", [click(0, 100), click(500, 106)], ["click", "click"]],
    ["500 ms apart on the same control", [click(0, 100, 10, button), click(500, 140, 10, button)], ["click"]],
    ["500 ms apart within 2 px", [click(0, 100), click(500, 102)], ["click"]],
    ["1,100 ms apart on the same control", [click(0, 100, 10, button), click(1100, 140, 10, button)], ["click", "click"]],
    ["a click and typing in the field", [click(0, 20, 60, field), typed(2000, "hi")], ["type"]],
    ["typing more than 30 s later", [click(0, 20, 60, field), typed(31000, "hi")], ["click", "type"]],
    ["events out of order", [click(500, 300), click(0, 100)], ["click", "click"]],
  ])("%s", (_, events, types) => {
    expect(mergeCaptureEvents(events).map((step) => step.action.type)).toEqual(types);
  });

  it("joins typing into one field and cuts it to 500 characters", () => {
    const long = "a".repeat(300);
    const steps = mergeCaptureEvents([typed(0, "Hello "), typed(1000, "world"), typed(2000, long), typed(3000, long)]);
    expect(steps).toHaveLength(1);
    expect(steps[0].action.value).toHaveLength(500);
    expect(steps[0].action.value?.startsWith("Hello world")).toBe(true);
    expect(stepInstruction(steps[0].action, steps[0].target)).toBe(
      `Type "Hello world${"a".repeat(68)}…" in the **Email** field`,
    );
  });

  it("keeps the click's picture when typing joins it", () => {
    const first = { ...click(0, 20, 60, field), screenshot: { assetId: "a-001", width: 10, height: 10 } };
    const [step] = mergeCaptureEvents([first, typed(1000, "x")]);
    expect(step.first.screenshot?.assetId).toBe("a-001");
  });
});

describe("typed values", () => {
  it.each([
    ["me@example.com", { valueHidden: true, hiddenAs: "your email address" }],
    ["pay 4111 1111 1111 1111 now", { valueHidden: true, hiddenAs: "the card number" }],
    ["4111111111111112", { value: "4111111111111112" }],
    ["4111111111111111", { valueHidden: true, hiddenAs: "the card number" }],
    ["", {}],
    ["hello", { value: "hello" }],
  ])("%s", (value, expected) => {
    expect(typedValueAction(value, false)).toEqual(expected);
  });

  it("hides anything typed into a password field", () => {
    expect(stepInstruction({ type: "type", ...typedValueAction("hunter2", true) }, { label: "Password", role: "textbox" })).toBe(
      "Type your password in the **Password** field",
    );
    expect(stepInstruction({ type: "type", ...typedValueAction("me@example.com", false) }, field)).toBe(
      "Type your email address in the **Email** field",
    );
  });
});

describe("sensitive text", () => {
  it.each([
    ["sk_live_abcdefghij12", "secret"],
    ["call +44 20 7946 0958 today", "phone"],
    ["server 192.168.1.20", "ip"],
    ["123-45-6789", "ssn"],
    ["GB82 WEST 1234 5698 7654 32", "iban"],
  ])("finds %s", (text, kind) => {
    expect(findSensitiveText(text).map((span) => span.kind)).toEqual([kind]);
  });

  it("finds nothing in plain words", () => {
    expect(findSensitiveText("Open the settings and press Save")).toEqual([]);
  });
});

describe("step labels", () => {
  it.each([
    ["  • Save draft: ", "Save draft"],
    ["\u200bSend\u200b", "Send"],
    ["3f9a2b7c1d", undefined],
    ["user-session-token-42", undefined],
    ["Write to me@example.com", undefined],
    ["...", undefined],
    [42, undefined],
    [
      "A label that goes on and on about what this button does when clicked",
      "A label that goes on and on about what this button does…",
    ],
  ])("%s", (text, expected) => {
    expect(cleanStepLabel(text)).toBe(expected);
  });
});

describe("instructions", () => {
  it.each([
    [{ type: "click" }, { label: "Save", role: "button" }, "Click **Save**"],
    [{ type: "click" }, { label: "3f9a2b7c1d4e", role: "button" }, "Click this button"],
    [{ type: "click" }, { role: "group" }, "Click here"],
    [{ type: "double_click" }, { label: "Report.pdf", role: "listitem" }, "Double-click **Report.pdf**"],
    [{ type: "right_click" }, { label: "Name", role: "textbox" }, "Right-click the **Name** field"],
    [{ type: "click" }, { label: "Search bar", role: "textbox" }, "Click the **Search bar**"],
    [{ type: "click" }, { label: "Files", role: "app" }, "Open **Files**"],
    [{ type: "click" }, { label: "File", role: "menu" }, "Open the **File** menu"],
    [{ type: "click" }, { label: "Dark mode", role: "switch" }, "Turn **Dark mode** on or off"],
    [{ type: "check" }, { label: "Remember me", role: "checkbox" }, "Check **Remember me**"],
    [{ type: "uncheck" }, undefined, "Uncheck the box"],
    [{ type: "select", value: "Large", container: "Size", containerRole: "menu" }, { role: "menuitem" }, "Select **Large** from the **Size** menu"],
    [{ type: "select", value: "Large", container: "Size", containerRole: "combobox" }, { role: "menuitem" }, "Select **Large** from the **Size** dropdown"],
    [{ type: "select", value: "Large", container: "Font size list", containerRole: "combobox" }, undefined, "Select **Large** from the **Font size list**"],
    [{ type: "drag" }, undefined, "Drag here"],
    [{ type: "type" }, undefined, "Type the text"],
    [{ type: "type", value: "a*b" }, undefined, 'Type "a\\*b"'],
  ])("%j on %j", (action, target, expected) => {
    expect(stepInstruction(action as StepAction, target)).toBe(expected);
  });
});

describe("live step summary", () => {
  it("counts merged steps and names the last", () => {
    expect(liveStepSummary([])).toEqual({ count: 0, lastInstruction: undefined });
    expect(liveStepSummary([click(0, 100, 10, button), click(300, 101, 10, button), click(5000, 400, 10, field)])).toEqual({
      count: 2,
      lastInstruction: "Click the **Email** field",
    });
  });
});
