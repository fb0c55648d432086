// The frames every cloud guide screen passes before it shows anything: the Tovrenic sign-in of the
// page's database client, the site's guide feature, and a load error with a retry.
import { useEffect, useState, type ReactNode } from "react";
import { accountStatus, signIn, useAccount } from "../../lib/account/account";
import { useBackend } from "../../lib/account/backendClient";
import { loadErrorText } from "../../lib/cloudGuides/records";
import { fetchSiteFeatures, type SiteFeatures } from "../../lib/mcp/backend";

export type GateState = "signedOut" | "refused" | "connecting" | "checking" | "ready";

export function useCloudGate(): GateState {
  const account = useAccount();
  const backend = useBackend();
  const status = accountStatus(account);
  if (status === "checking") return "checking";
  if (status === "signedOut") return "signedOut";
  if (backend?.auth === "rejected") return "refused";
  if (!backend || backend.auth === "pending") return "connecting";
  return "ready";
}

function Frame({ title, text, children, busy }: { title: string; text: string; children?: ReactNode; busy?: boolean }) {
  return (
    <div className="cloud-gate" role="status" aria-busy={busy || undefined}>
      {busy && <span className="cloud-spinner" aria-hidden="true" />}
      <h3>{title}</h3>
      <p>{text}</p>
      {children}
    </div>
  );
}

function SignInButton({ busy }: { busy?: boolean }) {
  return (
    <button type="button" className="cloud-primary" disabled={busy} onClick={() => void signIn()}>
      Sign in
    </button>
  );
}

/** Shows its children only once the page's cloud client is signed in; `reason` ends "Sign in …". */
export function CloudSignInGate({ reason, children }: { reason: string; children: ReactNode }) {
  const state = useCloudGate();
  switch (state) {
    case "signedOut":
      return (
        <Frame title="Sign in to Tovrenic" text={`Sign in ${reason}. Everything on this computer keeps working without an account.`}>
          <SignInButton />
        </Frame>
      );
    case "refused":
      return (
        <Frame title="Sign in to Tovrenic again" text={`Your Tovrenic sign-in has ended. Sign in again ${reason}.`}>
          <SignInButton />
        </Frame>
      );
    case "connecting":
      return <Frame title="Connecting to Tovrenic…" text="Loading your workspace." busy />;
    case "checking":
      return (
        <Frame title="Checking your Tovrenic sign-in…" text="This takes a few seconds the first time." busy>
          <SignInButton busy />
        </Frame>
      );
    case "ready":
      return <>{children}</>;
  }
}

/** Shows its children unless the site turned guides off; a site that cannot say counts as on. */
export function CloudSiteGate({ children }: { children: ReactNode }) {
  const site = useAccount().settings?.webUrl ?? "";
  const [known, setKnown] = useState<{ site: string; features: SiteFeatures | null } | null>(null);
  useEffect(() => {
    let live = true;
    if (!site) return;
    void fetchSiteFeatures(site).then((features) => live && setKnown({ site, features }));
    return () => {
      live = false;
    };
  }, [site]);
  if (site && known?.site !== site) return <Frame title="Checking your Tovrenic site…" text="" busy />;
  if (known?.features?.sop === false)
    return (
      <Frame
        title="SOPs aren't turned on for your Tovrenic site"
        text="Whoever runs your Tovrenic site can turn them on (NEXT_PUBLIC_FEATURE_SOP). Guides you capture stay on this computer in the meantime."
      />
    );
  return <>{children}</>;
}

/** The error frame of a screen whose cloud read failed. */
export function CloudLoadError({ what, error, onRetry }: { what: string; error: unknown; onRetry(): void }) {
  return (
    <div className="cloud-gate cloud-load-error" role="alert">
      <h3>{`Couldn't load ${what}`}</h3>
      <p>{loadErrorText(error)}</p>
      <button type="button" onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}

/** The three gates, outermost first. */
export function CloudGates({ reason, children }: { reason: string; children: ReactNode }) {
  return (
    <CloudSignInGate reason={reason}>
      <CloudSiteGate>{children}</CloudSiteGate>
    </CloudSignInGate>
  );
}
