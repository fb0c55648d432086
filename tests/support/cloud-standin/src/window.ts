// The sign-in-window mode of the web app: "/videos" carries a small stand-in of the site's browser
// sign-in library (`window.Clerk`), backed by a session cookie, so the program's sign-in window
// finds a person, their organizations and backend tokens exactly where it looks for them.
import type { ServerResponse } from "node:http";
import type { Standin } from "./standin.js";
import { escapeHtml, isObject, parseJson, sendJson, sendText } from "./util.js";
import { issueBackendToken, type WebRequest } from "./web.js";

const COOKIE = "standin_session";

function sessionOf(standin: Standin, request: WebRequest): string | null {
  for (const part of (request.headers["cookie"] ?? "").split(";")) {
    const [name, value] = part.trim().split("=");
    if (name === COOKIE && value && standin.state.sessions.has(value)) return value;
  }
  return null;
}

function clerkUser(standin: Standin) {
  const user = standin.state.user;
  return {
    id: user.id,
    fullName: user.name,
    imageUrl: user.image,
    primaryEmailAddress: { emailAddress: user.email },
    organizationMemberships: user.organizations.map((org) => ({
      role: org.role ?? null,
      organization: { id: org.orgId, name: org.name ?? null, slug: org.slug ?? null, imageUrl: org.imageUrl ?? null },
    })),
  };
}

const SHIM = `
(() => {
  const post = (path, body) => fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body ?? {}) });
  const state = JSON.parse(document.getElementById("standin-state").textContent);
  const clerk = {
    loaded: true,
    user: state.user,
    organization: state.organization ? { id: state.organization } : null,
    session: state.signedIn ? {
      async getToken(options) {
        const org = options && options.organizationId;
        const reply = await post("/api/window/token", org ? { organizationId: org } : {});
        if (!reply.ok) throw new Error((await reply.json()).message || "No token");
        return (await reply.json()).token;
      },
    } : null,
    async setActive({ organization }) {
      const reply = await post("/api/window/set-active", { organizationId: organization ?? null });
      if (!reply.ok) throw new Error((await reply.json()).message || "Could not switch");
      clerk.organization = organization ? { id: organization } : null;
    },
    async signOut() {
      await post("/api/window/sign-out");
      clerk.session = null;
      location.reload();
    },
  };
  if (clerk.user) clerk.user.reload = async () => { clerk.user = Object.assign(await (await fetch("/api/window/user")).json(), { reload: clerk.user.reload }); };
  window.Clerk = clerk;
  const button = document.getElementById("sign-in");
  if (button) button.addEventListener("click", async () => { await post("/api/window/sign-in"); location.reload(); });
})();
`;

export function handleWindow(standin: Standin, request: WebRequest, response: ServerResponse): boolean {
  const state = standin.state;
  const route = `${request.method} ${request.url.pathname}`;
  const session = sessionOf(standin, request);
  const body = parseJson(request.body);
  switch (route) {
    case "GET /videos": {
      const data = {
        signedIn: session !== null,
        user: session ? clerkUser(standin) : null,
        organization: state.activeOrganization || null,
      };
      const content = session
        ? `<h1>Your videos</h1><p>Signed in as ${escapeHtml(state.user.name)}.</p>`
        : `<h1>Sign in to Tovrenic</h1><button id="sign-in" type="button">Sign in as ${escapeHtml(state.user.name)}</button>`;
      sendText(
        response,
        200,
        `<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>Tovrenic</title></head><body><main>${content}</main>` +
          `<script type="application/json" id="standin-state">${JSON.stringify(data).replace(/</g, "\\u003c")}</script>` +
          `<script>${SHIM}</script></body></html>\n`,
        "text/html; charset=utf-8",
      );
      return true;
    }
    case "POST /api/window/sign-in": {
      const issued = state.issueSession();
      response.writeHead(200, { "Set-Cookie": `${COOKIE}=${issued}; Path=/; HttpOnly; SameSite=Lax`, "Content-Type": "application/json" });
      response.end("{}");
      return true;
    }
    case "POST /api/window/sign-out":
      if (session) state.sessions.delete(session);
      response.writeHead(200, { "Set-Cookie": `${COOKIE}=; Path=/; Max-Age=0`, "Content-Type": "application/json" });
      response.end("{}");
      return true;
    case "GET /api/window/user":
      if (!session) sendJson(response, 401, { message: "Not signed in." });
      else sendJson(response, 200, clerkUser(standin));
      return true;
    case "POST /api/window/set-active":
    case "POST /api/window/token": {
      if (!session) {
        sendJson(response, 401, { message: "Not signed in." });
        return true;
      }
      const org = isObject(body) && typeof body.organizationId === "string" ? body.organizationId : null;
      if (org && !state.isMember(org)) {
        sendJson(response, 403, { message: "Not a member of that organization." });
        return true;
      }
      if (route === "POST /api/window/set-active") {
        state.activeOrganization = org ?? "";
        sendJson(response, 200, {});
        return true;
      }
      const previous = state.activeOrganization;
      if (org) state.activeOrganization = org;
      const token = issueBackendToken(standin);
      state.activeOrganization = previous;
      sendJson(response, 200, { token });
      return true;
    }
  }
  return false;
}
