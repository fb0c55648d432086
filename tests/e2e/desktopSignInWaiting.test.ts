// The panel the main window shows while a browser sign-in waits, in the desktop host under the
// test X server: it carries the address the browser was given, Copy puts that address on the X
// clipboard, and Cancel ends the wait: the panel goes and the loopback listener stops answering.
import { spawnSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { until, type RunningDesktop } from "./support/desktop";
import { firstOpened, startCloudDesktop } from "./support/signInHost";

const hasDisplay = Boolean(process.env.DISPLAY);
const panel = "section.sign-in-waiting";

function clipboard(): string {
  const read = spawnSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 10_000 });
  return read.status === 0 ? read.stdout : "";
}

// Whether something still accepts connections at the loopback port.
async function answers(port: string): Promise<boolean> {
  try {
    await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(10_000) });
    return true;
  } catch (error) {
    return (error as { cause?: { code?: string } }).cause?.code !== "ECONNREFUSED";
  }
}

describe.skipIf(!hasDisplay)("waiting for the browser sign-in in the desktop program", () => {
  let standin: RunningStandin;
  let desktop: RunningDesktop;
  let opened: string;

  beforeAll(async () => {
    standin = await startCloudStandin();
    await standin.setUser({ id: "user_waiting", name: "Annie Easley", email: "annie@example.com", organizations: [] });
    ({ desktop, openedFile: opened } = await startCloudDesktop(standin));
    await desktop.show("main");
  }, 90_000);

  afterAll(async () => {
    await desktop?.stop();
    await standin?.stop();
  });

  // Within `scope`: the Settings screen loads its code when first opened, and until then only the
  // library behind it has buttons, some of the same name.
  const button = (name: string, scope = "") =>
    `[...document.querySelectorAll(${JSON.stringify(`${scope} button`.trim())})].find((b) => b.textContent.trim() === ${JSON.stringify(name)})`;
  const click = (selector: string) => desktop.evaluate("main", `${selector}.click(); return true`);

  test("Settings' Sign in shows the address; Copy puts it on the clipboard; Cancel stops the listener", { timeout: 120_000 }, async () => {
    await desktop.waitFor("main", `return Boolean(${button("Settings")})`);
    await click(button("Settings"));
    await desktop.waitFor("main", `return Boolean(${button("Sign in", "[data-view=settings]")})`);
    await click(button("Sign in", "[data-view=settings]"));

    const address = await firstOpened(opened);
    expect(address.startsWith(`${standin.web}/desktop/sign-in?port=`)).toBe(true);
    const shown = await desktop.waitFor<string>("main", `return document.querySelector("${panel} input")?.value`);
    expect(shown).toBe(address);
    expect(await desktop.evaluate("main", `return document.querySelector("${panel} h2").textContent`)).toBe("Finish signing in in your browser");

    spawnSync("sh", ["-c", "printf before | xclip -selection clipboard"], { timeout: 10_000 });
    await click(`document.querySelector("${panel} .sign-in-waiting-address button")`);
    await until("copying the address", () => clipboard() === address);

    const port = new URL(address).searchParams.get("port")!;
    expect(await answers(port)).toBe(true);
    await click(`document.querySelector("${panel} .sign-in-waiting-cancel")`);
    await desktop.waitFor("main", `return document.querySelector("${panel}") === null`);
    await until("the listener stopping", async () => !(await answers(port)));
    // The browser that comes back now finds nobody: the program stays signed out and says nothing.
    await expect(fetch(address)).rejects.toThrow();
    expect(await desktop.evaluate("main", `return await window.__TOVRENIC__.invoke("account", {})`)).toMatchObject({ signedIn: false });
    expect(await desktop.evaluate("main", `return document.querySelector("[role=alert]")?.textContent ?? null`)).toBeNull();
  });
});
