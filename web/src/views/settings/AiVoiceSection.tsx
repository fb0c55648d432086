import { useState } from "react";
import { siteHasVoiceover, webUrl } from "../../lib/mcp/backend";

type Check = { state: "idle" | "checking" } | { state: "done"; text: string };

// AI voice-overs are made on the signed-in Tovrenic account, with the site's key or the library's
// own, which is set on the web site; this computer keeps no voice key. The site is asked whether
// it has them only when the user checks.
export function AiVoiceSection() {
  const [check, setCheck] = useState<Check>({ state: "idle" });

  const run = async () => {
    setCheck({ state: "checking" });
    const site = await webUrl().catch(() => null);
    if (!site) return setCheck({ state: "done", text: "No Tovrenic site is set: choose one under Server." });
    const on = await siteHasVoiceover().catch(() => false);
    setCheck({
      state: "done",
      text: on
        ? `AI voice-over is on for ${site}. Agents and the editor can make voice-overs on your account.`
        : `AI voice-over is not on for ${site}, or the site could not be reached. It needs an xAI or ElevenLabs key: the site's, or your library's own, which its admin sets in the library's settings on the web site.`,
    });
  };

  return (
    <>
      <h2>AI voice</h2>
      <p className="settings-note">
        AI voice-overs turn a script or a transcript into speech, one clip per sentence, saved to your Tovrenic account's
        media. They are made on Tovrenic, not on this computer, and need you to be signed in. The voices are synthetic.
      </p>
      <div className="settings-row">
        <button type="button" disabled={check.state === "checking"} onClick={() => void run()}>
          {check.state === "checking" ? "Checking…" : "Check whether your site has it"}
        </button>
      </div>
      {check.state === "done" && (
        <p className="settings-note" role="status">
          {check.text}
        </p>
      )}
    </>
  );
}
