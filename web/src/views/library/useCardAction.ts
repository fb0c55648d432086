import { useState } from "react";
import { errorText } from "../../shell/errorText";

// One action of a library card at a time: busy while it runs, and its failure (in a whole sentence,
// `fallback` when the failure says nothing) shown until the next action starts. `run` answers
// whether the action succeeded.
export function useCardAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async (action: () => Promise<unknown>, fallback: string): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (failure) {
      setError(errorText(failure, fallback));
      return false;
    } finally {
      setBusy(false);
    }
  };

  return { busy, error, run };
}
