import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { newSopDocument } from "../guides/derived";
import type { SopDocument } from "../guides/document";
import { cloudGuideAutosave, errorCode, isConflictError, saveStateText, type AutosaveOptions } from "./autosave";

const titled = (title: string) => (document: SopDocument) => ({ ...document, title });

class Refused extends Error {
  constructor(
    message: string,
    readonly data?: unknown,
  ) {
    super(message);
  }
}

function engine(save: AutosaveOptions["save"], onSaveFailed = vi.fn()) {
  const autosave = cloudGuideAutosave({ document: newSopDocument({ title: "Start" }), revision: 4, save, onSaveFailed, now: () => Date.now() });
  return { autosave, onSaveFailed };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-01-05T10:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("the undo history", () => {
  test("ten characters typed into one field within a second make one entry; typing two seconds later makes another", () => {
    const { autosave } = engine(vi.fn(async () => ({ revision: 5 })));
    for (let length = 1; length <= 10; length += 1) {
      autosave.apply(titled("abcdefghij".slice(0, length)), "title");
      vi.advanceTimersByTime(90);
    }
    vi.advanceTimersByTime(2_000);
    autosave.apply(titled("abcdefghijk"), "title");
    autosave.undo();
    expect(autosave.snapshot().present.title).toBe("abcdefghij");
    autosave.undo();
    expect(autosave.snapshot().present.title).toBe("Start");
    expect(autosave.snapshot().canUndo).toBe(false);
    autosave.redo();
    expect(autosave.snapshot().present.title).toBe("abcdefghij");
  });

  test("an edit that changes nothing makes no entry, and an undo forgets the merge key", () => {
    const { autosave } = engine(vi.fn(async () => ({ revision: 5 })));
    autosave.apply((document) => document, "title");
    expect(autosave.snapshot().canUndo).toBe(false);
    autosave.apply(titled("One"), "title");
    autosave.apply(titled("Two"), "title");
    autosave.undo();
    autosave.apply(titled("Three"), "title");
    autosave.undo();
    expect(autosave.snapshot().present.title).toBe("Start");
  });

  test("keeps the last 200 entries", () => {
    const { autosave } = engine(vi.fn(async () => ({ revision: 5 })));
    for (let index = 0; index < 250; index += 1) autosave.apply(titled(`T${index}`));
    let undos = 0;
    while (autosave.snapshot().canUndo) {
      autosave.undo();
      undos += 1;
    }
    expect(undos).toBe(200);
    expect(autosave.snapshot().present.title).toBe("T49");
  });
});

describe("saving", () => {
  test("saves 800 ms after the last change with the known revision, then uses the answered one", async () => {
    const save = vi.fn(async (_document: SopDocument, expected: number) => ({ revision: expected + 1 }));
    const { autosave } = engine(save);
    expect(saveStateText(autosave.snapshot())).toBe("All changes saved");
    autosave.apply(titled("A"), "title");
    expect(saveStateText(autosave.snapshot())).toBe("Unsaved");
    await vi.advanceTimersByTimeAsync(700);
    autosave.apply(titled("AB"), "title");
    await vi.advanceTimersByTimeAsync(700);
    expect(save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0][0].title).toBe("AB");
    expect(save.mock.calls[0][1]).toBe(4);
    expect(saveStateText(autosave.snapshot())).toBe("Saved");
    autosave.apply(titled("ABC"));
    await vi.advanceTimersByTimeAsync(800);
    expect(save.mock.calls[1][1]).toBe(5);
    expect(autosave.snapshot().revision).toBe(6);
  });

  test("an edit made while a save runs is saved by the next timer", async () => {
    let finish: (reply: { revision: number }) => void = () => {};
    const save = vi.fn((_document: SopDocument, _expected: number) => new Promise<{ revision: number }>((resolve) => (finish = resolve)));
    const { autosave } = engine(save);
    autosave.apply(titled("A"));
    await vi.advanceTimersByTimeAsync(800);
    expect(saveStateText(autosave.snapshot())).toBe("Saving…");
    autosave.apply(titled("B"));
    await autosave.save();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(save).toHaveBeenCalledTimes(1);
    finish({ revision: 5 });
    await vi.advanceTimersByTimeAsync(800);
    expect(save).toHaveBeenCalledTimes(2);
    expect(save.mock.calls[1][0].title).toBe("B");
    expect(save.mock.calls[1][1]).toBe(5);
  });

  test("retries after 2, 5 and 15 seconds, then every 30 seconds, with the failure toast each time", async () => {
    const save = vi.fn(async (): Promise<{ revision: number }> => {
      throw new Error("The network is down");
    });
    const { autosave, onSaveFailed } = engine(save);
    autosave.apply(titled("A"));
    await vi.advanceTimersByTimeAsync(800);
    expect(save).toHaveBeenCalledTimes(1);
    expect(saveStateText(autosave.snapshot())).toBe("Not saved, retrying");
    const waits: number[] = [];
    for (let attempt = 2; attempt <= 6; attempt += 1) {
      let waited = 0;
      while (save.mock.calls.length < attempt) {
        await vi.advanceTimersByTimeAsync(1_000);
        waited += 1_000;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([2_000, 5_000, 15_000, 30_000, 30_000]);
    expect(onSaveFailed).toHaveBeenCalledTimes(6);
  });

  test("a new edit in the error state takes the next retry delay, and a success starts the delays again", async () => {
    let fail = true;
    const save = vi.fn(async (_document: SopDocument, expected: number) => {
      if (fail) throw new Error("offline");
      return { revision: expected + 1 };
    });
    const { autosave } = engine(save);
    autosave.apply(titled("A"));
    await vi.advanceTimersByTimeAsync(800); // fails; retry in 2 s
    autosave.apply(titled("B")); // the next delay: 5 s
    await vi.advanceTimersByTimeAsync(4_999);
    expect(save).toHaveBeenCalledTimes(1);
    fail = false;
    await vi.advanceTimersByTimeAsync(1);
    expect(save).toHaveBeenCalledTimes(2);
    expect(saveStateText(autosave.snapshot())).toBe("Saved");
    autosave.apply(titled("C"));
    await vi.advanceTimersByTimeAsync(800);
    expect(save).toHaveBeenCalledTimes(3);
  });

  test("a conflict stops automatic saving; keep mine saves with force and returns to saved", async () => {
    let conflict = true;
    const save = vi.fn(async (_document: SopDocument, expected: number, force: boolean) => {
      if (conflict && !force) throw new Refused("[Request ID: 1] Server Error\nUncaught ConvexError: changed", { code: "SOP_CONFLICT" });
      return { revision: expected + 10 };
    });
    const { autosave, onSaveFailed } = engine(save);
    autosave.apply(titled("Mine"));
    await vi.advanceTimersByTimeAsync(800);
    expect(autosave.snapshot().state).toBe("conflict");
    expect(saveStateText(autosave.snapshot())).toBe("Changed elsewhere");
    autosave.apply(titled("Mine too"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(save).toHaveBeenCalledTimes(1);
    expect(onSaveFailed).not.toHaveBeenCalled();
    await autosave.save(true);
    expect(save.mock.calls[1][2]).toBe(true);
    expect(save.mock.calls[1][0].title).toBe("Mine too");
    expect(saveStateText(autosave.snapshot())).toBe("Saved");
    conflict = false;
  });

  test("load latest then undo brings back the user's document, which saves with the new revision", async () => {
    const save = vi.fn(async (_document: SopDocument, _expected: number): Promise<{ revision: number }> => {
      throw new Refused("refused", { code: "DOC_CONFLICT" });
    });
    const { autosave } = engine(save);
    autosave.apply(titled("Mine"));
    await vi.advanceTimersByTimeAsync(800);
    expect(autosave.snapshot().state).toBe("conflict");
    autosave.acceptLatest(newSopDocument({ title: "Theirs" }), 9);
    expect(autosave.snapshot().present.title).toBe("Theirs");
    expect(autosave.snapshot().dirty).toBe(false);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(save).toHaveBeenCalledTimes(1);
    save.mockImplementation(async () => ({ revision: 10 }));
    autosave.undo();
    expect(autosave.snapshot().present.title).toBe("Mine");
    await vi.advanceTimersByTimeAsync(800);
    expect(save).toHaveBeenCalledTimes(2);
    expect(save.mock.calls[1][1]).toBe(9);
    expect(save.mock.calls[1][0].title).toBe("Mine");
  });

  test("a save now with nothing changed sends nothing unless forced", async () => {
    const save = vi.fn(async () => ({ revision: 5 }));
    const { autosave } = engine(save);
    await autosave.save();
    expect(save).not.toHaveBeenCalled();
    await autosave.save(true);
    expect(save).toHaveBeenCalledTimes(1);
  });
});

describe("conflict codes", () => {
  test.each([
    [{ data: { code: "SOP_CONFLICT" } }, true],
    [{ data: '{"code":"DOC_CONFLICT"}' }, true],
    [new Error('Uncaught ConvexError: {"code":"SOP_CONFLICT","message":"x"}'), true],
    [new Error("SOP_CONFLICT"), false],
    [{ data: { code: "SOP_NOT_FOUND" } }, false],
    ["offline", false],
  ])("%j is a conflict: %s", (error, conflict) => {
    expect(isConflictError(error)).toBe(conflict);
  });

  test("reads the code from data first", () => {
    expect(errorCode(new Refused('{"code":"A"}', { code: "B" }))).toBe("B");
  });
});
