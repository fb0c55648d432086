// Shown while a browser sign-in waits for the browser to come back: the address to open by hand
// (when the browser did not start, or opened behind this window) and a way to stop waiting.
import { cancelSignIn, useAccount } from "../../lib/account/account";
import { desktopApi } from "../../shell/desktopApi";
import { toast } from "../../shell/toast";

export function SignInWaiting() {
  const waiting = useAccount().signInWaiting;
  if (!waiting) return null;
  const copy = async () => {
    try {
      await desktopApi.copyText(waiting.address);
      toast.success("Sign-in address copied");
    } catch {
      toast.error("Could not copy to the clipboard");
    }
  };
  return (
    <section className="sign-in-waiting" role="status" aria-label="Signing in">
      <h2>Finish signing in in your browser</h2>
      {waiting.browserFailure ? (
        <p className="sign-in-waiting-failure" role="alert">
          {waiting.browserFailure} Open this address in a browser to go on:
        </p>
      ) : (
        <p>If no browser window opened, open this address in a browser:</p>
      )}
      <div className="sign-in-waiting-address">
        <input type="text" readOnly value={waiting.address} aria-label="Sign-in address" onFocus={(event) => event.currentTarget.select()} />
        <button type="button" onClick={() => void copy()}>
          Copy
        </button>
      </div>
      <button type="button" className="sign-in-waiting-cancel" onClick={() => void cancelSignIn()}>
        Cancel
      </button>
    </section>
  );
}
