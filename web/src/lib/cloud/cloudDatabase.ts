// The page's connection to the cloud database: a thin interface over the database's own client,
// so that screens use live queries and page tests can put a fake in its place.
import { ConvexClient, type ConnectionState } from "convex/browser";
import { makeFunctionReference } from "convex/server";

type Args = Record<string, unknown>;

export interface CloudDatabase {
  /** Calls `onValue` with the query's result now and whenever it changes; answers the unsubscribe. */
  watch<T>(name: string, args: Args, onValue: (value: T) => void, onError?: (error: Error) => void): () => void;
  query<T>(name: string, args: Args): Promise<T>;
  mutation<T>(name: string, args: Args): Promise<T>;
  action<T>(name: string, args: Args): Promise<T>;
  close(): Promise<void>;
  /**
   * Calls `listener` with whether the database can be reached now, and again whenever that changes:
   * false once a connection attempt failed and none is open (the client keeps trying). A client
   * without it counts as reachable. Answers the unsubscribe.
   */
  onReachableChange?(listener: (reachable: boolean) => void): () => void;
}

export interface CloudDatabaseOptions {
  /** The deployment address. */
  url: string;
  /** A backend token, or null when there is none; `forceRefresh` after the database refused one. */
  fetchToken(forceRefresh: boolean): Promise<string | null>;
  /** The database accepted the token (true) or refused it (false). */
  onAuthChange(authenticated: boolean): void;
}

export type CloudDatabaseFactory = (options: CloudDatabaseOptions) => CloudDatabase;

/** The real client, over the database's WebSocket sync. */
export function convexDatabase({ url, fetchToken, onAuthChange }: CloudDatabaseOptions): CloudDatabase {
  const client = new ConvexClient(url, { unsavedChangesWarning: false });
  client.setAuth(({ forceRefreshToken }) => fetchToken(forceRefreshToken), onAuthChange);
  return {
    watch<T>(name: string, args: Args, onValue: (value: T) => void, onError?: (error: Error) => void) {
      const unsubscribe = client.onUpdate(makeFunctionReference<"query">(name), args, (value) => onValue(value as T), onError);
      return () => unsubscribe();
    },
    query: <T>(name: string, args: Args) => client.query(makeFunctionReference<"query">(name), args) as Promise<T>,
    mutation: <T>(name: string, args: Args) => client.mutation(makeFunctionReference<"mutation">(name), args) as Promise<T>,
    action: <T>(name: string, args: Args) => client.action(makeFunctionReference<"action">(name), args) as Promise<T>,
    close: () => client.close(),
    onReachableChange(listener: (reachable: boolean) => void) {
      let last: boolean | null = null;
      const report = (state: ConnectionState) => {
        const reachable = state.isWebSocketConnected || state.connectionRetries === 0;
        if (reachable === last) return;
        last = reachable;
        listener(reachable);
      };
      report(client.connectionState());
      return client.subscribeToConnectionState(report);
    },
  };
}

let factory: CloudDatabaseFactory = convexDatabase;

export function makeCloudDatabase(options: CloudDatabaseOptions): CloudDatabase {
  return factory(options);
}

/** For tests: the client the page makes from now on; no argument puts the real one back. */
export function setCloudDatabaseFactoryForTests(next?: CloudDatabaseFactory): void {
  factory = next ?? convexDatabase;
}
