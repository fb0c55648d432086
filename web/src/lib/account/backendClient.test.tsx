import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { cloudSettings, installCloudAccount, removeCloudAccount } from "../../testing/cloudAccount";
import type { FakeDatabases } from "../../testing/fakeCloudDatabase";
import type { ScriptedBridge } from "../../testing/scriptedBridge";
import { Toaster } from "../../shell/Toaster";
import { CloudVideoList } from "../../views/settings/LibrarySection";
import type { AccountView } from "./account";
import {
  backendRecord,
  clearTextAllowed,
  queryAnswerLimitMs,
  refusedAddressText,
  startCloudAccount,
  unansweredText,
  unreachableText,
  useBackend,
} from "./backendClient";

let native: ScriptedBridge;
let databases: FakeDatabases;

const acme = { id: "org_acme", name: "Acme", slug: null, role: "org:admin", imageUrl: null };
const ada: AccountView = {
  signedIn: true,
  name: "Ada Lovelace",
  email: "ada@example.com",
  organizationsEnabled: true,
  organizations: [acme],
  activeOrgId: null,
};

beforeEach(() => {
  ({ native, databases } = installCloudAccount());
  native.answer("get_settings", { value: cloudSettings });
});

afterEach(() => removeCloudAccount(databases));

const callsOf = (name: string) => native.calls.filter((call) => call.name === name);

async function started(view: AccountView) {
  native.answer("account", { value: view });
  await startCloudAccount();
  await waitFor(() => expect(databases.made.length).toBeGreaterThan(0));
}

function Probe() {
  const backend = useBackend();
  return <output data-testid="backend">{backend ? `${backend.tenant} ${backend.auth}` : "none"}</output>;
}

describe("the page's cloud database client", () => {
  it("is made at page start for the deployment and tenant, and signs in with the native token", async () => {
    native.answer("cloud_token", (payload) => ((payload as { force: boolean }).force ? "tok-fresh" : "tok"));
    await started(ada);
    expect(databases.made).toHaveLength(1);
    expect(databases.last().options.url).toBe("https://db.example");
    render(<Probe />);
    expect(screen.getByTestId("backend").textContent).toBe("personal pending");
    await act(async () => {
      expect(await databases.last().authenticate()).toBe("tok");
    });
    expect(screen.getByTestId("backend").textContent).toBe("personal authenticated");
    await act(async () => {
      expect(await databases.last().authenticate(true)).toBe("tok-fresh");
    });
    expect(callsOf("cloud_token").map((call) => call.payload)).toEqual([{ force: false }, { force: true }]);
  });

  it("is never made for a stored plain http address on another computer", async () => {
    native.answer("get_settings", { value: { ...cloudSettings, convexUrl: "http://db.example" } });
    native.answer("account", { value: ada });
    await startCloudAccount();
    await waitFor(() => expect(callsOf("get_settings").length).toBeGreaterThan(0));
    await act(async () => {});
    expect(databases.made).toHaveLength(0);
    expect(backendRecord()).toBeNull();
  });

  it("says so in the list when a stored plain http address to another computer keeps the database away", async () => {
    native.answer("get_settings", { value: { ...cloudSettings, convexUrl: "http://db.example" } });
    native.answer("account", { value: ada });
    await startCloudAccount();
    render(<CloudVideoList />);
    expect(await screen.findByText(refusedAddressText)).toBeTruthy();
    expect(screen.queryByText("Loading your videos on Tovrenic…")).toBeNull();
  });

  it.each([
    ["https://db.example", true],
    ["http://localhost:3210", true],
    ["http://127.0.0.1:3210", true],
    ["http://db.example", false],
    ["http://[::1]:3210", false],
    ["ws://localhost:3210", false],
    ["not an address", false],
  ])("lets the token go to %s: %s", (url, allowed) => {
    expect(clearTextAllowed(url)).toBe(allowed);
  });

  it("reports a refused token source as rejected", async () => {
    native.answer("cloud_token", { reject: "Only the Tovrenic window can use your sign-in" });
    await started(ada);
    render(<Probe />);
    await act(async () => {
      expect(await databases.last().authenticate()).toBeNull();
    });
    expect(screen.getByTestId("backend").textContent).toBe("personal rejected");
  });

  it("closes the client of the old tenant on a switch and never shows its rows", async () => {
    await started(ada);
    const personal = databases.last();
    render(<CloudVideoList />);
    act(() => personal.push("videos:list", [{ _id: "v1", title: "Personal take" }]));
    expect(await screen.findByText("Personal take")).toBeTruthy();

    act(() => native.deliver("tovrenic-account", { ...ada, activeOrgId: "org_acme" }));
    expect(personal.closed).toBe(true);
    expect(databases.made).toHaveLength(2);
    expect(backendRecord()?.tenant).toBe("org:org_acme");
    expect(screen.queryByText("Personal take")).toBeNull();
    // A late result of the closed client is not shown either.
    act(() => personal.push("videos:list", [{ _id: "v1", title: "Personal take" }]));
    expect(screen.queryByText("Personal take")).toBeNull();
    act(() => databases.last().push("videos:list", [{ _id: "v2", title: "Acme demo" }]));
    expect(await screen.findByText("Acme demo")).toBeTruthy();
  });

  it("keeps the client while the tenant and address stay, and makes a new one for another deployment", async () => {
    await started(ada);
    act(() => native.deliver("tovrenic-account", { ...ada, name: "Ada King" }));
    expect(databases.made).toHaveLength(1);
    native.answer("get_settings", { value: { ...cloudSettings, convexUrl: "https://other-db.example" } });
    act(() => native.deliver("tovrenic-account", { ...ada, signedIn: false }));
    expect(databases.made[0].closed).toBe(true);
    expect(backendRecord()).toBeNull();
    act(() => native.deliver("tovrenic-account", ada));
    await waitFor(() => expect(databases.last().options.url).toBe("https://other-db.example"));
  });

  it("follows a deployment saved in another window, and passes over a malformed word of it", async () => {
    await started(ada);
    render(<CloudVideoList />);
    act(() => databases.last().push("videos:list", [{ _id: "v1", title: "Old site take" }]));
    expect(await screen.findByText("Old site take")).toBeTruthy();
    for (const malformed of [null, "https://other-db.example", { ...cloudSettings, convexUrl: 3 }, { webUrl: cloudSettings.webUrl, convexUrl: "https://other-db.example" }])
      act(() => native.deliver("tovrenic-settings", malformed));
    expect(databases.made).toHaveLength(1);

    act(() => native.deliver("tovrenic-settings", { ...cloudSettings, convexUrl: "https://other-db.example" }));
    expect(databases.made[0].closed).toBe(true);
    expect(databases.last().options.url).toBe("https://other-db.example");
    expect(screen.queryByText("Old site take")).toBeNull();
    act(() => databases.last().push("videos:list", [{ _id: "v2", title: "New site take" }]));
    expect(await screen.findByText("New site take")).toBeTruthy();
    act(() => native.deliver("tovrenic-settings", { ...cloudSettings, convexUrl: "https://other-db.example" }));
    expect(databases.made).toHaveLength(2);
  });

  it("says the database cannot be reached until it can, and then lists, for the current client only", async () => {
    await started(ada);
    const first = databases.last();
    render(<CloudVideoList />);
    expect(screen.getByText("Loading your videos on Tovrenic…")).toBeTruthy();
    act(() => first.setReachable(false));
    expect(screen.getByText(unreachableText)).toBeTruthy();
    act(() => first.setReachable(true));
    expect(screen.getByText("Loading your videos on Tovrenic…")).toBeTruthy();
    act(() => first.setReachable(false));
    act(() => first.push("videos:list", [{ _id: "v1", title: "Personal take" }]));
    expect(await screen.findByText("Personal take")).toBeTruthy();

    // The client of another tenant starts out as maybe reachable, whatever the old one said.
    act(() => native.deliver("tovrenic-account", { ...ada, activeOrgId: "org_acme" }));
    expect(screen.getByText("Loading your videos on Tovrenic…")).toBeTruthy();
    act(() => first.setReachable(false));
    expect(screen.queryByText(unreachableText)).toBeNull();
  });

  it("says so when the database takes a query and never answers it, and lists once it does", async () => {
    await started(ada);
    vi.useFakeTimers();
    try {
      render(<CloudVideoList />);
      expect(screen.getByText("Loading your videos on Tovrenic…")).toBeTruthy();
      act(() => vi.advanceTimersByTime(queryAnswerLimitMs - 1));
      expect(screen.queryByText(unansweredText)).toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.getByText(unansweredText)).toBeTruthy();
      act(() => databases.last().push("videos:list", [{ _id: "v1", title: "Late take" }]));
      expect(screen.getByText("Late take")).toBeTruthy();
      expect(screen.queryByText(unansweredText)).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("empties the list on sign-out", async () => {
    await started(ada);
    render(<CloudVideoList />);
    act(() => databases.last().push("videos:list", [{ _id: "v1", title: "Personal take" }]));
    expect(await screen.findByText("Personal take")).toBeTruthy();
    act(() => native.deliver("tovrenic-account", { signedIn: false, name: null, email: null }));
    expect(screen.queryByText("Personal take")).toBeNull();
    expect(databases.last().closed).toBe(true);
  });

  it("makes no client while signed out, and keeps a sign-in error sent before any screen opened", async () => {
    native.answer("account", { value: { signedIn: false, name: null, email: null } });
    native.answer("refresh_account", { value: null });
    await startCloudAccount();
    act(() => native.deliver("tovrenic-sign-in-error", "Tovrenic returned an empty sign-in"));
    render(<Toaster />);
    expect(await screen.findByText("Tovrenic returned an empty sign-in")).toBeTruthy();
    expect(databases.made).toHaveLength(0);
  });
});
