import { bridge } from "./bridge";
import {
  commandHeaderSpecs,
  type BytesCommand,
  type CommandArgs,
  type CommandHeaders,
  type CommandReply,
  type KeyedCommand,
} from "./commands";

export type Body = Blob | ArrayBuffer | ArrayBufferView;

export async function invokeCommand<N extends KeyedCommand>(
  name: N,
  ...args: CommandArgs[N] extends Record<string, never> ? [] : [CommandArgs[N]]
): Promise<CommandReply<N>> {
  return (await bridge().invoke(name, args[0] ?? {})) as CommandReply<N>;
}

export async function invokeBytes<N extends BytesCommand>(
  name: N,
  body: Body,
  headers: CommandHeaders[N],
): Promise<CommandReply<N>> {
  const bytes = await bodyBytes(body);
  const sent = headerTexts(name, headers as Record<string, string | number | undefined>);
  return (await bridge().invoke(name, bytes, { headers: sent })) as CommandReply<N>;
}

export function headerTexts(
  name: BytesCommand,
  values: Record<string, string | number | null | undefined>,
): Record<string, string> {
  const texts: Record<string, string> = {};
  for (const spec of commandHeaderSpecs[name]) {
    const value = values[spec.name];
    if (value === undefined || value === null) continue;
    const text = typeof value === "number" ? String(value) : value;
    texts[spec.name] = spec.encoded ? encodeURIComponent(text) : text;
  }
  return texts;
}

// Exactly the bytes the caller means: a typed array sends its own range, not its whole buffer.
async function bodyBytes(body: Body): Promise<ArrayBuffer> {
  if (body instanceof ArrayBuffer) return body;
  if (ArrayBuffer.isView(body)) {
    const range = new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
    return range.slice().buffer;
  }
  return await body.arrayBuffer();
}
