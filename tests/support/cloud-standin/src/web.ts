// The web app: the feature probe, the desktop sign-in page and authentication API, and the share
// pages as plain HTML.
import { createHash } from "node:crypto";
import type { ServerResponse } from "node:http";
import { passwordMatches } from "./model.js";
import type { Standin } from "./standin.js";
import { handleWindow } from "./window.js";
import { base64url, bearer, escapeHtml, isObject, parseJson, randomWord, sendJson, sendText } from "./util.js";

export interface WebRequest {
  method: string;
  url: URL;
  headers: Record<string, string>;
  body: string;
}

function challengeOf(verifier: string): string {
  return base64url(createHash("sha256").update(verifier).digest());
}

function base64urlJson(value: unknown): string {
  return Buffer.from(JSON.stringify(value)).toString("base64url");
}

// A backend token for the session's active organization (or the personal account).
export function issueBackendToken(standin: Standin): string {
  const state = standin.state;
  const tenant = state.activeOrganization || "personal";
  const number = ++state.issuedTokens;
  let token = `backend-${number}-${tenant}`;
  if (state.tokenFormat === "jwt") {
    const now = Math.floor(Date.now() / 1000);
    const payload = { sub: state.user.id, org: state.activeOrganization || null, iat: now, exp: now + 3600, jti: `${number}` };
    // Shaped like a JWT where the database's client looks (the claims in the second part), and
    // still named like the opaque tokens in the first.
    token = `${token}.${base64urlJson(payload)}.${randomWord(16)}`;
  }
  state.tokens.set(token, { userId: state.user.id, orgId: state.activeOrganization || null });
  return token;
}

function page(response: ServerResponse, status: number, title: string, body: string): void {
  sendText(
    response,
    status,
    `<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>` +
      `<body><main>${body}</main></body></html>\n`,
    "text/html; charset=utf-8",
  );
}

export async function handleWeb(standin: Standin, request: WebRequest, response: ServerResponse): Promise<void> {
  const state = standin.state;
  const { method, url, headers } = request;
  const path = url.pathname;
  const body = parseJson(request.body);
  const route = `${method} ${path}`;

  if (route === "GET /api/features") {
    // Pages of other origins (the program's own window among them) read the flags too.
    response.setHeader("Access-Control-Allow-Origin", "*");
    return sendJson(response, 200, { ...state.features, auth: state.authMode === "session" ? "better-auth" : "clerk" });
  }

  if (route === "GET /desktop/sign-in") {
    const port = url.searchParams.get("port") ?? "";
    if (!/^\d{1,5}$/.test(port)) return page(response, 400, "Sign in", "<p>The sign-in address names no loopback port.</p>");
    const code = `code${randomWord(24)}`;
    state.codes.set(code, url.searchParams.get("code_challenge") ?? "");
    const target = new URL(`http://127.0.0.1:${port}/callback`);
    target.searchParams.set("code", code);
    target.searchParams.set("state", url.searchParams.get("state") ?? "");
    response.writeHead(302, { Location: target.toString(), "Content-Length": 0 });
    response.end();
    return;
  }

  if (route === "POST /api/auth/desktop/exchange") {
    const code = isObject(body) && typeof body.code === "string" ? body.code : "";
    const verifier = isObject(body) && typeof body.codeVerifier === "string" ? body.codeVerifier : "";
    const challenge = state.codes.get(code);
    if (challenge === undefined || challengeOf(verifier) !== challenge)
      return sendJson(response, 400, { message: "That sign-in code is not valid." });
    state.codes.delete(code);
    const session = state.issueSession();
    return sendJson(response, 200, { token: session, user: { id: state.user.id, email: state.user.email } });
  }

  if (route === "GET /api/auth/get-session") {
    if (!state.sessions.has(bearer(headers))) return sendJson(response, 200, null);
    const user = state.user;
    return sendJson(response, 200, {
      session: { activeOrganizationId: state.activeOrganization || null },
      user: { id: user.id, name: user.name, email: user.email, image: user.image, emailVerified: true },
    });
  }

  if (route === "GET /api/auth/convex/token") {
    if (!state.sessions.has(bearer(headers))) {
      response.writeHead(401, { "Content-Length": 0 });
      response.end();
      return;
    }
    return sendJson(response, 200, { token: issueBackendToken(standin) });
  }

  if (route === "POST /api/auth/organization/set-active") {
    if (!state.sessions.has(bearer(headers))) return sendJson(response, 401, { message: "Not signed in." });
    const org = isObject(body) && typeof body.organizationId === "string" ? body.organizationId : "";
    if (org && !state.isMember(org)) return sendJson(response, 403, { message: "Not a member." });
    state.activeOrganization = org;
    return sendJson(response, 200, {});
  }

  if (route === "POST /api/auth/sign-out") {
    state.sessions.delete(bearer(headers));
    return sendJson(response, 200, {});
  }

  if (handleWindow(standin, request, response)) return;

  if (method === "GET" || method === "POST") {
    const share = /^\/(v|s|sops|p|videos)\/([A-Za-z0-9_-]+)$/.exec(path);
    if (share) return sharePage(standin, share[1], share[2], request, response);
    if (path === "/") return page(response, 200, "Tovrenic stand-in", "<h1>Tovrenic stand-in</h1><p>A local stand-in for the cloud.</p>");
  }
  page(response, 404, "Not found", "<h1>Not found</h1>");
}

function sharePage(standin: Standin, kind: string, key: string, request: WebRequest, response: ServerResponse): void {
  const { state, storage, addresses } = standin;
  const media = (storageId: unknown) =>
    typeof storageId === "string" && state.files.has(storageId) ? storage.mediaUrl(addresses.convex, storageId) : "";
  if (kind === "v" || kind === "videos") {
    const video = state.tables.rows("videos").find((row) => (kind === "v" ? row.shareToken === key : row._id === key));
    if (!video || (kind === "v" && video.visibility !== "public"))
      return page(response, 404, "Video not found", "<h1>This video is private or no longer exists.</h1>");
    if (video.hasPassword === true) {
      const given = new URLSearchParams(request.body).get("password") ?? "";
      if (request.method !== "POST" || !passwordMatches(state, video._id, given))
        return page(
          response,
          401,
          String(video.title),
          `<h1>${escapeHtml(String(video.title))}</h1><form method="post"><label>Password <input type="password" name="password"></label><button>Watch</button></form>`,
        );
    }
    const analytics = isObject(video.analytics) ? video.analytics : {};
    state.tables.patch("videos", video._id, { analytics: { ...analytics, totalViews: Number(analytics.totalViews ?? 0) + 1 } });
    return page(
      response,
      200,
      String(video.title),
      `<h1>${escapeHtml(String(video.title))}</h1><p>${escapeHtml(String(video.description ?? ""))}</p>` +
        `<video controls src="${escapeHtml(media(video.storageId))}"></video>`,
    );
  }
  if (kind === "s") {
    const shot = state.tables.rows("screenshots").find((row) => row.shareToken === key);
    if (!shot) return page(response, 404, "Screenshot not found", "<h1>This screenshot no longer exists.</h1>");
    return page(
      response,
      200,
      String(shot.title),
      `<h1>${escapeHtml(String(shot.title))}</h1><img alt="${escapeHtml(String(shot.title))}" src="${escapeHtml(media(shot.storageId))}">`,
    );
  }
  const sop = state.tables
    .rows("sops")
    .find((row) => (kind === "p" ? row.shareToken === key : row._id === key || row.shareToken === key));
  if (!sop || (kind === "p" && sop.access === "private")) {
    // Like the web app: with guide pages on, its own not-found page; with them off, the framework's 404.
    if (kind === "p" && state.features.sop !== false)
      return page(response, 200, "Guide not found", "<h1>This guide is private or no longer exists.</h1>");
    return page(response, 404, "Guide not found", "<h1>This guide is private or no longer exists.</h1>");
  }
  state.tables.patch("sops", sop._id, { viewCount: Number(sop.viewCount ?? 0) + 1 });
  const title = escapeHtml(String(sop.title ?? "Guide"));
  const steps = sop.publishedVersion ? `<p>Version ${escapeHtml(String(sop.publishedVersion))}</p>` : "<p>Not published yet.</p>";
  return page(response, 200, String(sop.title ?? "Guide"), `<h1>${title}</h1>${steps}`);
}
