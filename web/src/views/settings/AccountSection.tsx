import { useEffect } from "react";
import { accountStatus, signIn, signOut, useAccount } from "../../lib/account/account";
import { startCloudAccount } from "../../lib/account/backendClient";

export function AccountSection() {
  const account = useAccount();
  const status = accountStatus(account);
  useEffect(() => {
    void startCloudAccount();
  }, []);

  return (
    <>
      <h2>Tovrenic account</h2>
      <div className="settings-block">
        {status === "signedIn" ? (
          <div className="settings-row">
            <div>
              <div className="settings-account-name">{account.view?.name || "Signed in"}</div>
              {account.view?.email && <div className="settings-account-email">{account.view.email}</div>}
            </div>
            <button type="button" className="settings-button" onClick={() => void signOut()}>
              Sign out
            </button>
          </div>
        ) : (
          <div className="settings-row">
            <div>{status === "checking" ? "Checking…" : "Not signed in"}</div>
            <button type="button" className="settings-button" onClick={() => void signIn()}>
              Sign in
            </button>
          </div>
        )}
      </div>
    </>
  );
}
