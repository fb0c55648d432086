// What the page says and decides about the person's libraries: the personal account and their
// organizations, the switcher's entries, items uploaded to another library, and the sites whose
// accounts live in organizations only.
import { ask } from "../../shell/ask";
import { toast } from "../../shell/toast";
import { activeOrganization, switchTenant, type AccountView, type Organization } from "./account";

/** The part of the role after the last ":", first letter upper-cased, "_" as a blank; "Member" when empty. */
export function roleLabel(role: string | null | undefined): string {
  const tail = (role ?? "").split(":").pop()!.replace(/_/g, " ");
  if (tail.trim() === "") return "Member";
  return tail.charAt(0).toUpperCase() + tail.slice(1);
}

/** First letters of the first and last words of the name, upper-cased; "?" for an empty name. */
export function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  const first = words[0].charAt(0);
  const last = words.length > 1 ? words[words.length - 1].charAt(0) : "";
  return (first + last).toUpperCase();
}

/** The personal library's entry: the account's name, else its e-mail, else "Personal". */
export function personalLabel(view: AccountView | null): string {
  return view?.name || view?.email || "Personal";
}

/** The switcher shows only when signed in, organizations are on and at least one is listed. */
export function switcherShown(view: AccountView | null): boolean {
  return Boolean(view?.signedIn && view.organizationsEnabled && (view.organizations?.length ?? 0) > 0);
}

export interface UploadedItem {
  orgId: string | null;
  orgName?: string | null;
}

function listedOrganization(view: AccountView | null, orgId: string): Organization | undefined {
  return view?.organizations?.find((entry) => entry.id === orgId);
}

/** The library an item was uploaded to, as a phrase. */
export function itemLibraryLabel(view: AccountView | null, item: UploadedItem): string {
  if (!item.orgId) return "your Personal account";
  return listedOrganization(view, item.orgId)?.name ?? (item.orgName || "another organization");
}

/** Signed in, and the item's library is not the active one. */
export function libraryMismatch(view: AccountView | null, item: UploadedItem): boolean {
  if (!view?.signedIn) return false;
  return (item.orgId ?? null) !== (activeOrganization(view)?.id ?? null);
}

export function canSwitchToItem(view: AccountView | null, item: UploadedItem): boolean {
  if (!view?.signedIn || !view.organizationsEnabled) return false;
  return !item.orgId || listedOrganization(view, item.orgId) !== undefined;
}

/** The sentence about an item that lives in another library. */
export function mismatchText(view: AccountView | null, item: UploadedItem): string {
  const label = itemLibraryLabel(view, item);
  if (!view?.organizationsEnabled) return `This was uploaded to ${label}. Turn on Organizations in Settings → Server to switch to it.`;
  if (canSwitchToItem(view, item)) return `This was uploaded to ${label}. Switch to it?`;
  return `This was uploaded to ${label}, which this account no longer belongs to.`;
}

/**
 * Before work on an item uploaded to another library: true when the caller may go on, because the
 * item's library is the active one or the person switched to it; false after a refusal or Cancel.
 */
export async function confirmOrganizationSwitch(
  view: AccountView | null,
  item: { orgId?: string | null; orgName?: string | null } | null | undefined,
): Promise<boolean> {
  if (!item) return true;
  const uploaded = { orgId: item.orgId ?? null, orgName: item.orgName ?? null };
  if (!libraryMismatch(view, uploaded)) return true;
  const text = mismatchText(view, uploaded);
  if (!canSwitchToItem(view, uploaded)) {
    toast.error(text);
    return false;
  }
  if (!(await ask({ title: "Switch library", text, confirm: "Switch" }))) return false;
  return switchTenant(uploaded.orgId);
}

/** "email:" and the lower-cased address, or null without one. */
export function personKey(view: AccountView | null): string | null {
  return view?.email ? `email:${view.email.toLowerCase()}` : null;
}

export const personalChosenKey = (person: string) => `tovrenic.orgOnly.personalChosen:${person}`;
export const moveBannerDismissedKey = (person: string) => `tovrenic.orgOnly.moveBannerDismissed:${person}`;

export function personalChosen(person: string | null): boolean {
  if (!person) return false;
  try {
    return localStorage.getItem(personalChosenKey(person)) === "1";
  } catch {
    return false;
  }
}

/** On an org-only site, remembers that the person chose the personal library (or forgets it). */
export function rememberPersonalChoice(person: string | null, chosePersonal: boolean): void {
  if (!person) return;
  try {
    if (chosePersonal) localStorage.setItem(personalChosenKey(person), "1");
    else localStorage.removeItem(personalChosenKey(person));
  } catch {
    // Storage refused: the choice is simply not remembered.
  }
}

export interface OrgOnlyState {
  orgOnly: boolean;
  personalHasContent: boolean;
  defaultOrgId: string | null;
}

/** The personal entry shows unless an org-only site's person has organizations, an empty personal library, and another one active. */
export function personalEntryShown(view: AccountView | null, orgOnly: OrgOnlyState): boolean {
  if (!orgOnly.orgOnly) return true;
  if ((view?.organizations?.length ?? 0) === 0) return true;
  if (orgOnly.personalHasContent) return true;
  return activeOrganization(view) === null;
}

/** The organization an org-only site starts a person in: the site's default, else the first they own, else the first. */
export function defaultOrganization(view: AccountView | null, defaultOrgId: string | null): string | null {
  const organizations = view?.organizations ?? [];
  if (defaultOrgId) return defaultOrgId;
  return (organizations.find((entry) => entry.role === "owner") ?? organizations[0])?.id ?? null;
}

const featureReads = new Map<string, Promise<boolean>>();
const featuresKnown = new Map<string, boolean>();

/** What a finished read of the site's features said, if one finished. */
export function knownOrgOnly(webUrl: string): boolean | undefined {
  return featuresKnown.get(webUrl.replace(/\/+$/, ""));
}

/** Whether the site keeps accounts in organizations only; one read per site, a failed one is asked again. */
export function siteIsOrgOnly(webUrl: string): Promise<boolean> {
  const site = webUrl.replace(/\/+$/, "");
  let read = featureReads.get(site);
  if (!read) {
    read = fetch(`${site}/api/features`, { cache: "no-store", credentials: "omit" })
      .then(async (response) => {
        if (!response.ok) throw new Error(`status ${response.status}`);
        const features = (await response.json()) as { orgOnlyAccounts?: unknown };
        const orgOnly = features?.orgOnlyAccounts === true;
        featuresKnown.set(site, orgOnly);
        return orgOnly;
      })
      .catch((error: unknown) => {
        featureReads.delete(site);
        throw error;
      });
    featureReads.set(site, read);
  }
  return read;
}

export interface MineReply {
  personal?: { hasContent?: boolean } | null;
  defaultOrgId?: string | null;
}

/** For tests: forgets the feature reads, as a fresh page run. */
export function resetOrganizationsForTests(): void {
  featureReads.clear();
  featuresKnown.clear();
}
