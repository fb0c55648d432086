import { useCallback, useEffect, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onTovrenicUpdate } from "../../shell/events";
import { toast } from "../../shell/toast";
import { INITIAL_UPDATE_STATUS, isUpdateStatus, type UpdateStatus } from "./updateStatus";

export interface UpdateState {
  status: UpdateStatus;
  /** Runs a check; resolves to the returned status, rejects with the failure's message. */
  check(): Promise<UpdateStatus>;
  /** Asks to restart into the downloaded update; a refusal is shown as an error toast. */
  restart(): Promise<void>;
}

// A view's own copy of the update status: it follows "tovrenic-update" (subscribed before the first
// ask) and asks update_status once; an answer after the view is gone is dropped.
export function useUpdateStatus(): UpdateState {
  const [status, setStatus] = useState<UpdateStatus>(INITIAL_UPDATE_STATUS);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    const take = (value: unknown) => {
      if (live && isUpdateStatus(value)) setStatus(value);
    };
    const ask = () => desktopApi.updateStatus().then(take, () => {});
    (async () => {
      try {
        const stop = await onTovrenicUpdate(take);
        if (live) unlisten = stop;
        else stop();
      } catch {
        // Without the event the view still shows the status it asks for.
      }
      if (live) await ask();
    })();
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const check = useCallback(async () => {
    let returned: unknown;
    try {
      returned = await desktopApi.checkForUpdate();
    } catch (failure) {
      throw new Error(errorText(failure));
    }
    if (!isUpdateStatus(returned)) throw new Error("The update check gave no status.");
    setStatus(returned);
    return returned;
  }, []);

  const restart = useCallback(async () => {
    try {
      const returned = await desktopApi.restartToUpdate();
      if (isUpdateStatus(returned)) setStatus(returned);
    } catch (failure) {
      toast.error(errorText(failure));
    }
  }, []);

  return { status, check, restart };
}
