// The page's side of the loopback agent endpoint: takes the native half's agent requests and sends
// back what `answer` makes of them. Kept apart from the tools, so that a page listens without
// loading them.
import { bridge } from "../../shell/bridge";
import { invokeCommand } from "../../shell/invoke";
import type { JsonValue } from "../../shell/commands";
import { normalizeLevels, type Levels } from "./permissions";

export const FAILED_TEXT = "Tovrenic could not complete the request";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export type AnswerMessage = (message: unknown, levels: Levels) => Promise<unknown>;

let pageAnnounced: Promise<void> | null = null;

/** Tells the native half once per page load that this page is new, before it listens. */
function announcePage(): Promise<void> {
  pageAnnounced ??= invokeCommand("local_mcp_host_starting").then(
    () => {},
    () => {},
  );
  return pageAnnounced;
}

/**
 * Answers every agent request until the returned function is called. The first listener of a
 * page load says `local_mcp_host_starting`, so that messages sent to the page before it are not
 * left waiting; `local_mcp_host_ready` tells the native half once the listener is in place.
 */
export function listenForAgentRequests(answer: AnswerMessage): () => void {
  let removed = false;
  let unlisten: (() => void) | null = null;
  const registering = announcePage().then(() =>
    bridge().listen("local-mcp-request", ({ payload }) => {
      void respond(answer, payload);
    }),
  );
  registering.then(
    (remove) => {
      if (removed) {
        remove();
        return;
      }
      unlisten = remove;
      invokeCommand("local_mcp_host_ready").catch(() => {});
    },
    () => {},
  );
  return () => {
    removed = true;
    unlisten?.();
    unlisten = null;
  };
}

async function respond(answer: AnswerMessage, payload: unknown): Promise<void> {
  const event = isObject(payload) ? payload : {};
  const requestId = event.requestId as number;
  let response: unknown;
  try {
    response = await answer(event.message, normalizeLevels(event.permissions));
  } catch (error) {
    const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
    response = { jsonrpc: "2.0", id: null, error: { code: -32603, message: text || FAILED_TEXT } };
  }
  try {
    await invokeCommand("local_mcp_respond", { requestId, response: (response ?? null) as JsonValue });
  } catch {
    // The bridge's own time limit answers the agent.
  }
}
