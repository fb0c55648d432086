// "Import" for the guides on Tovrenic: a .zip package or a sop.json chosen or dropped here becomes a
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
    <label
      className="sop-import"
      aria-disabled={!backend || busy}
      title={backend ? "Import a Tovrenic guide (.zip or sop.json)" : "Sign in to Tovrenic to import guides"}
      onDragOver={(event) => {
        if (backend && !busy && event.dataTransfer.types.includes("Files")) event.preventDefault();
      }}
      onDrop={(event) => {
        event.preventDefault();
        const file = event.dataTransfer.files?.[0];
        if (file && !busy) void importFile(file);
      }}
    >
      {progress ?? "Import"}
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
