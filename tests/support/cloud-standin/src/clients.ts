// The cloud database's own clients, for tests that talk to the stand-in the way the page does.
// Node 20 has no WebSocket of its own: pass `WebSocket` as the client's `webSocketConstructor`.
export { ConvexClient, ConvexHttpClient } from "convex/browser";
export { ConvexError } from "convex/values";
export { WebSocket } from "ws";
