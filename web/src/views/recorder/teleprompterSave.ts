// After a recording the teleprompter saves its script into the project; the bar waits for it briefly.
import { emitEventTo, onTeleprompterSaved } from "../../shell/events";

export const teleprompterSaveWaitMs = 2000;

export async function waitForTeleprompterSave(projectId: string): Promise<void> {
  let done: () => void = () => {};
  const saved = new Promise<void>((resolve) => (done = resolve));
  const unlisten = await onTeleprompterSaved<string>((id) => {
    if (id === projectId) done();
  }).catch(() => null);
  const timer = setTimeout(done, teleprompterSaveWaitMs);
  await emitEventTo("teleprompter", "teleprompter-save", { projectId }).catch(() => {});
  await saved;
  clearTimeout(timer);
  unlisten?.();
}
