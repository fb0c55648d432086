// The control address: what tests and tools use to drive the stand-in and to read what it saw.
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Standin } from "./standin.js";
import { readScriptRule, type Organization } from "./state.js";
import { isObject, parseJson, readBody, sendJson, type Json } from "./util.js";
import { issueBackendToken } from "./web.js";

function bad(response: ServerResponse, message: string): void {
  sendJson(response, 400, { error: message });
}

export async function handleControl(standin: Standin, request: IncomingMessage, response: ServerResponse): Promise<void> {
  const state = standin.state;
  const url = new URL(request.url ?? "/", "http://standin");
  const method = (request.method ?? "GET").toUpperCase();
  const route = url.pathname.replace(/^\/+|\/+$/g, "");
  const raw = await readBody(request);
  const text = raw.toString("utf8");
  const body = text.trim() === "" ? null : parseJson(text);
  if (body === undefined && route !== "files") return bad(response, "The body is not JSON.");

  switch (`${method} ${route}`) {
    case "POST reset":
      await standin.reset();
      return sendJson(response, 200, {});

    case "POST user": {
      if (!isObject(body)) return bad(response, "A user is a JSON object.");
      const user = state.user;
      for (const key of ["id", "name", "email", "image"] as const) {
        if (body[key] === undefined) continue;
        if (typeof body[key] !== "string") return bad(response, `\`${key}\` is a text.`);
        user[key] = body[key] as string;
      }
      if (body.organizations !== undefined) {
        if (!Array.isArray(body.organizations) || !body.organizations.every(isObject))
          return bad(response, "`organizations` is an array of objects.");
        user.organizations = body.organizations as Organization[];
      }
      // Live queries that read the person (organizations:mine) run again.
      standin.sync.tablesChanged();
      return sendJson(response, 200, user);
    }

    case "POST script": {
      const rule = readScriptRule(body);
      if (typeof rule === "string") return bad(response, rule);
      state.addScript(rule);
      return sendJson(response, 200, {});
    }

    case "POST scripts/clear":
      state.scripts = [];
      return sendJson(response, 200, {});

    case "GET requests": {
      const since = Number(url.searchParams.get("since") ?? 0);
      const fn = url.searchParams.get("fn");
      const origin = url.searchParams.get("origin");
      return sendJson(
        response,
        200,
        state.log.filter((entry) => entry.seq > since && (!fn || entry.fn === fn) && (!origin || entry.origin === origin)),
      );
    }

    case "GET tables":
      return sendJson(response, 200, ["storage", ...state.tables.names().filter((name) => state.tables.rows(name).length > 0)]);

    case "POST requests/clear":
      state.log = [];
      return sendJson(response, 200, {});

    case "GET state":
      return sendJson(response, 200, {
        user: state.user as unknown as Json,
        authMode: state.authMode,
        tokenFormat: state.tokenFormat,
        activeOrganization: state.activeOrganization || null,
        partSizeBytes: state.partSizeBytes,
        keepBytes: standin.storage.keepBytes,
        addresses: standin.addresses as unknown as Json,
      });

    case "POST settings": {
      if (!isObject(body)) return bad(response, "Settings are a JSON object.");
      if (body.authMode !== undefined) {
        if (body.authMode !== "session" && body.authMode !== "window") return bad(response, '`authMode` is "session" or "window".');
        state.authMode = body.authMode;
      }
      if (body.tokenFormat !== undefined) {
        if (body.tokenFormat !== "opaque" && body.tokenFormat !== "jwt") return bad(response, '`tokenFormat` is "opaque" or "jwt".');
        state.tokenFormat = body.tokenFormat;
      }
      if (body.partSizeBytes !== undefined) {
        const size = body.partSizeBytes;
        if (typeof size !== "number" || !Number.isInteger(size) || size < 1) return bad(response, "`partSizeBytes` is a whole number above 0.");
        state.partSizeBytes = size;
      }
      if (body.keepBytes !== undefined) {
        if (typeof body.keepBytes !== "boolean") return bad(response, "`keepBytes` is true or false.");
        standin.storage.keepBytes = body.keepBytes;
      }
      if (body.features !== undefined) {
        const features = body.features;
        if (!isObject(features) || !Object.values(features).every((flag) => typeof flag === "boolean"))
          return bad(response, "`features` is an object of flags, true or false.");
        state.features = features as Record<string, boolean>;
      }
      if (body.activeOrganization !== undefined) {
        if (body.activeOrganization !== null && typeof body.activeOrganization !== "string")
          return bad(response, "`activeOrganization` is a text or null.");
        state.activeOrganization = body.activeOrganization ?? "";
      }
      return sendJson(response, 200, {});
    }

    case "POST offline": {
      if (!isObject(body)) return bad(response, "Say which addresses go offline: {\"web\": true, \"convex\": true}.");
      if (body.web === true) await standin.setOffline("web");
      if (body.convex === true) await standin.setOffline("convex");
      return sendJson(response, 200, {});
    }

    case "POST online":
      await standin.online();
      return sendJson(response, 200, {});

    case "POST session":
      return sendJson(response, 200, { session: state.issueSession() });

    case "POST token": {
      // A backend token as the sign-in would issue it, for the organization given (or the active one).
      if (isObject(body) && body.orgId !== undefined) {
        if (body.orgId !== null && typeof body.orgId !== "string") return bad(response, "`orgId` is a text or null.");
        const previous = state.activeOrganization;
        state.activeOrganization = (body.orgId as string | null) ?? "";
        const token = issueBackendToken(standin);
        state.activeOrganization = previous;
        return sendJson(response, 200, { token });
      }
      return sendJson(response, 200, { token: issueBackendToken(standin) });
    }

    case "POST files": {
      // The body's bytes, or with ?path= a copy of a local file (for files too big to send twice).
      const contentType = url.searchParams.get("contentType") ?? "application/octet-stream";
      const path = url.searchParams.get("path");
      const fileName = url.searchParams.get("fileName");
      const stored = path
        ? await standin.storage.storeCopy(path, contentType, fileName).catch((error: Error) => error)
        : await standin.storage.storeBytes(raw, contentType, fileName);
      if (stored instanceof Error) return bad(response, `Could not read ${path}: ${stored.message}`);
      return sendJson(response, 200, {
        storageId: stored.storageId,
        size: stored.size,
        sha256: stored.sha256,
        url: standin.storage.mediaUrl(standin.addresses.convex, stored.storageId),
      });
    }
  }

  const table = /^tables\/([A-Za-z0-9_]+)$/.exec(route);
  if (table && method === "GET") {
    if (table[1] === "storage")
      return sendJson(
        response,
        200,
        [...state.files.values()].map((file) => ({
          storageId: file.storageId,
          size: file.size,
          sha256: file.sha256,
          contentType: file.contentType,
          fileName: file.fileName,
        })),
      );
    return sendJson(response, 200, state.tables.rows(table[1]));
  }
  if (table && method === "POST") {
    // Seeds rows: one object or an array of them; answers the rows as stored.
    const rows = Array.isArray(body) ? body : [body];
    if (!rows.every(isObject)) return bad(response, "Rows are JSON objects.");
    // Rows belong to the signed-in person's own account unless they say otherwise.
    const inserted = rows.map((row) =>
      state.tables.insert(table[1], { ownerId: state.user.id, orgId: null, ...(row as Record<string, Json>) }),
    );
    standin.sync.tablesChanged();
    return sendJson(response, 200, inserted);
  }
  sendJson(response, 404, { error: `No control route ${method} /${route}.` });
}
