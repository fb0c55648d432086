// The page's one client for the cloud database: made for the deployment address and the tenant of
// the moment, authenticated with the backend token the native half gives, and made anew when the
// organization or the server changes. Screens see it only while it matches the current account.
import { useEffect, useState, useSyncExternalStore } from "react";
import { makeCloudDatabase, type CloudDatabase } from "../cloud/cloudDatabase";
import {
  accountState,
  accountStatus,
  fetchCloudToken,
  loadCloudSettings,
  startAccount,
  subscribeAccount,
  tenantKey,
  type AccountState,
} from "./account";

export type BackendAuth = "pending" | "authenticated" | "rejected";

export interface BackendRecord {
  url: string;
  tenant: string;
  client: CloudDatabase;
  auth: BackendAuth;
}

let record: BackendRecord | null = null;
const listeners = new Set<() => void>();
let following: (() => void) | null = null;

function notify(): void {
  for (const listener of listeners) listener();
}

function drop(): void {
  const old = record;
  record = null;
  if (old) void old.client.close().catch(() => {});
}

/**
 * Whether the backend token may go to `url`: https, or plain http only to this computer (localhost or
 * 127.0.0.1). A stored address may predate that rule; tokens never cross the network in the clear.
 */
export function clearTextAllowed(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === "https:") return true;
  return parsed.protocol === "http:" && (parsed.hostname === "localhost" || parsed.hostname === "127.0.0.1");
}

/** Makes, keeps or closes the client so that it fits the account and settings of `state`. */
export function followAccount(state: AccountState): void {
  const status = accountStatus(state);
  if (status === "signedOut") {
    if (record) {
      drop();
      notify();
    }
    return;
  }
  const url = state.settings?.convexUrl;
  if (status !== "signedIn" || !url || !clearTextAllowed(url)) return;
  const tenant = tenantKey(state.view);
  if (record && record.url === url && record.tenant === tenant) return;
  drop();
  let made: BackendRecord | null = null;
  const client = makeCloudDatabase({
    url,
    fetchToken: fetchCloudToken,
    onAuthChange(authenticated) {
      if (!made || record !== made) return;
      record = { ...made, auth: authenticated ? "authenticated" : "rejected" };
      made = record;
      notify();
    },
  });
  made = { url, tenant, client, auth: "pending" };
  record = made;
  notify();
}

/** Starts the account layer and the client at page start; the settings are read again whenever the status changes. */
export function startCloudAccount(): Promise<void> {
  if (!following) {
    let status = accountStatus(accountState());
    const unsubscribe = subscribeAccount(() => {
      const state = accountState();
      const next = accountStatus(state);
      if (next !== status) {
        status = next;
        void loadCloudSettings().catch(() => null);
      }
      followAccount(state);
    });
    following = unsubscribe;
    void loadCloudSettings().catch(() => null);
  }
  return startAccount();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The current record, whatever account it was made for. */
export function backendRecord(): BackendRecord | null {
  return record;
}

/** The client, only while it was made for the current deployment and tenant. */
export function currentBackend(state: AccountState = accountState()): BackendRecord | null {
  if (!record || accountStatus(state) !== "signedIn") return null;
  if (record.url !== state.settings?.convexUrl || record.tenant !== tenantKey(state.view)) return null;
  return record;
}

export function useBackend(): BackendRecord | null {
  const current = useSyncExternalStore(subscribe, () => record);
  const account = useSyncExternalStore(subscribeAccount, accountState);
  return current && currentBackend(account) === current ? current : null;
}

export interface LiveQuery<T> {
  /** Undefined until the first result of the current client arrives. */
  value: T | undefined;
  error: Error | null;
  /** While signed in, why no result can come for now, as a sentence to show; null while one may. */
  unavailable: string | null;
}

export const unreachableText = "Could not reach Tovrenic. Trying again…";
/** Said of a query the database took but has not answered in `queryAnswerLimitMs`; it still may. */
export const unansweredText = "Tovrenic has not answered yet. Check your connection, or try again later.";
export const queryAnswerLimitMs = 30_000;
export const refusedAddressText = "The database address must start with https:// (plain http only to this computer).";

/** A live query through the current client; it follows changes made anywhere without a reload. */
export function useLiveQuery<T>(name: string, args: Record<string, unknown> = {}): LiveQuery<T> {
  const backend = useBackend();
  const account = useSyncExternalStore(subscribeAccount, accountState);
  const client = backend?.client ?? null;
  const key = JSON.stringify(args);
  const [result, setResult] = useState<Omit<LiveQuery<T>, "unavailable"> & { client: CloudDatabase | null }>({
    value: undefined,
    error: null,
    client: null,
  });
  const [unreachable, setUnreachable] = useState<CloudDatabase | null>(null);
  // The client whose query has gone unanswered past the limit.
  const [silent, setSilent] = useState<CloudDatabase | null>(null);
  useEffect(() => {
    if (!client) return;
    setSilent(null);
    const limit = setTimeout(() => setSilent(client), queryAnswerLimitMs);
    const answered = () => {
      clearTimeout(limit);
      setSilent(null);
    };
    const stop = client.watch<T>(
      name,
      JSON.parse(key) as Record<string, unknown>,
      (value) => {
        answered();
        setResult({ value, error: null, client });
      },
      (error) => {
        answered();
        setResult({ value: undefined, error, client });
      },
    );
    return () => {
      clearTimeout(limit);
      stop();
    };
  }, [client, name, key]);
  useEffect(() => {
    if (!client?.onReachableChange) return;
    return client.onReachableChange((reachable) => setUnreachable(reachable ? null : client));
  }, [client]);
  if (!client) {
    const url = account.settings?.convexUrl;
    const refused = accountStatus(account) === "signedIn" && Boolean(url) && !clearTextAllowed(url!);
    return { value: undefined, error: null, unavailable: refused ? refusedAddressText : null };
  }
  const unavailable = unreachable === client ? unreachableText : silent === client ? unansweredText : null;
  // A result of a client made for another tenant is never shown.
  if (result.client !== client) return { value: undefined, error: null, unavailable };
  return { value: result.value, error: result.error, unavailable };
}

/** For tests: closes the client and stops following the account, as a fresh page run. */
export function resetBackendForTests(): void {
  following?.();
  following = null;
  drop();
  notify();
}
