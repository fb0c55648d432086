import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { cloudSettings, installCloudAccount, removeCloudAccount } from "../../testing/cloudAccount";
import type { FakeDatabases } from "../../testing/fakeCloudDatabase";
import type { ScriptedBridge } from "../../testing/scriptedBridge";
import { Toaster } from "../../shell/Toaster";
import { LibrarySection } from "../../views/settings/LibrarySection";
import { LibraryMenu } from "../../views/main/LibraryMenu";
import type { AccountView } from "./account";
import { startCloudAccount } from "./backendClient";
import { resetOrgOnlyForTests } from "./orgOnly";
import {
  defaultOrganization,
  initials,
  mismatchText,
  libraryMismatch,
  personalChosenKey,
  personalEntryShown,
  resetOrganizationsForTests,
  roleLabel,
} from "./organizations";

const acme = { id: "org_acme", name: "Acme Rockets", slug: null, role: "org:admin", imageUrl: null };
const navy = { id: "org_navy", name: "Navy", slug: null, role: "org:owner", imageUrl: "https://img.example/navy.png" };
const ada: AccountView = {
  signedIn: true,
  name: "Ada Lovelace",
  email: "Ada@Example.com",
  organizationsEnabled: true,
  organizations: [acme, navy],
  activeOrgId: null,
};

describe("library texts", () => {
  it.each([
    ["org:admin", "Admin"],
    ["org:billing_manager", "Billing manager"],
    ["owner", "Owner"],
    ["org:", "Member"],
    ["", "Member"],
  ])("labels the role %j as %j", (role, label) => expect(roleLabel(role)).toBe(label));

  it.each([
    ["Acme Rockets", "AR"],
    ["navy", "N"],
    ["  grace  brewster murray hopper ", "GH"],
    ["", "?"],
  ])("makes the initials of %j", (name, expected) => expect(initials(name)).toBe(expected));

  it.each<[string, AccountView, { orgId: string | null; orgName?: string | null }, string]>([
    ["a listed organization", ada, { orgId: "org_acme" }, "This was uploaded to Acme Rockets. Switch to it?"],
    ["the personal account", { ...ada, activeOrgId: "org_acme" }, { orgId: null }, "This was uploaded to your Personal account. Switch to it?"],
    [
      "an organization left since",
      ada,
      { orgId: "org_gone", orgName: "Old Co" },
      "This was uploaded to Old Co, which this account no longer belongs to.",
    ],
    ["an unnamed one left since", ada, { orgId: "org_gone" }, "This was uploaded to another organization, which this account no longer belongs to."],
    [
      "organizations turned off",
      { ...ada, organizationsEnabled: false },
      { orgId: "org_acme" },
      "This was uploaded to Acme Rockets. Turn on Organizations in Settings → Server to switch to it.",
    ],
  ])("tells of an item uploaded to %s", (_case, view, item, text) => expect(mismatchText(view, item)).toBe(text));

  it("counts a mismatch only when signed in, against listed organizations", () => {
    expect(libraryMismatch(ada, { orgId: "org_acme" })).toBe(true);
    expect(libraryMismatch(ada, { orgId: null })).toBe(false);
    expect(libraryMismatch({ ...ada, activeOrgId: "org_gone" }, { orgId: null })).toBe(false);
    expect(libraryMismatch({ ...ada, signedIn: false }, { orgId: "org_acme" })).toBe(false);
  });

  it("hides the personal entry on an org-only site only when it is empty and not active", () => {
    const orgOnly = { orgOnly: true, personalHasContent: false, defaultOrgId: null };
    expect(personalEntryShown({ ...ada, activeOrgId: "org_acme" }, orgOnly)).toBe(false);
    expect(personalEntryShown(ada, orgOnly)).toBe(true);
    expect(personalEntryShown({ ...ada, activeOrgId: "org_acme" }, { ...orgOnly, personalHasContent: true })).toBe(true);
    expect(personalEntryShown({ ...ada, activeOrgId: "org_acme", organizations: [] }, orgOnly)).toBe(true);
    expect(personalEntryShown({ ...ada, activeOrgId: "org_acme" }, { ...orgOnly, orgOnly: false })).toBe(true);
    // The role `owner` itself; "org:owner" and "Owner" only read as owners.
    const beta = { id: "org_beta", name: "Beta", slug: null, role: "owner", imageUrl: null };
    const capital = { id: "org_cap", name: "Cap", slug: null, role: "Owner", imageUrl: null };
    expect(defaultOrganization({ ...ada, organizations: [acme, navy, capital, beta] }, null)).toBe("org_beta");
    expect(defaultOrganization(ada, null)).toBe("org_acme");
    expect(defaultOrganization(ada, "org_acme")).toBe("org_acme");
    expect(defaultOrganization({ ...ada, organizations: [acme] }, null)).toBe("org_acme");
  });
});

describe("organization switcher", () => {
  let native: ScriptedBridge;
  let databases: FakeDatabases;
  const features = (body: unknown) =>
    vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response(JSON.stringify(body), { status: 200 }));

  beforeEach(() => {
    ({ native, databases } = installCloudAccount());
    resetOrgOnlyForTests();
    resetOrganizationsForTests();
    localStorage.clear();
    native.answer("get_settings", { value: cloudSettings });
  });

  afterEach(() => {
    removeCloudAccount(databases);
    vi.restoreAllMocks();
  });

  const callsOf = (name: string) => native.calls.filter((call) => call.name === name);

  async function show(view: AccountView, element = <LibrarySection />) {
    native.answer("account", { value: view });
    await startCloudAccount();
    render(
      <>
        {element}
        <Toaster />
      </>,
    );
  }

  it("lists the libraries, switches on a pick and says where uploads go", async () => {
    features({ auth: "better-auth" });
    native.answer("set_active_tenant", (payload) => ({ ...ada, activeOrgId: (payload as { orgId: string }).orgId }));
    await show(ada);
    const entries = await screen.findAllByRole("button", { name: /Ada Lovelace|Acme Rockets|Navy/ });
    expect(entries.map((entry) => entry.textContent)).toEqual(["ALAda LovelaceActive", "ARAcme RocketsAdmin", "NavyOwner"]);
    expect(screen.getByText(/Uploads, SOPs and the workspace pages use Personal\. Personal and organization libraries are separate\./)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Manage organization" })).toBeNull();

    fireEvent.click(entries[1]);
    expect(await screen.findByText("Switched to Acme Rockets")).toBeTruthy();
    expect(callsOf("set_active_tenant").map((call) => call.payload)).toEqual([{ orgId: "org_acme" }]);
    fireEvent.click(screen.getByRole("button", { name: "Manage organization" }));
    await waitFor(() =>
      expect(callsOf("framework:opener.open_url").map((call) => call.payload)).toEqual([{ url: "https://app.example/settings/organization" }]),
    );
  });

  it("shows the refusal of a switch, and the browser failure of Manage organization", async () => {
    features({});
    native.answer("set_active_tenant", { reject: "You are no longer a member of that organization" });
    native.answer("framework:opener.open_url", { reject: "no browser" });
    await show({ ...ada, activeOrgId: "org_navy" });
    fireEvent.click(await screen.findByRole("button", { name: /Acme Rockets/ }));
    expect(await screen.findByText("You are no longer a member of that organization")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Manage organization" }));
    expect(await screen.findByText("Could not open the browser")).toBeTruthy();
  });

  it("is not shown with organizations off or none listed", async () => {
    await show({ ...ada, organizationsEnabled: false });
    expect(screen.queryByRole("list", { name: "Libraries" })).toBeNull();
    expect(screen.getByText("Uploads, SOPs and the workspace pages use Personal.")).toBeTruthy();
  });

  it("on an org-only site moves a new person into the default organization once, and remembers a personal choice", async () => {
    features({ orgOnlyAccounts: true });
    native.answer("set_active_tenant", (payload) => ({ ...ada, activeOrgId: (payload as { orgId: string | null }).orgId }));
    native.answer("cloud_token", { value: "tok" });
    await show(ada, <LibraryMenu />);
    const client = databases.last();
    client.queries.set("organizations:mine", () => ({ personal: { hasContent: false }, defaultOrgId: "org_acme" }));
    await act(async () => {
      await client.authenticate();
    });
    await waitFor(() => expect(callsOf("set_active_tenant").map((call) => call.payload)).toEqual([{ orgId: "org_acme" }]));
    expect(await screen.findByText("Switched to Acme Rockets")).toBeTruthy();

    // The personal library is empty and not active: its entry is hidden.
    fireEvent.click(screen.getByRole("button", { name: "Acme Rockets" }));
    expect(screen.getByRole("button", { name: /Navy/ })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Ada Lovelace/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Navy/ }));
    await waitFor(() => expect(callsOf("set_active_tenant")).toHaveLength(2));
    expect(localStorage.getItem(personalChosenKey("email:ada@example.com"))).toBeNull();
  });

  it("on an org-only site moves a person whose active organization is no longer listed", async () => {
    features({ orgOnlyAccounts: true });
    native.answer("set_active_tenant", (payload) => ({ ...ada, activeOrgId: (payload as { orgId: string | null }).orgId }));
    native.answer("cloud_token", { value: "tok" });
    await show({ ...ada, activeOrgId: "org_gone" }, <LibraryMenu />);
    const client = databases.last();
    client.queries.set("organizations:mine", () => ({ personal: { hasContent: false }, defaultOrgId: "org_acme" }));
    await act(async () => {
      await client.authenticate();
    });
    await waitFor(() => expect(callsOf("set_active_tenant").map((call) => call.payload)).toEqual([{ orgId: "org_acme" }]));
  });

  it("on an org-only site remembers that the person picked the personal library", async () => {
    features({ orgOnlyAccounts: true });
    native.answer("set_active_tenant", (payload) => ({ ...ada, activeOrgId: (payload as { orgId: string | null }).orgId }));
    await show({ ...ada, activeOrgId: "org_acme" });
    await act(async () => {
      await Promise.resolve();
    });
    const client = databases.last();
    client.queries.set("organizations:mine", () => ({ personal: { hasContent: true }, defaultOrgId: "org_acme" }));
    native.answer("cloud_token", { value: "tok" });
    await act(async () => {
      await client.authenticate();
    });
    fireEvent.click(await screen.findByRole("button", { name: /Ada Lovelace/ }));
    await waitFor(() => expect(callsOf("set_active_tenant").map((call) => call.payload)).toEqual([{ orgId: null }]));
    expect(localStorage.getItem(personalChosenKey("email:ada@example.com"))).toBe("1");
  });

  it("on an org-only site with organizations off turns them on", async () => {
    features({ orgOnlyAccounts: true });
    native.answer("get_settings", { value: { ...cloudSettings, organizations: false } });
    native.answer("save_settings", (payload) => (payload as { settings: unknown }).settings);
    await show({ ...ada, organizationsEnabled: false }, <LibraryMenu />);
    await waitFor(() => expect(callsOf("save_settings").map((call) => call.payload)).toEqual([{ settings: { ...cloudSettings, organizations: true } }]));
    expect(await screen.findByText("Organizations turned on")).toBeTruthy();
  });

  it("leaves a person who chose the personal library there", async () => {
    features({ orgOnlyAccounts: true });
    localStorage.setItem(personalChosenKey("email:ada@example.com"), "1");
    native.answer("cloud_token", { value: "tok" });
    await show(ada, <LibraryMenu />);
    const client = databases.last();
    let answered = false;
    client.queries.set("organizations:mine", () => {
      answered = true;
      return { personal: { hasContent: true }, defaultOrgId: "org_acme" };
    });
    await act(async () => {
      await client.authenticate();
    });
    await waitFor(() => expect(answered).toBe(true));
    expect(callsOf("set_active_tenant")).toHaveLength(0);
  });
});
