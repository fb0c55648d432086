export function renderCommands(list: unknown): string;
export function readCommandList(): unknown;
