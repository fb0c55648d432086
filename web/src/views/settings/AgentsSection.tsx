import { useEffect, useRef, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { toast } from "../../shell/toast";
import { fetchSiteFeatures, isObject } from "../../lib/mcp/backend";
import { normalizeLevels, type Area, type Level, type Levels } from "../../lib/mcp/permissions";
import {
  allLevels,
  AREA_LABELS,
  areaDescription,
  choosePreset,
  LEVEL_LABELS,
  levelsSummary,
  levelsToSend,
  manualSetup,
  TOKEN_FILE,
  presetOf,
  setupInstructions,
  shownAreas,
  validPort,
  type Preset,
  type Revealed,
  type SiteFlags,
} from "./agentSetup";
import { Icon } from "../common/icons";
import { ask } from "../../shell/ask";
import { SettingsLoadError } from "./SettingsLoadError";

interface TokenInfo {
  id: string;
  name: string;
  permissions: Levels;
  prefix: string;
  lastUsedAt: number | null;
}

interface Status {
  enabled: boolean;
  port: number;
  running: boolean;
  url: string;
  error: string | null;
  tokens: TokenInfo[];
}

function readStatus(value: unknown): Status | undefined {
  if (!isObject(value)) return undefined;
  const tokens = (Array.isArray(value.tokens) ? value.tokens : []).filter(isObject).map((token) => ({
    id: String(token.id ?? ""),
    name: String(token.name ?? ""),
    permissions: normalizeLevels(token.permissions),
    prefix: String(token.prefix ?? ""),
    lastUsedAt: typeof token.lastUsedAt === "number" ? token.lastUsedAt : null,
  }));
  return {
    enabled: value.enabled === true,
    port: typeof value.port === "number" ? value.port : 0,
    running: value.running === true,
    url: typeof value.url === "string" ? value.url : "",
    error: typeof value.error === "string" && value.error !== "" ? value.error : null,
    tokens,
  };
}

const presets: readonly (readonly [Preset, string])[] = [
  ["everything", "Everything"],
  ["read-only", "Read only"],
  ["custom", "Custom"],
];
const levelChoices: readonly Level[] = ["none", "read", "edit"];

function PermissionEditor({
  levels,
  shown,
  disabled,
  onChange,
  name,
}: {
  levels: Levels;
  shown: readonly Area[];
  disabled: boolean;
  onChange(levels: Levels): void;
  name: string;
}) {
  const preset = presetOf(levels);
  return (
    <div className="agents-permissions" data-permissions={name}>
      <div role="radiogroup" aria-label="Permissions">
        {presets.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={preset === id}
            disabled={disabled}
            onClick={() => onChange(choosePreset(levels, id))}
          >
            {label}
          </button>
        ))}
      </div>
      {preset === "everything" && <p className="settings-note">Every tool, including edits, renders and sharing.</p>}
      {preset === "read-only" && <p className="settings-note">Agents can list and read, but never change anything.</p>}
      {preset === "custom" &&
        shown.map((area) => (
          <div key={area} className="settings-row" data-area={area}>
            <div>
              <div className="settings-row-label">{AREA_LABELS[area]}</div>
              <div className="settings-note">{areaDescription(area, levels[area])}</div>
            </div>
            <div role="radiogroup" aria-label={AREA_LABELS[area]}>
              {levelChoices.map((level) => (
                <button
                  key={level}
                  type="button"
                  role="radio"
                  aria-checked={levels[area] === level}
                  disabled={disabled}
                  onClick={() => onChange({ ...levels, [area]: level })}
                >
                  {LEVEL_LABELS[level]}
                </button>
              ))}
            </div>
          </div>
        ))}
    </div>
  );
}

function CopyBlock({ label, text }: { label: string; text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await desktopApi.copyText(text);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 1500);
    } catch {
      toast.error("Could not copy to the clipboard");
    }
  };
  return (
    <div className="agents-copy" data-copy={label}>
      <div className="settings-row-label">{label}</div>
      <pre className="agents-copy-text">{text}</pre>
      <button type="button" onClick={copy}>
        {copied ? "Copied" : "Copy"}
      </button>
    </div>
  );
}

const usedText = (lastUsedAt: number | null) =>
  lastUsedAt === null
    ? "never used"
    : `used ${new Date(lastUsedAt).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" })}`;

const STATUS_LOAD_FAILURE = "Could not read the AI agent settings";

export function AgentsSection() {
  const [status, setStatus] = useState<Status>();
  const [loadError, setLoadError] = useState<string | null>(null);
  const [portText, setPortText] = useState("");
  const [busy, setBusy] = useState(false);
  const [newName, setNewName] = useState("Claude Code");
  const [newLevels, setNewLevels] = useState<Levels>(() => allLevels("edit"));
  const [revealed, setRevealed] = useState<Revealed>();
  const [editing, setEditing] = useState<{ id: string; levels: Levels }>();
  const [flags, setFlags] = useState<SiteFlags>({ docs: false, bugs: false, knowledgeBase: false });
  const [instructionsCopied, setInstructionsCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const show = (next: Status | undefined) => {
    if (!next) return;
    setStatus(next);
    setPortText(String(next.port));
  };

  const live = useRef(true);
  const loadStatus = () => {
    setLoadError(null);
    desktopApi.localMcpStatus().then(
      (reply) => {
        if (!live.current) return;
        const next = readStatus(reply);
        if (next) show(next);
        else setLoadError(`${STATUS_LOAD_FAILURE}: Tovrenic answered with a status it could not read.`);
      },
      (error) => live.current && setLoadError(errorText(error, STATUS_LOAD_FAILURE) || STATUS_LOAD_FAILURE),
    );
  };

  useEffect(() => {
    live.current = true;
    loadStatus();
    (async () => {
      // The site is asked only for a signed-in account; until then its areas stay hidden.
      const settings = await desktopApi.getSettings();
      const site = isObject(settings) && typeof settings.webUrl === "string" ? settings.webUrl : "";
      if (!site) return;
      const features = await fetchSiteFeatures(site);
      if (live.current && features)
        setFlags({
          docs: features.docs === true,
          bugs: features.recordingLinks === true,
          knowledgeBase: features.knowledgeBase === true,
        });
    })().catch(() => {});
    return () => {
      live.current = false;
      clearTimeout(copiedTimer.current);
    };
  }, []);

  const run = async <T,>(call: () => Promise<T>, fallback: string, done: (reply: T) => void) => {
    setBusy(true);
    try {
      done(await call());
    } catch (error) {
      toast.error(errorText(error, fallback) || fallback);
    } finally {
      setBusy(false);
    }
  };

  if (!status)
    return (
      <>
        <h2>AI agents</h2>
        <SettingsLoadError message={loadError} onRetry={loadStatus} />
      </>
    );

  const shown = shownAreas(flags);
  const port = validPort(portText);
  const portInvalid = portText.trim() !== "" && port === undefined;
  const saveSettings = (enabled: boolean, nextPort: number) =>
    run(
      () => desktopApi.saveLocalMcpSettings({ enabled, port: nextPort }),
      "Could not change the AI agent settings",
      (reply) => show(readStatus(reply)),
    );

  const reveal = (reply: unknown, name: string, levels: (next: Status) => Levels) => {
    const next = readStatus(isObject(reply) ? reply.status : undefined);
    show(next);
    const token = isObject(reply) && typeof reply.token === "string" ? reply.token : "";
    if (next) setRevealed({ name, token, levels: levels(next) });
  };

  const create = () => {
    const chosen = newLevels;
    const name = newName;
    void run(
      () => desktopApi.createLocalMcpToken(name, levelsToSend(chosen, shown)),
      "Could not create the token",
      (reply) => reveal(reply, name.trim(), () => chosen),
    );
  };

  const rotate = async (token: TokenInfo) => {
    const text = `Rotate "${token.name}"? The current token stops working at once, and agents using it need the new one.`;
    if (!(await ask({ title: "Rotate token", text, confirm: "Rotate", danger: true }))) return;
    void run(
      () => desktopApi.rotateLocalMcpToken(token.id),
      "Could not rotate the token",
      (reply) =>
        reveal(reply, token.name, (next) => next.tokens.find((entry) => entry.id === token.id)?.permissions ?? token.permissions),
    );
  };

  const revoke = async (token: TokenInfo) => {
    const text = `Revoke "${token.name}"? Agents using it lose access at once.`;
    if (!(await ask({ title: "Revoke token", text, confirm: "Revoke", danger: true }))) return;
    void run(
      () => desktopApi.revokeLocalMcpToken(token.id),
      "Could not revoke the token",
      (reply) => show(readStatus(reply)),
    );
  };

  const savePermissions = () => {
    if (!editing) return;
    const { id, levels } = editing;
    void run(
      () => desktopApi.setLocalMcpTokenPermissions(id, levelsToSend(levels, shown)),
      "Could not change the permissions",
      (reply) => {
        show(readStatus(reply));
        setEditing(undefined);
        toast.success("Permissions saved. Agents using the token see the change on their next request.");
      },
    );
  };

  const copyInstructions = async () => {
    try {
      await desktopApi.copyText(setupInstructions(status.port, revealed, flags));
      setInstructionsCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setInstructionsCopied(false), 2000);
    } catch {
      toast.error("Could not copy to the clipboard");
    }
  };

  const manual = manualSetup(status.port);

  return (
    <div className="agents-section">
      <h2>
        <Icon name="sparkle" /> AI agents
      </h2>
      <label className="settings-row">
        <input
          type="checkbox"
          role="switch"
          checked={status.enabled}
          disabled={busy}
          onChange={(event) => void saveSettings(event.target.checked, status.port)}
        />
        Let AI agents on this computer edit projects
        {busy && <span className="agents-spinner" aria-label="Working" />}
      </label>
      <p className="settings-note">
        Claude Code, Codex and other MCP clients use the same editing tools as Tovrenic on the web. Agents connect only from
        this computer, and only with a token below.
      </p>
      <p className="settings-note">Copy an item's ID from its menu and paste it to your agent.</p>
      {status.error ? (
        <p className="agents-error" role="alert">
          {status.error}
        </p>
      ) : (
        <p className="agents-state">{status.running ? `Running at ${status.url}` : "Off. Agents cannot connect."}</p>
      )}
      <div className="settings-row">
        <label htmlFor="agents-port">Port</label>
        <input
          id="agents-port"
          inputMode="numeric"
          value={portText}
          disabled={busy}
          onChange={(event) => setPortText(event.target.value)}
        />
        <button
          type="button"
          disabled={busy || port === undefined || port === status.port}
          onClick={() => port !== undefined && void saveSettings(status.enabled, port)}
        >
          Save
        </button>
      </div>
      {portInvalid && <p className="agents-error">Choose a port from 1024 to 65535.</p>}

      <h3>Tokens</h3>
      {status.tokens.length === 0 ? (
        <p className="settings-note">No tokens yet. Create one for each agent.</p>
      ) : (
        <ul className="agents-tokens">
          {status.tokens.map((token) => (
            <li key={token.id} data-token={token.id}>
              <span className="agents-token-name">{token.name}</span>
              <span className="agents-token-summary">{levelsSummary(token.permissions)}</span>
              <span className="agents-token-use">
                {token.prefix}… · {usedText(token.lastUsedAt)}
              </span>
              <button
                type="button"
                title="Permissions"
                aria-label={`Permissions for ${token.name}`}
                disabled={busy}
                onClick={() =>
                  setEditing(editing?.id === token.id ? undefined : { id: token.id, levels: token.permissions })
                }
              >
                <Icon name="settings" />
              </button>
              <button type="button" title="Rotate" aria-label="Rotate" disabled={busy} onClick={() => void rotate(token)}>
                <Icon name="refresh" />
              </button>
              <button type="button" title="Revoke" aria-label="Revoke" disabled={busy} onClick={() => void revoke(token)}>
                <Icon name="close" />
              </button>
              {editing?.id === token.id && (
                <div className="agents-token-editor">
                  <PermissionEditor
                    name={token.id}
                    levels={editing.levels}
                    shown={shown}
                    disabled={busy}
                    onChange={(levels) => setEditing({ id: token.id, levels })}
                  />
                  <button type="button" disabled={busy} onClick={savePermissions}>
                    Save permissions
                  </button>
                  <button type="button" onClick={() => setEditing(undefined)}>
                    Cancel
                  </button>
                  <p className="settings-note">The token stays the same.</p>
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="settings-row">
        <input
          aria-label="Token name"
          placeholder="Claude Code"
          value={newName}
          onChange={(event) => setNewName(event.target.value)}
        />
        <button type="button" disabled={busy || newName.trim() === ""} onClick={create}>
          Create
        </button>
      </div>
      <PermissionEditor name="new" levels={newLevels} shown={shown} disabled={busy} onChange={setNewLevels} />
      {revealed && (
        <div className="agents-revealed" data-revealed>
          <p>Copy the token for “{revealed.name}” now. It is not shown again.</p>
          <CopyBlock label="Token" text={revealed.token} />
        </div>
      )}

      <h3>Connect an agent</h3>
      <p className="settings-note">
        Copy the setup instructions and paste them into Claude Code, Codex or another agent. It connects itself.
        {revealed
          ? " They include the token you just created."
          : " Create or rotate a token first to include it, or the agent will read TOVRENIC_LOCAL_TOKEN or ask you for it."}
      </p>
      <button type="button" onClick={copyInstructions}>
        {instructionsCopied ? "Copied. Paste it into your agent" : "Copy setup instructions for your agent"}
      </button>
      <details>
        <summary>Manual setup</summary>
        <p className="settings-note">
          These commands read the token from {TOKEN_FILE}, so it never stands in a command or your shell history. Save it there
          once with the first one: it asks for the token without showing it.
        </p>
        <CopyBlock label="Save the token (Terminal)" text={manual.saveToken} />
        <CopyBlock label="Claude Code (Terminal)" text={manual.claude} />
        <CopyBlock label="Codex: shell profile" text={manual.exportLine} />
        <CopyBlock label="Codex: ~/.codex/config.toml" text={manual.codexConfig} />
        <CopyBlock label="Clients that only run stdio servers (mcp-remote)" text={manual.stdio} />
      </details>
    </div>
  );
}
