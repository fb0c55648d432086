// The page's account layer and cloud database client over a fresh scripted bridge and fake cloud
// database, for the account tests: install before each test, remove after it.
import { cleanup } from "@testing-library/react";
import { resetAccountForTests } from "../lib/account/account";
import { resetBackendForTests } from "../lib/account/backendClient";
import { clearToasts } from "../shell/toast";
import { installFakeCloudDatabase, type FakeDatabases } from "./fakeCloudDatabase";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "./scriptedBridge";

// The server settings of a deployment with organizations turned on.
export const cloudSettings = { webUrl: "https://app.example", convexUrl: "https://db.example", organizations: true };

export function installCloudAccount(): { native: ScriptedBridge; databases: FakeDatabases } {
  const native = installScriptedBridge();
  const databases = installFakeCloudDatabase();
  resetAccountForTests();
  resetBackendForTests();
  return { native, databases };
}

export function removeCloudAccount(databases: FakeDatabases): void {
  cleanup();
  clearToasts();
  resetBackendForTests();
  databases.remove();
  removeBridge();
}
