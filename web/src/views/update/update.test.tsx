import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { Toaster } from "../../shell/Toaster";
import { clearToasts } from "../../shell/toast";
import { AboutSection, aboutClockMs } from "./AboutSection";
import { UpdateBanner } from "./UpdateBanner";
import { aboutSummary, relativeCheckTime, visibleBanner, type UpdateStatus } from "./updateStatus";

const now = Date.UTC(2026, 11, 16, 12, 0, 0);

function status(overrides: Partial<UpdateStatus> = {}): UpdateStatus {
  return {
    enabled: true,
    offReason: null,
    currentVersion: "0.1.1",
    phase: "idle",
    version: null,
    notes: null,
    date: null,
    progress: null,
    error: null,
    lastCheckedAt: null,
    ...overrides,
  };
}

describe("update texts", () => {
  it.each<[string, number | null, string | null]>([
    ["no check yet", null, null],
    ["59 seconds ago", now - 59_000, "just now"],
    ["a check in the future", now + 5_000, "just now"],
    ["one minute ago", now - 60_000, "1 minute ago"],
    ["59 minutes ago", now - 3_599_999, "59 minutes ago"],
    ["exactly one hour ago", now - 3_600_000, "1 hour ago"],
    ["26 hours ago", now - 26 * 3_600_000, "1 day ago"],
    ["three days ago", now - 3 * 86_400_000, "3 days ago"],
  ])("the last check %s reads %s", (_, lastCheckedAt, text) => {
    expect(relativeCheckTime(lastCheckedAt, now)).toBe(text);
  });

  it.each<[string, Partial<UpdateStatus>, string]>([
    ["off in a development build", { enabled: false, offReason: "debug_build" }, "Development builds don't update themselves."],
    ["off, not configured", { enabled: false, offReason: "not_configured" }, "Automatic updates are off in this build."],
    ["checking", { phase: "checking" }, "Checking for updates…"],
    ["downloading 0.424", { phase: "downloading", version: "0.2.0", progress: 0.424 }, "Downloading version 0.2.0 (42%)…"],
    ["downloading 0.995", { phase: "downloading", version: "0.2.0", progress: 0.995 }, "Downloading version 0.2.0 (100%)…"],
    ["downloading, no progress", { phase: "downloading", version: "0.2.0" }, "Downloading version 0.2.0…"],
    ["ready", { phase: "ready", version: "0.2.0" }, "Version 0.2.0 is ready. Restart Tovrenic to update."],
    ["restart held", { phase: "restart_held", version: "0.2.0" }, "Version 0.2.0 installs when the capture finishes."],
    ["installing", { phase: "installing", version: "0.2.0" }, "Installing version 0.2.0…"],
    ["an error", { phase: "error", error: "Couldn't check for updates: timed out" }, "Couldn't check for updates: timed out"],
    ["an error without text", { phase: "error" }, "Couldn't check for updates."],
    ["up to date", { phase: "up_to_date", lastCheckedAt: now - 7_200_000 }, "Tovrenic is up to date. Checked 2 hours ago."],
    ["up to date, never checked", { phase: "up_to_date" }, "Tovrenic is up to date."],
    ["idle", { phase: "idle" }, "Tovrenic checks for updates when it opens and every few hours."],
    ["an unknown phase", { phase: "later" }, "Tovrenic checks for updates when it opens and every few hours."],
  ])("the About summary when %s", (_, overrides, text) => {
    expect(aboutSummary(status(overrides), now)).toBe(text);
  });

  it("shows a banner only for a version that needs the user, and only while updates are on", () => {
    expect(visibleBanner(status({ phase: "ready", version: "0.2.0" }), null)?.text).toBe("Update available: version 0.2.0.");
    expect(visibleBanner(status({ phase: "ready", version: null }), null)).toBeNull();
    expect(visibleBanner(status({ phase: "ready", version: "0.2.0", enabled: false }), null)).toBeNull();
    expect(visibleBanner(status({ phase: "downloading", version: "0.2.0" }), null)).toBeNull();
    expect(visibleBanner(status({ phase: "installing", version: "0.2.0" }), "0.2.0")?.text).toBe(
      "Installing version 0.2.0…",
    );
    expect(visibleBanner(status({ phase: "restart_held", version: "0.2.0" }), "0.2.0")?.text).toBe(
      "Tovrenic will restart to update to version 0.2.0 when the capture finishes.",
    );
  });
});

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge();
});

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
  vi.useRealTimers();
});

async function following() {
  await waitFor(() => expect(native.listeners("tovrenic-update")).toBe(1));
}

const banner = () => document.querySelector("[data-update-banner]");

describe("update banner", () => {
  it("asks for the status after it listens, and shows the screen under it", async () => {
    native.answer("update_status", { value: status({ phase: "ready", version: "0.2.0" }) });
    render(
      <UpdateBanner>
        <p>the library</p>
      </UpdateBanner>,
    );
    await waitFor(() => expect(banner()).not.toBeNull());
    expect(native.calls.map((call) => call.name)).toEqual(["update_status"]);
    expect(banner()!.getAttribute("role")).toBe("status");
    expect(banner()!.getAttribute("data-update-banner")).toBe("ready");
    expect(screen.getByText("the library")).toBeTruthy();
  });

  it("is put off for one version: a later version shows it again", async () => {
    render(<UpdateBanner />);
    await following();
    act(() => native.deliver("tovrenic-update", status({ phase: "ready", version: "0.2.0" })));
    fireEvent.click(screen.getByTitle("Later"));
    expect(banner()).toBeNull();
    act(() => native.deliver("tovrenic-update", status({ phase: "ready", version: "0.2.0" })));
    expect(banner()).toBeNull();
    act(() => native.deliver("tovrenic-update", status({ phase: "ready", version: "0.3.0" })));
    expect(screen.getByText("Update available: version 0.3.0.")).toBeTruthy();
  });

  it.each(["restart_held", "installing"])("cannot be dismissed while %s, even for a put-off version", async (phase) => {
    render(<UpdateBanner />);
    await following();
    act(() => native.deliver("tovrenic-update", status({ phase: "ready", version: "0.2.0" })));
    fireEvent.click(screen.getByTitle("Later"));
    act(() => native.deliver("tovrenic-update", status({ phase, version: "0.2.0" })));
    expect(banner()!.getAttribute("data-update-banner")).toBe(phase);
    expect(screen.queryByTitle("Later")).toBeNull();
    expect(screen.queryByRole("button", { name: /Restart to update/ })).toBeNull();
  });

  it("restarts, takes a held status and shows a refusal as an error toast", async () => {
    render(
      <>
        <UpdateBanner />
        <Toaster />
      </>,
    );
    await following();
    act(() => native.deliver("tovrenic-update", status({ phase: "ready", version: "0.2.0" })));
    native.answer("restart_to_update", { value: status({ phase: "restart_held", version: "0.2.0" }) });
    fireEvent.click(screen.getByRole("button", { name: /Restart to update/ }));
    await waitFor(() => expect(banner()!.getAttribute("data-update-banner")).toBe("restart_held"));

    act(() => native.deliver("tovrenic-update", status({ phase: "ready", version: "0.2.0" })));
    native.answer("restart_to_update", { reject: "No update is ready yet." });
    fireEvent.click(screen.getByRole("button", { name: /Restart to update/ }));
    expect((await screen.findByRole("alert")).textContent).toContain("No update is ready yet.");
    expect(banner()!.getAttribute("data-update-banner")).toBe("ready");
  });

  it("drops an answer that arrives after it is gone", async () => {
    let answer: (value: unknown) => void = () => {};
    native.answer("update_status", () => new Promise((resolve) => (answer = resolve)));
    const { unmount } = render(<UpdateBanner />);
    await waitFor(() => expect(native.calls).toHaveLength(1));
    unmount();
    expect(native.listeners("tovrenic-update")).toBe(0);
    answer(status({ phase: "ready", version: "0.2.0" }));
  });
});

const about = () => document.querySelector("[data-about-section]")!;
const checkButton = () => screen.getByRole("button", { name: /Check for updates/ }) as HTMLButtonElement;

describe("About section", () => {
  it("reads as off until the first answer, with no footnote and no check", () => {
    native.answer("update_status", { reject: "Command update_status not allowed by ACL" });
    render(<AboutSection />);
    expect(about().getAttribute("data-about-section")).toBe("idle");
    expect(document.querySelector("[data-about-version]")!.textContent).toBe("Version —");
    expect(document.querySelector("[data-about-summary]")!.textContent).toBe("Automatic updates are off in this build.");
    expect(checkButton().disabled).toBe(true);
    expect(screen.queryByText(/Updates download in the background/)).toBeNull();
  });

  it("with updates off shows no footnote, disables the check, and the banner shows nothing", async () => {
    const off = status({ enabled: false, offReason: "not_configured", phase: "ready", version: "0.2.0" });
    native.answer("update_status", { value: off });
    render(
      <>
        <UpdateBanner />
        <AboutSection />
      </>,
    );
    await waitFor(() => expect(document.querySelector("[data-about-version]")!.textContent).toBe("Version 0.1.1"));
    expect(checkButton().disabled).toBe(true);
    expect(screen.queryByText(/Updates download in the background/)).toBeNull();
    expect(banner()).toBeNull();
  });

  it("shows the notes unchanged and the restart only when a package is ready", async () => {
    native.answer("update_status", {
      value: status({ phase: "ready", version: "0.2.0", notes: "  Faster exports\n\nFixes" }),
    });
    render(<AboutSection />);
    await waitFor(() => expect(document.querySelector("[data-about-notes]")).not.toBeNull());
    expect(screen.getByText("What's new in 0.2.0")).toBeTruthy();
    expect(document.querySelector(".about-notes-text")!.textContent).toBe("  Faster exports\n\nFixes");
    expect(checkButton().disabled).toBe(true);
    expect((screen.getByRole("button", { name: /Restart to update/ }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText(/Updates download in the background and install when Tovrenic restarts/)).toBeTruthy();
  });

  it.each(["checking", "downloading", "installing"])("the check waits while %s", async (phase) => {
    native.answer("update_status", { value: status({ phase, version: "0.2.0" }) });
    render(<AboutSection />);
    await waitFor(() => expect(about().getAttribute("data-about-section")).toBe(phase));
    expect(checkButton().disabled).toBe(true);
    expect(document.querySelector(".update-spinner")).not.toBeNull();
  });

  it("toasts a check that finds nothing new, and a check that fails", async () => {
    native.answer("update_status", { value: status({ phase: "idle" }) });
    render(
      <>
        <AboutSection />
        <Toaster />
      </>,
    );
    await waitFor(() => expect(checkButton().disabled).toBe(false));
    native.answer("check_for_update", { value: status({ phase: "up_to_date", lastCheckedAt: Date.now() }) });
    fireEvent.click(checkButton());
    expect((await screen.findByRole("status")).textContent).toContain("Tovrenic is up to date");
    expect(document.querySelector("[data-about-summary]")!.textContent).toBe("Tovrenic is up to date. Checked just now.");

    native.answer("check_for_update", { reject: "Updates aren't set up for this build." });
    await waitFor(() => expect(checkButton().disabled).toBe(false));
    fireEvent.click(checkButton());
    expect((await screen.findByRole("alert")).textContent).toContain("Updates aren't set up for this build.");
    await waitFor(() => expect(checkButton().disabled).toBe(false));
  });

  it("in restart_held keeps the check enabled, which returns the status unchanged and toasts nothing", async () => {
    const held = status({ phase: "restart_held", version: "0.2.0" });
    native.answer("update_status", { value: held });
    native.answer("check_for_update", { value: held });
    render(
      <>
        <AboutSection />
        <Toaster />
      </>,
    );
    await waitFor(() => expect(about().getAttribute("data-about-section")).toBe("restart_held"));
    expect((screen.getByRole("button", { name: /Restart to update/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(checkButton().disabled).toBe(false);
    fireEvent.click(checkButton());
    await waitFor(() => expect(native.calls.map((call) => call.name)).toContain("check_for_update"));
    await waitFor(() => expect(checkButton().disabled).toBe(false));
    expect(document.querySelector(".toast")).toBeNull();
    expect(document.querySelector("[data-about-summary]")!.textContent).toBe(
      "Version 0.2.0 installs when the capture finishes.",
    );
  });

  it("renews the relative time every minute", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(now);
    native.answer("update_status", { value: status({ phase: "up_to_date", lastCheckedAt: now - 30_000 }) });
    render(<AboutSection />);
    await waitFor(() =>
      expect(document.querySelector("[data-about-summary]")!.textContent).toBe("Tovrenic is up to date. Checked just now."),
    );
    act(() => vi.advanceTimersByTime(aboutClockMs));
    expect(document.querySelector("[data-about-summary]")!.textContent).toBe(
      "Tovrenic is up to date. Checked 1 minute ago.",
    );
  });
});
