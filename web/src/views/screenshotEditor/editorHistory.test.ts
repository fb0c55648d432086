import { describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { newDocument } from "../../lib/annotations/document";
import { useDocumentHistory } from "./editorHistory";

describe("editor history", () => {
  it("undoes at most 200 changes and redoes what was undone until the next change", () => {
    const { result } = renderHook(() => useDocumentHistory(newDocument(10, 10)));
    act(() => {
      for (let i = 1; i <= 205; i++) result.current.change((d) => ({ ...d, spotlightDim: i / 1000 }));
    });
    act(() => {
      for (let i = 0; i < 250; i++) result.current.undo();
    });
    expect(result.current.document.spotlightDim).toBe(0.005);
    expect(result.current.canUndo).toBe(false);
    act(() => result.current.redo());
    expect(result.current.document.spotlightDim).toBe(0.006);
    act(() => result.current.change((d) => ({ ...d, spotlightDim: 0.5 })));
    expect(result.current.canRedo).toBe(false);
  });

  it("keeps no history entry for a change that changes nothing", () => {
    const { result } = renderHook(() => useDocumentHistory(newDocument(10, 10)));
    act(() => result.current.change((d) => d));
    expect(result.current.canUndo).toBe(false);
  });
});
