import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installCloudAccount, removeCloudAccount } from "../../testing/cloudAccount";
import type { FakeDatabases } from "../../testing/fakeCloudDatabase";
import type { ScriptedBridge } from "../../testing/scriptedBridge";
import { Toaster } from "../../shell/Toaster";
import { AccountSection } from "../../views/settings/AccountSection";
import { ServerSection } from "../../views/settings/ServerSection";
import {
  accountState,
  activeLibraryName,
  fetchCloudToken,
  startAccount,
  tenantKey,
  webAppPage,
  type AccountView,
} from "./account";

let native: ScriptedBridge;
let databases: FakeDatabases;

const signedOut: AccountView = {
  signedIn: false,
  name: null,
  email: null,
  imageUrl: null,
  organizationsEnabled: false,
  organizations: [],
  activeOrgId: null,
};
const ada: AccountView = { ...signedOut, signedIn: true, name: "Ada Lovelace", email: "ada@example.com" };
const acme = { id: "org_acme", name: "Acme", slug: null, role: "org:admin", imageUrl: null };

beforeEach(() => {
  ({ native, databases } = installCloudAccount());
});

afterEach(() => removeCloudAccount(databases));

const callsOf = (name: string) => native.calls.filter((call) => call.name === name);

describe("account layer", () => {
  it("refreshes exactly once when the first view says signed out", async () => {
    native.answer("account", { value: signedOut });
    native.answer("refresh_account", { value: ada });
    await startAccount();
    await startAccount();
    expect(callsOf("refresh_account")).toHaveLength(1);
    expect(accountState().view?.name).toBe("Ada Lovelace");
  });

  it("does not refresh a signed-in view and follows every account event", async () => {
    native.answer("account", { value: ada });
    await startAccount();
    expect(callsOf("refresh_account")).toHaveLength(0);
    act(() => native.deliver("tovrenic-account", signedOut));
    expect(accountState().view?.signedIn).toBe(false);
  });

  it("takes an empty refresh reply as signed out", async () => {
    native.answer("account", { value: signedOut });
    await startAccount();
    expect(accountState().view).toMatchObject({ signedIn: false, name: null, email: null });
  });

  it.each(["account", "refresh_account"])("keeps a sign-in heard while the %s read was on its way", async (held) => {
    let release!: (view: AccountView) => void;
    native.answer("account", { value: signedOut });
    native.answer("refresh_account", { value: signedOut });
    native.answer(held, () => new Promise<AccountView>((resolve) => (release = resolve)));
    const starting = startAccount();
    await waitFor(() => expect(callsOf(held)).toHaveLength(1));
    act(() => native.deliver("tovrenic-account", ada));
    release(signedOut);
    await starting;
    expect(accountState().view?.name).toBe("Ada Lovelace");
    expect(accountState().refreshing).toBe(false);
  });

  it("derives the tenant key and the library name from listed organizations only", () => {
    const on = { ...ada, organizationsEnabled: true, organizations: [acme] };
    expect(tenantKey(null)).toBe("legacy");
    expect(tenantKey({ ...on, organizationsEnabled: false, activeOrgId: "org_acme" })).toBe("legacy");
    expect(tenantKey({ ...on, activeOrgId: "org_acme" })).toBe("org:org_acme");
    expect(tenantKey({ ...on, activeOrgId: "org_gone" })).toBe("personal");
    expect(activeLibraryName({ ...on, activeOrgId: "org_gone" })).toBe("Personal");
    expect(activeLibraryName({ ...on, activeOrgId: "org_acme" })).toBe("Acme");
    expect(webAppPage("https://app.example//", "/settings/organization")).toBe("https://app.example/settings/organization");
  });

  it("gives the database client null when the token command fails", async () => {
    native.answer("cloud_token", { reject: "Only the Tovrenic window can use your sign-in" });
    expect(await fetchCloudToken(true)).toBeNull();
    native.answer("cloud_token", { value: "tok" });
    expect(await fetchCloudToken(false)).toBe("tok");
    expect(callsOf("cloud_token").map((call) => call.payload)).toEqual([{ force: true }, { force: false }]);
  });
});

describe("account section", () => {
  function show() {
    render(
      <>
        <AccountSection />
        <ServerSection />
        <Toaster />
      </>,
    );
  }

  it("signs in from a signed-out view and shows the person once the event arrives", async () => {
    native.answer("account", { value: signedOut });
    native.answer("refresh_account", { value: signedOut });
    show();
    await screen.findByText("Not signed in");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(callsOf("sign_in")).toHaveLength(1));
    act(() => native.deliver("tovrenic-account", ada));
    expect(await screen.findByText("Ada Lovelace")).toBeTruthy();
    expect(screen.getByText("ada@example.com")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(callsOf("sign_out")).toHaveLength(1));
  });

  it("shows Checking while the refresh runs and sign-in errors as notices", async () => {
    native.answer("account", { value: signedOut });
    let finish: (view: AccountView) => void = () => {};
    native.answer("refresh_account", () => new Promise((resolve) => (finish = resolve)));
    show();
    expect(await screen.findByText("Checking…")).toBeTruthy();
    act(() => finish(signedOut));
    await screen.findByText("Not signed in");
    act(() => native.deliver("tovrenic-sign-in-error", "Sign-in timed out. Choose Sign in to try again."));
    expect(await screen.findByText("Sign-in timed out. Choose Sign in to try again.")).toBeTruthy();
  });

  it.each<[unknown, string]>([
    ["Could not open the browser: xdg-open ended with status 3", "Could not open the browser: xdg-open ended with status 3"],
    ["", "Could not open the sign-in window"],
    [{ code: 1 }, "Could not open the sign-in window"],
  ])("shows why sign-in could not start (%j)", async (refusal, shown) => {
    native.answer("account", { value: signedOut });
    native.answer("refresh_account", { value: signedOut });
    native.answer("sign_in", { reject: refusal });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Sign in" }));
    expect(await screen.findByText(shown)).toBeTruthy();
  });

  it("saves the server addresses and shows the native refusal", async () => {
    native.answer("account", { value: ada });
    native.answer("get_settings", { value: { webUrl: "https://app.example", convexUrl: "https://db.example", organizations: false } });
    native.answer("save_settings", (payload) => {
      const { settings } = payload as { settings: { webUrl: string } };
      if (settings.webUrl.startsWith("http://")) throw "Use an https:// address (http:// only for localhost)";
      return { ...settings, webUrl: settings.webUrl.trim().replace(/\/+$/, "") };
    });
    show();
    const web = (await screen.findByLabelText("Tovrenic web address")) as HTMLInputElement;
    await waitFor(() => expect(web.value).toBe("https://app.example"));
    fireEvent.change(web, { target: { value: " https://other.example/ " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Settings saved")).toBeTruthy();
    // The field takes the saved address once the save has answered, which may be after the notice.
    await waitFor(() => expect(web.value).toBe("https://other.example"));
    expect(callsOf("save_settings")[0].payload).toEqual({
      settings: { webUrl: " https://other.example/ ", convexUrl: "https://db.example", organizations: false },
    });
    fireEvent.change(web, { target: { value: "http://other.example" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Use an https:// address (http:// only for localhost)")).toBeTruthy();
  });

  it("fills untouched server fields with addresses saved in another window, and keeps edited ones", async () => {
    native.answer("account", { value: ada });
    native.answer("get_settings", { value: { webUrl: "https://app.example", convexUrl: "https://db.example", organizations: false } });
    show();
    const web = (await screen.findByLabelText("Tovrenic web address")) as HTMLInputElement;
    const database = screen.getByLabelText("Convex deployment URL") as HTMLInputElement;
    await waitFor(() => expect(web.value).toBe("https://app.example"));
    act(() => native.deliver("tovrenic-settings", { webUrl: "https://second.example", convexUrl: "https://db2.example", organizations: false }));
    expect([web.value, database.value]).toEqual(["https://second.example", "https://db2.example"]);

    fireEvent.change(database, { target: { value: "https://typed-db.example" } });
    act(() => native.deliver("tovrenic-settings", { webUrl: "https://third.example", convexUrl: "https://db3.example", organizations: false }));
    expect([web.value, database.value]).toEqual(["https://second.example", "https://typed-db.example"]);
  });

  it("turns organizations on from the stored settings and keeps the edited fields", async () => {
    native.answer("account", { value: ada });
    native.answer("get_settings", { value: { webUrl: "https://app.example", convexUrl: "https://db.example", organizations: false } });
    native.answer("save_settings", (payload) => (payload as { settings: unknown }).settings);
    show();
    const web = (await screen.findByLabelText("Tovrenic web address")) as HTMLInputElement;
    await waitFor(() => expect(web.value).toBe("https://app.example"));
    fireEvent.change(web, { target: { value: "https://typed.example" } });
    fireEvent.click(screen.getByRole("switch"));
    expect(await screen.findByText("Organizations turned on")).toBeTruthy();
    expect(callsOf("save_settings")[0].payload).toEqual({
      settings: { webUrl: "https://app.example", convexUrl: "https://db.example", organizations: true },
    });
    expect(web.value).toBe("https://typed.example");
    expect((screen.getByRole("switch") as HTMLInputElement).checked).toBe(true);
  });
});
