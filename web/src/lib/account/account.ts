// The page's one view of the cloud account: who is signed in, which library is active, the site
// settings, and the token source of the page's own database client.
import { useSyncExternalStore } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onTovrenicAccount, onTovrenicSettings, onTovrenicSignInError, onTovrenicSignInWaiting } from "../../shell/events";
import { toast } from "../../shell/toast";

export interface Organization {
  id: string;
  name: string;
  slug: string | null;
  role: string;
  imageUrl: string | null;
}

export interface AccountView {
  signedIn: boolean;
  name: string | null;
  email: string | null;
  imageUrl?: string | null;
  organizationsEnabled?: boolean;
  organizations?: Organization[];
  activeOrgId?: string | null;
}

export interface CloudSettings {
  webUrl: string;
  convexUrl: string;
  organizations: boolean;
}

export type AccountStatus = "checking" | "signedIn" | "signedOut";

/** A browser sign-in waiting for the browser to come back: the address to open, and why the browser did not start. */
export interface SignInWaiting {
  address: string;
  browserFailure: string | null;
}

export interface AccountState {
  view: AccountView | null;
  refreshing: boolean;
  settings: CloudSettings | null;
  signInWaiting?: SignInWaiting | null;
}

const signedOutView: AccountView = { signedIn: false, name: null, email: null };
const signInErrorToast = "tovrenic-sign-in-error";

export function accountStatus(state: AccountState): AccountStatus {
  if (state.view?.signedIn) return "signedIn";
  if (!state.view || state.refreshing) return "checking";
  return "signedOut";
}

/** The active organization, only when it is among the account's organizations. */
export function activeOrganization(view: AccountView | null): Organization | null {
  if (!view?.activeOrgId) return null;
  return view.organizations?.find((entry) => entry.id === view.activeOrgId) ?? null;
}

/** "legacy" signed out or with organizations off, "org:<id>" for an active organization, else "personal". */
export function tenantKey(view: AccountView | null): string {
  if (!view?.signedIn || !view.organizationsEnabled) return "legacy";
  const active = activeOrganization(view);
  return active ? `org:${active.id}` : "personal";
}

/** The active library's name: the active organization's, else "Personal". */
export function activeLibraryName(view: AccountView | null): string {
  return activeOrganization(view)?.name ?? "Personal";
}

/** The address of a page of the web app: the base without trailing "/" joined with the path. */
export function webAppPage(base: string, path: string): string {
  return `${base.replace(/\/+$/, "")}/${path.replace(/^\/+/, "")}`;
}

let state: AccountState = { view: null, refreshing: false, settings: null, signInWaiting: null };
const listeners = new Set<() => void>();
let started: Promise<void> | null = null;
// Counts the account events heard: a read that was on its way while one arrived answers an older
// account than the event, so it must not replace it (a sign-in would look like a sign-out).
let accountEvents = 0;

function update(next: Partial<AccountState>): void {
  state = { ...state, ...next };
  for (const listener of listeners) listener();
}

export function subscribeAccount(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function accountState(): AccountState {
  return state;
}

export function useAccount(): AccountState {
  return useSyncExternalStore(subscribeAccount, () => state);
}

/** Listens for account changes and sign-in errors, reads the account, and refreshes it once when it says signed out. */
export function startAccount(): Promise<void> {
  started ??= (async () => {
    await onTovrenicAccount((payload) => {
      accountEvents++;
      const view = payload as AccountView;
      update(view?.signedIn ? { view, signInWaiting: null } : { view });
    });
    // Settings saved in any window: this page's database client follows the new address.
    await onTovrenicSettings((payload) => {
      const settings = readCloudSettings(payload);
      if (settings) keepSettings(settings);
    });
    await onTovrenicSignInError((message) => {
      update({ signInWaiting: null });
      toast.error(errorText(message, "Could not sign in"), { id: signInErrorToast });
    });
    await onTovrenicSignInWaiting((payload) => {
      const waiting = readSignInWaiting(payload);
      if (!waiting) return;
      // A late word about a browser sign-in that has since ended or been replaced is dropped.
      if (waiting.browserFailure && state.signInWaiting?.address !== waiting.address) return;
      update({ signInWaiting: waiting });
    });
    let view: AccountView | null = null;
    let heard = accountEvents;
    try {
      view = (await desktopApi.account()) as AccountView | null;
    } catch {
      view = null;
    }
    if (view && accountEvents === heard) update({ view });
    if (state.view?.signedIn) return;
    update({ refreshing: true });
    heard = accountEvents;
    try {
      const refreshed = (await desktopApi.refreshAccount()) as AccountView | null;
      if (accountEvents === heard) update({ view: refreshed ?? signedOutView });
    } catch {
      update({ view: state.view ?? signedOutView });
    } finally {
      update({ refreshing: false });
    }
  })();
  return started;
}

/** Keeps `settings` unless the kept record already says the same. */
function keepSettings(settings: CloudSettings): void {
  const kept = state.settings;
  if (!kept || kept.webUrl !== settings.webUrl || kept.convexUrl !== settings.convexUrl || kept.organizations !== settings.organizations)
    update({ settings });
}

function readCloudSettings(payload: unknown): CloudSettings | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { webUrl, convexUrl, organizations } = payload as Record<string, unknown>;
  if (typeof webUrl !== "string" || typeof convexUrl !== "string" || typeof organizations !== "boolean") return null;
  return { webUrl, convexUrl, organizations };
}

/** Reads the site settings; the kept record stays when the addresses are the same. */
export async function loadCloudSettings(): Promise<CloudSettings | null> {
  const settings = (await desktopApi.getSettings()) as CloudSettings | null;
  if (settings) keepSettings(settings);
  return state.settings;
}

function readSignInWaiting(payload: unknown): SignInWaiting | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { address, browserFailure } = payload as Record<string, unknown>;
  if (typeof address !== "string") return null;
  return { address, browserFailure: typeof browserFailure === "string" ? browserFailure : null };
}

/** Stops the browser sign-in that is waiting. */
export async function cancelSignIn(): Promise<void> {
  update({ signInWaiting: null });
  try {
    await desktopApi.cancelSignIn();
  } catch (error) {
    toast.error(errorText(error, "Could not cancel signing in"));
  }
}

/** Asks the native half to sign in; its failure is shown in its own words. */
export async function signIn(): Promise<void> {
  try {
    await desktopApi.signIn();
  } catch (error) {
    toast.error(errorText(error, "Could not open the sign-in window") || "Could not open the sign-in window");
  }
}

export async function signOut(): Promise<void> {
  try {
    await desktopApi.signOut();
  } catch (error) {
    toast.error(errorText(error, "Could not sign out"));
  }
}

export async function switchTenant(orgId: string | null): Promise<boolean> {
  try {
    const view = (await desktopApi.setActiveTenant(orgId)) as AccountView;
    update({ view });
    toast.success(`Switched to ${activeLibraryName(view)}`);
    return true;
  } catch (error) {
    toast.error(errorText(error, "Could not switch"));
    return false;
  }
}

/** Saves the edited addresses (and switch); answers the saved settings, or null after showing the error. */
export async function saveCloudSettings(settings: CloudSettings, success = "Settings saved"): Promise<CloudSettings | null> {
  try {
    const saved = (await desktopApi.saveSettings({ ...settings })) as unknown as CloudSettings;
    update({ settings: saved });
    toast.success(success);
    return saved;
  } catch (error) {
    toast.error(errorText(error, "Could not save the settings"));
    return null;
  }
}

/** The database client's token source: a token from the native half, or null when there is none. */
export async function fetchCloudToken(forceRefresh: boolean): Promise<string | null> {
  try {
    const token = await desktopApi.cloudToken(forceRefresh);
    return typeof token === "string" ? token : null;
  } catch {
    return null;
  }
}

/** For tests: forgets everything, as a fresh page run. */
export function resetAccountForTests(): void {
  started = null;
  accountEvents = 0;
  state = { view: null, refreshing: false, settings: null };
  for (const listener of listeners) listener();
}
