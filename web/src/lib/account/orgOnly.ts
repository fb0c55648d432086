// The org-only site rules: read the site's features once signed in, learn from the database whether
// the personal library holds anything and which organization is the default, and at most once per
// page run move a person who never chose the personal library into that organization.
import { useEffect, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { accountState, accountStatus, activeOrganization, saveCloudSettings, switchTenant, useAccount, type CloudSettings } from "./account";
import { useBackend } from "./backendClient";
import type { CloudDatabase } from "../cloud/cloudDatabase";
import { defaultOrganization, knownOrgOnly, personalChosen, personKey, siteIsOrgOnly, type MineReply, type OrgOnlyState } from "./organizations";

const nothing: OrgOnlyState = { orgOnly: false, personalHasContent: false, defaultOrgId: null };
// The "organizations:mine" reply per client, shared by every screen that asks.
const mineOf = new WeakMap<CloudDatabase, Promise<MineReply | null>>();
const mineKnown = new WeakMap<CloudDatabase, MineReply | null>();

function readMine(client: CloudDatabase): Promise<MineReply | null> {
  let read = mineOf.get(client);
  if (!read) {
    read = client.query<MineReply>("organizations:mine", {}).then(
      (reply) => reply ?? null,
      () => null,
    );
    void read.then((reply) => mineKnown.set(client, reply));
    mineOf.set(client, read);
  }
  return read;
}

export function useOrgOnly(): OrgOnlyState & { mineKnown: boolean } {
  const account = useAccount();
  const signedIn = accountStatus(account) === "signedIn";
  const webUrl = account.settings?.webUrl ?? null;
  const backend = useBackend();
  const [orgOnly, setOrgOnly] = useState(() => (webUrl ? knownOrgOnly(webUrl) === true : false));
  const [mine, setMine] = useState<{ client: unknown; reply: MineReply | null } | null>(null);

  useEffect(() => {
    setOrgOnly(webUrl ? knownOrgOnly(webUrl) === true : false);
    if (!signedIn || !webUrl) return;
    let live = true;
    siteIsOrgOnly(webUrl).then(
      (value) => live && setOrgOnly(value),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [signedIn, webUrl]);

  const client = backend?.auth === "authenticated" ? backend.client : null;
  useEffect(() => {
    if (!orgOnly || !client) return;
    let live = true;
    readMine(client).then((reply) => live && setMine({ client, reply }));
    return () => {
      live = false;
    };
  }, [orgOnly, client]);

  const known = client !== null && (mine?.client === client || mineKnown.has(client));
  const reply = !known ? null : mine?.client === client ? mine.reply : (mineKnown.get(client!) ?? null);
  if (!orgOnly || !signedIn) return { ...nothing, mineKnown: false };
  return {
    orgOnly: true,
    personalHasContent: reply?.personal?.hasContent === true,
    defaultOrgId: reply?.defaultOrgId ?? null,
    mineKnown: known,
  };
}

let acted = false;
let acting = false;

/** The main window's one automatic step on an org-only site; answers whether it acted. */
export async function actOnOrgOnlySite(state: OrgOnlyState & { mineKnown: boolean }): Promise<boolean> {
  if (acted || acting || !state.orgOnly) return false;
  const account = accountState();
  const view = account.view;
  if (!view?.signedIn || !account.settings) return false;
  acting = true;
  try {
    if (!account.settings.organizations) {
      acted = true;
      const current = ((await desktopApi.getSettings()) as CloudSettings | null) ?? account.settings;
      await saveCloudSettings({ ...current, organizations: true }, "Organizations turned on");
      return true;
    }
    // An active organization the person is no longer listed in counts as the personal library.
    if (!state.mineKnown || activeOrganization(view)) return false;
    const target = defaultOrganization(view, state.defaultOrgId);
    if (!target || personalChosen(personKey(view))) return false;
    acted = true;
    await switchTenant(target);
    return true;
  } finally {
    acting = false;
  }
}

export function resetOrgOnlyForTests(): void {
  acted = false;
  acting = false;
}
