import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { closeBrowser, startHost, type RunningHost } from "./support/host";

declare global {
  interface Window {
    __TOVRENIC__: {
      label: string;
      os: string;
      invoke(name: string, payload?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
      listen(event: string, handler: (event: { event: string; payload: unknown }) => void, options?: { target?: string }): Promise<() => void>;
      emit(event: string, payload?: unknown): Promise<unknown>;
      emitTo(label: string, event: string, payload?: unknown): Promise<unknown>;
      convertFileSrc(path: string): string;
    };
    heard: string[];
  }
}

let host: RunningHost;
let alpha: Page;
let beta: Page;
let scope: string;
let outside: string;

beforeAll(async () => {
  scope = mkdtempSync(join(tmpdir(), "tovrenic-scope-"));
  outside = mkdtempSync(join(tmpdir(), "tovrenic-outside-"));
  writeFileSync(join(scope, "note with spaces.txt"), "inside the scope");
  writeFileSync(join(outside, "secret.txt"), "outside the scope");
  writeFileSync(join(scope, "frame.html"), '<script>parent.postMessage(typeof parent.__TOVRENIC__, "*")</script>');
  host = await startHost({ program: "tovrenic_test_host", args: [scope] });
  alpha = await host.open("alpha");
  beta = await host.open("beta");
});

afterAll(async () => {
  await host?.stop();
  await closeBrowser();
  rmSync(scope, { recursive: true, force: true });
  rmSync(outside, { recursive: true, force: true });
});

async function rejection(page: Page, script: () => Promise<unknown>): Promise<unknown> {
  return page.evaluate(async (body) => {
    try {
      await new Function(`return (${body})()`)();
      return "resolved";
    } catch (error) {
      return error;
    }
  }, script.toString());
}

describe("the bridge", () => {
  test("is defined before page scripts with the window's label and the system", async () => {
    expect(await alpha.evaluate(() => [window.__TOVRENIC__.label, window.__TOVRENIC__.os])).toEqual(["alpha", "linux"]);
    expect(await beta.evaluate(() => window.__TOVRENIC__.label)).toBe("beta");
  });

  test("round-trips a JSON call", async () => {
    const reply = await alpha.evaluate(() => window.__TOVRENIC__.invoke("echo", { text: "héllo", list: [1, null, true] }));
    expect(reply).toEqual({ label: "alpha", payload: { text: "héllo", list: [1, null, true] } });
    expect(await alpha.evaluate(() => window.__TOVRENIC__.invoke("echo"))).toEqual({ label: "alpha", payload: {} });
  });

  test("refuses arguments nested 100,000 deep with a sentence and answers the next call", async () => {
    const reply = await alpha.evaluate(async () => {
      // The page's own serializer would give up on such a value, so the text is sent as it stands.
      const deep = '{"id":"p1","editState":' + '{"a":'.repeat(100_000) + "1" + "}".repeat(100_000) + "}";
      const stringify = JSON.stringify;
      let refused: unknown = "resolved";
      JSON.stringify = () => deep;
      try {
        await window.__TOVRENIC__.invoke("echo", {});
      } catch (error) {
        refused = error;
      } finally {
        JSON.stringify = stringify;
      }
      return [refused, await window.__TOVRENIC__.invoke("echo", { after: 1 })];
    });
    expect(reply).toEqual(["The call's arguments nest deeper than 127 levels.", { label: "alpha", payload: { after: 1 } }]);
  });

  test("sends a raw body with its bytes and lower-cased headers", async () => {
    const reply = (await alpha.evaluate(() =>
      window.__TOVRENIC__.invoke("inspect_body", new Uint8Array([0, 1, 254, 255]).subarray(1, 3), {
        headers: { "X-Project-Id": "p-1", "x-file-name": encodeURIComponent("My clip & 100% é.mp4") },
      }),
    )) as { raw: boolean; bytes: number[]; headers: Record<string, string> };
    expect(reply.raw).toBe(true);
    expect(reply.bytes).toEqual([1, 254]);
    expect(reply.headers["x-project-id"]).toBe("p-1");
    expect(reply.headers["x-file-name"]).toBe("My%20clip%20%26%20100%25%20%C3%A9.mp4");
    expect(Object.keys(reply.headers).every((name) => name === name.toLowerCase())).toBe(true);
  });

  test("receives a bytes reply as an ArrayBuffer", async () => {
    const reply = await alpha.evaluate(async () => {
      const buffer = (await window.__TOVRENIC__.invoke("echo_bytes", new Uint8Array([7, 8, 9]).buffer)) as ArrayBuffer;
      return [buffer instanceof ArrayBuffer, [...new Uint8Array(buffer)]];
    });
    expect(reply).toEqual([true, [7, 8, 9]]);
  });

  test("rejects with the error text", async () => {
    expect(await rejection(alpha, () => window.__TOVRENIC__.invoke("fail"))).toBe("That did not work.");
    expect(await rejection(alpha, () => window.__TOVRENIC__.invoke("Echo"))).toBe("Command Echo not found");
    expect(await rejection(alpha, () => window.__TOVRENIC__.invoke("echo "))).toBe("Command echo  not found");
  });

  test("lets a page act only as its own window", async () => {
    const forged = await alpha.evaluate(() => window.__TOVRENIC__.invoke("echo", { label: "beta" }, { headers: { "x-window-label": "beta" } }));
    expect(forged).toMatchObject({ label: "alpha" });
    const betaUrl = (await host.window("beta"))!.url;
    const status = await alpha.evaluate(async (betaPage) => {
      const guessed = betaPage.replace(/\/w\/[^/]+\//, "/w/guessed-secret/");
      const response = await fetch(guessed + "ipc/echo", { method: "POST", body: "{}" });
      return response.status;
    }, betaUrl);
    expect(status).toBe(404);
  });

  test("refuses a call without the invoke key", async () => {
    const reply = await alpha.evaluate(async () => {
      const response = await fetch("ipc/echo", { method: "POST", body: "{}", headers: { "content-type": "application/json" } });
      return [response.status, await response.json()];
    });
    expect(reply).toEqual([400, "The call was refused: it carries no valid invoke key."]);
  });

  test("refuses a window that no group lets listen", async () => {
    const mask = await host.open("mask");
    expect(await rejection(mask, () => window.__TOVRENIC__.listen("ping", () => {}))).toBe(
      "Command framework:event.listen not allowed by ACL",
    );
  });
});

describe("events", () => {
  async function listen(page: Page, event: string) {
    await page.evaluate(async (name) => {
      window.heard = [];
      await window.__TOVRENIC__.listen(name, (message) => window.heard.push(JSON.stringify(message.payload)));
    }, event);
  }

  async function heard(page: Page, count: number): Promise<string[]> {
    await page.waitForFunction((expected) => window.heard.length >= expected, count, { timeout: 5_000 });
    return page.evaluate(() => window.heard);
  }

  test("reach only the target label, or every window", async () => {
    await listen(alpha, "ping");
    await listen(beta, "ping");
    await alpha.evaluate(() => window.__TOVRENIC__.invoke("native_emit", { target: "alpha", event: "ping", payload: 1 }));
    await alpha.evaluate(() => window.__TOVRENIC__.emitTo("beta", "ping", { from: "alpha" }));
    await beta.evaluate(() => window.__TOVRENIC__.emit("ping", "all"));
    expect(await heard(alpha, 2)).toEqual(["1", '"all"']);
    expect(await heard(beta, 2)).toEqual(['{"from":"alpha"}', '"all"']);
  });

  test("stop after unlisten", async () => {
    const count = await alpha.evaluate(async () => {
      let count = 0;
      const stop = await window.__TOVRENIC__.listen("tick", () => count++);
      await window.__TOVRENIC__.emit("tick", null);
      while (count === 0) await new Promise((resolve) => setTimeout(resolve, 10));
      stop();
      await window.__TOVRENIC__.emit("tick", null);
      await new Promise((resolve) => setTimeout(resolve, 300));
      return count;
    });
    expect(count).toBe(1);
  });
});

describe("the asset scheme", () => {
  test("serves a file inside the scope and refuses one outside", async () => {
    const result = await alpha.evaluate(
      async ([inside, secret]) => {
        const served = await fetch(window.__TOVRENIC__.convertFileSrc(inside));
        const refused = await fetch(window.__TOVRENIC__.convertFileSrc(secret));
        const escaped = await fetch(window.__TOVRENIC__.convertFileSrc(inside + "/../../" + secret));
        return [served.status, await served.text(), refused.status, escaped.status];
      },
      [join(scope, "note with spaces.txt"), join(outside, "secret.txt")],
    );
    expect(result).toEqual([200, "inside the scope", 403, 403]);
  });
});

describe("links", () => {
  test("meant for a new window go to the system's opener, within its scope", async () => {
    await beta.evaluate(() => {
      document.body.insertAdjacentHTML(
        "beforeend",
        '<a id="new" href="https://example.com/help" target="_blank">help</a><a id="mail" href="mailto:help@example.com">mail</a>',
      );
    });
    await beta.click("#new");
    await beta.click("#mail", { modifiers: ["Control"] });
    await beta.waitForFunction(async () => ((await window.__TOVRENIC__.invoke("opened")) as string[]).length >= 2);
    expect(await beta.evaluate(() => window.__TOVRENIC__.invoke("opened"))).toEqual([
      "https://example.com/help",
      "mailto:help@example.com",
    ]);
    expect(await rejection(beta, () => window.__TOVRENIC__.invoke("framework:opener.open_url", { url: "file:///etc/passwd" }))).toBe(
      "The address file:///etc/passwd may not be opened.",
    );
  });
});

describe("subframes", () => {
  test("get no way to the bridge, neither a local file nor the program's own page", async () => {
    const result = await alpha.evaluate(async ([file, ownPage]) => {
      const messages: unknown[] = [];
      window.addEventListener("message", (event) => messages.push(event.data));
      const load = (src: string) =>
        new Promise<HTMLIFrameElement>((resolve) => {
          const frame = document.createElement("iframe");
          frame.onload = () => resolve(frame);
          frame.src = src;
          document.body.append(frame);
        });
      const local = await load(window.__TOVRENIC__.convertFileSrc(file));
      const own = await load(ownPage);
      await new Promise((resolve) => setTimeout(resolve, 300));
      return [local.contentDocument === null, own.contentDocument === null, messages];
    }, [join(scope, "frame.html"), (await host.window("alpha"))!.url]);
    expect(result).toEqual([true, true, []]);
  });
});

describe("the control stream", () => {
  test("announces open windows, changes and closes", async () => {
    const response = await fetch(host.control + "events");
    expect(response.headers.get("content-type")).toContain("text/event-stream");
    const reader = response.body!.getReader();
    const decoder = new TextDecoder();
    let text = "";
    const waitFor = async (pattern: RegExp) => {
      const deadline = Date.now() + 5_000;
      while (!pattern.test(text)) {
        if (Date.now() > deadline) throw new Error(`no ${pattern} in ${text}`);
        const { value, done } = await reader.read();
        if (done) throw new Error("the control stream ended");
        text += decoder.decode(value, { stream: true });
      }
    };
    await waitFor(/event: window-created\nid: \*\ndata: \{"label":"mask"/);
    await host.closeWindow("mask");
    await waitFor(/event: window-closed\nid: \*\ndata: \{"label":"mask"/);
    await reader.cancel();
    expect((await host.windows()).map((window) => window.label)).toEqual(["alpha", "beta"]);
  });
});
