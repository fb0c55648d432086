// "Import guide" for the guides on Tovrenic: a .zip package or a sop.json chosen here becomes a
// cloud guide (or replaces the draft of the one it was exported from), with its images uploaded.
import { useState } from "react";
import { useBackend } from "../../lib/account/backendClient";
import { importGuideFileToCloud, replaceQuestion } from "../../lib/guides/cloudImport";
import { errorText } from "../../shell/errorText";
import { dismissToast, toast } from "../../shell/toast";
import { ask } from "../../shell/ask";

interface Props {
  onImported(sopId: string): void;
}

export function ImportToCloudButton({ onImported }: Props) {
  const backend = useBackend();
  const [progress, setProgress] = useState<string | null>(null);

  async function importFile(file: File) {
    if (!backend) return;
    const toastId = `guide-cloud-import-${Date.now()}`;
    const show = (text: string) => {
      setProgress(text);
      toast.loading(text, { id: toastId });
    };
    try {
      const result = await importGuideFileToCloud(file, backend.client, {
        confirmReplace: (title) => ask({ title: "Replace guide", text: replaceQuestion(title), confirm: "Replace" }),
        progress: show,
      });
      if (!result) {
        dismissToast(toastId);
        return;
      }
      toast.success(result.message, { id: toastId });
      onImported(result.sopId);
    } catch (failure) {
      toast.error(errorText(failure, "The import failed.") || "The import failed.", { id: toastId });
    } finally {
      setProgress(null);
    }
  }

  const busy = progress !== null;
  return (
    <label className="sop-import" aria-disabled={!backend || busy} title={backend ? "Import a guide exported from Tovrenic" : "Sign in to Tovrenic to import guides"}>
      {progress ?? "Import guide"}
      <input
        type="file"
        aria-label="Import guide to Tovrenic"
        accept=".zip,.json,application/zip,application/json"
        hidden
        disabled={!backend || busy}
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = "";
          if (file) void importFile(file);
        }}
      />
    </label>
  );
}
