export const defaultErrorText = "Something went wrong";

// Commands reject with their error text; other failures carry an Error.
export function errorText(error: unknown, fallback: string = defaultErrorText): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return fallback;
}
