// A stand-in for the page's cloud database client: records the clients the page makes, lets a test
// run their sign-in through the real token source, and pushes live query results to watchers.
import { setCloudDatabaseFactoryForTests, type CloudDatabase, type CloudDatabaseOptions } from "../lib/cloud/cloudDatabase";

export interface FakeClient extends CloudDatabase {
  options: CloudDatabaseOptions;
  closed: boolean;
  watchers: Map<string, Set<(value: unknown) => void>>;
  queries: Map<string, (args: Record<string, unknown>) => unknown>;
  /** Asks the token source as the real client does and reports the outcome; answers the token. */
  authenticate(forceRefresh?: boolean): Promise<string | null>;
  push(name: string, value: unknown): void;
  /** Tells the watchers of reachability, as the real client does when its connection fails or opens. */
  setReachable(reachable: boolean): void;
}

export interface FakeDatabases {
  made: FakeClient[];
  last(): FakeClient;
  remove(): void;
}

export function installFakeCloudDatabase(): FakeDatabases {
  const made: FakeClient[] = [];
  setCloudDatabaseFactoryForTests((options) => {
    const reachability = new Set<(reachable: boolean) => void>();
    const client: FakeClient = {
      options,
      closed: false,
      watchers: new Map(),
      queries: new Map(),
      async authenticate(forceRefresh = false) {
        const token = await options.fetchToken(forceRefresh);
        options.onAuthChange(token !== null);
        return token;
      },
      setReachable(reachable) {
        for (const listener of reachability) listener(reachable);
      },
      onReachableChange(listener: (reachable: boolean) => void) {
        reachability.add(listener);
        return () => reachability.delete(listener);
      },
      push(name, value) {
        for (const watcher of client.watchers.get(name) ?? []) watcher(value);
      },
      watch<T>(name: string, _args: Record<string, unknown>, onValue: (value: T) => void) {
        const set = client.watchers.get(name) ?? new Set();
        const watcher = (value: unknown) => onValue(value as T);
        set.add(watcher);
        client.watchers.set(name, set);
        return () => set.delete(watcher);
      },
      async query<T>(name: string, args: Record<string, unknown>) {
        const answer = client.queries.get(name);
        if (!answer) throw new Error(`no answer for ${name}`);
        return answer(args) as T;
      },
      mutation: async () => {
        throw new Error("the fake database takes no mutations");
      },
      action: async () => {
        throw new Error("the fake database takes no actions");
      },
      async close() {
        client.closed = true;
      },
    };
    made.push(client);
    return client;
  });
  return {
    made,
    last: () => made[made.length - 1],
    remove: () => setCloudDatabaseFactoryForTests(),
  };
}
