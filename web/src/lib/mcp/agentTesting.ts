// For tests: one tools/call through the whole page path, its answer as the agent would read it.
import { answerAgentMessage } from "./agent";
import { AREAS, type Level, type Levels } from "./permissions";

export const levelsAt = (level: Level): Levels => Object.fromEntries(AREAS.map((area) => [area, level])) as Levels;

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- a tool result is whatever JSON it answered
export type CallOutcome = any;

export async function callTool(name: string, args: object, levels: Levels = levelsAt("edit")): Promise<CallOutcome> {
  const reply = (await answerAgentMessage({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name, arguments: args } }, levels)) as {
    result?: { content: { text: string }[]; isError?: boolean };
    error?: { message: string };
  };
  if (reply.error) return { refused: reply.error.message };
  const text = reply.result!.content[0]!.text;
  return reply.result!.isError ? { error: text } : JSON.parse(text);
}
