// The notices of work an agent started in this window (a render, for one), shown as toasts: the
// work goes on in the background, so the person at the computer learns why the window came up.
import { agentRenderNote, publishedNote } from "../export/notes";
import { toast } from "../../shell/toast";

export const agentNoticeEvent = "tovrenic-agent-notice";
export const renderFailedNote = "The video could not be rendered";

export interface AgentNotice {
  title: string;
  description: string;
}

export function announceAgentNotice(title: string, description: string): void {
  window.dispatchEvent(new CustomEvent<AgentNotice>(agentNoticeEvent, { detail: { title, description } }));
}

// One toast follows a render from its start to its outcome.
const renderToast = "agent-render";

function show({ title, description }: AgentNotice): void {
  const text = description ? `${title}. ${description}` : title;
  if (title === agentRenderNote) toast.loading(text, { id: renderToast });
  else if (title === publishedNote) toast.success(text, { id: renderToast });
  else if (title === renderFailedNote) toast.error(text, { id: renderToast });
  else toast.success(text);
}

/** Shows agent notices until the returned function is called. */
export function showAgentNotices(): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (typeof detail !== "object" || detail === null) return;
    const { title, description } = detail as Partial<AgentNotice>;
    if (typeof title === "string" && title !== "") show({ title, description: typeof description === "string" ? description : "" });
  };
  window.addEventListener(agentNoticeEvent, listener);
  return () => window.removeEventListener(agentNoticeEvent, listener);
}
