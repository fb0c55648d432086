import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { agentRenderNote, publishedNote } from "../export/publish";
import { clearToasts, useToasts } from "../../shell/toast";
import { announceAgentNotice, renderFailedNote, showAgentNotices } from "./agentNotices";

afterEach(() => clearToasts());

describe("agent notices", () => {
  it.each([
    [publishedNote, "Demo", "success", "Published video is ready. Demo"],
    [renderFailedNote, "Demo: Rendering stalled.", "error", "The video could not be rendered. Demo: Rendering stalled."],
  ])("follows a render from its start to %s in one toast", (outcome, description, kind, text) => {
    const stop = showAgentNotices();
    const { result } = renderHook(() => useToasts());
    act(() => announceAgentNotice(agentRenderNote, "Demo: keep this window visible until it finishes."));
    expect(result.current).toEqual([
      { id: "agent-render", kind: "loading", text: "Rendering for an AI agent. Demo: keep this window visible until it finishes." },
    ]);
    act(() => announceAgentNotice(outcome, description));
    expect(result.current).toEqual([{ id: "agent-render", kind, text }]);
    stop();
    act(() => announceAgentNotice(agentRenderNote, "Other"));
    expect(result.current).toHaveLength(1);
  });
});
