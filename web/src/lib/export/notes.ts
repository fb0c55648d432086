// The titles of the notices a publish shows, which the agent's notices in the main window tell apart.
export const publishedNote = "Published video is ready";
export const agentRenderNote = "Rendering for an AI agent";
