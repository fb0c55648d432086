// What the AI agents section computes: presets over a token's levels, their summaries, the
// levels sent for a new token, and the setup texts an agent is given.
import { AREA_LABELS, AREAS, LEVEL_LABELS, type Area, type Level, type Levels } from "../../lib/mcp/permissions";

export type Preset = "everything" | "read-only" | "custom";

export const PERMISSION_SETTINGS_TEXT = "Tovrenic → Settings → AI agents";

export const AREA_PHRASES: Record<Area, { read: string; edit: string }> = {
  editing: {
    read: "see a video's edit state, transcript and edit history",
    edit: "cut, trim, edit by transcript, add zooms, text and objects, change layouts, camera, aspect, frame style and audio, and undo",
  },
  export: { read: "see render status and download links", edit: "start renders" },
  sharing: {
    read: "nothing more (share links already show in lists)",
    edit: "make videos public or private, publish guides and turn guide links on or off",
  },
  library: { read: "list videos", edit: "rename videos" },
  screenshots: { read: "list screenshots", edit: "rename and delete screenshots" },
  sops: {
    read: "list, read and export guides",
    edit: "create, edit, rename and import guides, and add stills and recordings",
  },
  docs: {
    read: "list, read and export documentation articles, read a recording's documentation context, and read the knowledge base's categories and help centre settings",
    edit: "create article drafts (from a recording or from scratch) and save drafts, create and edit categories and move articles between them, and change the help centre's design, header links and settings (owners and organization admins only); publishing articles stays with people",
  },
  bugs: {
    read: "list bug report formats, read a recording's bug report context and read its console, network and action logs",
    edit: "save bug reports",
  },
};

export const allLevels = (level: Level): Levels => Object.fromEntries(AREAS.map((area) => [area, level])) as Levels;

export function presetOf(levels: Levels): Preset {
  if (AREAS.every((area) => levels[area] === "edit")) return "everything";
  if (AREAS.every((area) => levels[area] === "read")) return "read-only";
  return "custom";
}

/** The levels after choosing a preset in the permission editor. */
export function choosePreset(levels: Levels, preset: Preset): Levels {
  if (preset === "everything") return allLevels("edit");
  if (preset === "read-only") return allLevels("read");
  const from = presetOf(levels);
  if (from === "everything") return { ...levels, sharing: "none" };
  if (from === "read-only") return { ...levels, editing: "edit" };
  return levels;
}

export interface SiteFlags {
  docs: boolean;
  bugs: boolean;
  knowledgeBase: boolean;
}

export const shownAreas = (flags: SiteFlags): Area[] =>
  AREAS.filter((area) => !(area === "docs" && !flags.docs) && !(area === "bugs" && !flags.bugs));

/** A preset goes as it is; custom levels lose the areas the section does not show. */
export function levelsToSend(levels: Levels, shown: readonly Area[]): Levels {
  if (presetOf(levels) !== "custom") return { ...levels };
  return Object.fromEntries(AREAS.map((area) => [area, shown.includes(area) ? levels[area] : "none"])) as Levels;
}

export function levelsSummary(levels: Levels): string {
  const preset = presetOf(levels);
  if (preset === "everything") return "Everything";
  if (preset === "read-only") return "Read only";
  const at = (level: Level) => AREAS.filter((area) => levels[area] === level).map((area) => AREA_LABELS[area]);
  const parts = [
    ...(at("edit").length ? [`Edit: ${at("edit").join(", ")}`] : []),
    ...(at("read").length ? [`Read: ${at("read").join(", ")}`] : []),
  ];
  return parts.length ? parts.join("; ") : "No access";
}

export function areaDescription(area: Area, level: Level): string {
  const { read, edit } = AREA_PHRASES[area];
  if (level === "edit") return `Can ${read} and ${edit}.`;
  if (level === "read") return `Can ${read}.`;
  return "No access.";
}

/** The port a field's text names, when it is one the endpoint may listen on. */
export function validPort(text: string): number | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return undefined;
  const value = Number(trimmed);
  return Number.isInteger(value) && value >= 1024 && value <= 65535 ? value : undefined;
}

export interface Revealed {
  name: string;
  token: string;
  levels: Levels;
}

export const endpointUrl = (port: number) => `http://127.0.0.1:${port}/mcp`;

// The file the copied commands read the token from, so that it never stands in a command line
// (and so never in the shell's history).
export const TOKEN_FILE = "~/.config/tovrenic/local-mcp-token";
const readToken = `$(cat ${TOKEN_FILE})`;

// Saves a pasted token into the token file, readable by the user only, without echoing it. Echo
// comes back however the command ends, Ctrl-C at the prompt included.
export const saveTokenCommand =
  `(umask 077 && mkdir -p ~/.config/tovrenic && trap 'stty echo' EXIT && trap 'exit 130' INT TERM HUP && stty -echo && ` +
  `printf 'Paste the token, then press Enter: ' && IFS= read -r token; ` +
  `stty echo; echo; [ -n "$token" ] && printf '%s\n' "$token" > ${TOKEN_FILE} && echo 'Saved.')`;

export function manualSetup(port: number) {
  const url = endpointUrl(port);
  // The shell hands the token from the file to mcp-remote in its environment, which mcp-remote
  // puts into the header: it stands neither in the config nor on a command line.
  const stdio = {
    mcpServers: {
      "tovrenic-local": {
        command: "sh",
        args: ["-c", `AUTH_HEADER="Bearer ${readToken}" exec npx -y mcp-remote ${url} --header 'Authorization:\${AUTH_HEADER}'`],
      },
    },
  };
  return {
    saveToken: saveTokenCommand,
    claude: `claude mcp add --scope user --transport http tovrenic-local ${url} --header "Authorization: Bearer ${readToken}"`,
    exportLine: `export TOVRENIC_LOCAL_TOKEN="${readToken}"`,
    codexConfig: `[mcp_servers.tovrenic-local]\nurl = "${url}"\nbearer_token_env_var = "TOVRENIC_LOCAL_TOKEN"`,
    stdio: JSON.stringify(stdio, null, 2),
  };
}

const indent = (text: string) =>
  text
    .split("\n")
    .map((line) => `   ${line}`)
    .join("\n");

export function setupInstructions(port: number, revealed: Revealed | undefined, flags: SiteFlags): string {
  const url = endpointUrl(port);
  const manual = manualSetup(port);
  const shown = shownAreas(flags);
  const lines: string[] = [
    "Please connect yourself to my Tovrenic desktop app's MCP server so you can edit my Tovrenic video projects and step-by-step guides (SOPs) on this computer.",
    "",
    "Connection details:",
    "- Server name: tovrenic-local",
    "- Transport: Streamable HTTP (this computer only)",
    `- URL: ${url}`,
    "- Auth header: Authorization: Bearer <token>",
    revealed
      ? `- Token: ${revealed.token}`
      : `- Token: in the file ${TOKEN_FILE} or the TOVRENIC_LOCAL_TOKEN environment variable. If neither has it, ask me for it. I create tokens in Tovrenic → Settings → AI agents, and they start with "tvr_".`,
    "",
    "Steps:",
    `1. Check that the server is up. Tovrenic must be running with Settings → AI agents switched on, showing "Running at ${url}".`,
    revealed
      ? `2. Save the token as the only line of ${TOKEN_FILE}: make the folder with \`mkdir -p -m 700 ~/.config/tovrenic\`, write the file with your file-writing tool (not a shell command, so the token stays out of shell history), then run \`chmod 600 ${TOKEN_FILE}\`. The commands below read it from there.`
      : `2. The commands below read the token from ${TOKEN_FILE}. If that file is missing, ask me to run this in my terminal; it saves the token there without showing it or putting it in the shell history:\n${indent(manual.saveToken)}`,
    "3. If you are Claude Code, run this command, then run `claude mcp list` (or /mcp) and confirm the server is connected:",
    indent(manual.claude),
    `4. If you are Codex, add \`${manual.exportLine}\` to your shell profile (~/.bashrc or ~/.zshrc) and add this block to ~/.codex/config.toml. Then restart Codex and check /mcp:`,
    indent(manual.codexConfig),
    "5. Any other MCP client that supports Streamable HTTP can use the URL and header above. If it only runs stdio servers, use this config (mcp-remote bridges stdio to the URL):",
    indent(manual.stdio),
    '6. Test it: tell me which Tovrenic tools you can see. If list_videos is one of them, call it with type "all" and tell me which Tovrenic projects and screenshots you can see.',
    "",
    "Guides (SOPs) on this computer: sop_list and sop_get read them; sop_create and sop_create_from_video make new ones; sop_update, rename_sop, sop_add_frame, sop_add_video, sop_blur and sop_delete change them; sop_export writes a file and sop_import reads a sop.json back; sop_upload, sop_publish and sop_share send one to Tovrenic, publish it and set who can open its link. The cloud ones need Tovrenic Desktop signed in, and they refuse while a private detail is not blurred; unblurred originals never leave this computer. The open review shows your changes at once.",
  ];
  if (flags.docs) {
    lines.push(
      "",
      "Documentation articles live on my Tovrenic account (signed in, with the documentation add-on): doc_list, doc_get, doc_get_recording_context, doc_create_article, doc_create_draft, doc_save_draft, doc_insert_screenshot and doc_export, which writes DocBook 5 for Paligo, Markdown, HTML or Word.",
    );
    if (flags.knowledgeBase)
      lines.push(
        "",
        "Knowledge base: doc_list_categories, doc_create_category, doc_update_category and doc_move_article arrange articles; doc_get_help_centre and doc_update_help_centre change the help centre's settings (owners and organization admins only), with header links of up to 5 buttons using https:// or mailto: only. Publishing stays with people.",
      );
  }
  if (flags.bugs)
    lines.push(
      "",
      "Bug reports: list_bug_report_formats gives the formats, bug_get_recording_context a recording's context, get_video_diagnostics pages through its console, network and action logs (secrets redacted, no bodies), and bug_save_report saves a report without replacing a person's edits unless overwrite is true. Name a recording by its Tovrenic video id or by a shared local project.",
    );
  lines.push(
    "",
    "Titles and thumbnails: list_title_themes describes the themes; upsert_text with theme, layout (card or lower-third) and subtitle makes a styled title, and set_thumbnail in the same theme makes a matching thumbnail.",
    "",
    'Item IDs: I can copy an item\'s ID in Tovrenic (Copy ID in its menu or editor) and paste it to you, like "Tovrenic video videoId=… versionId=…", "Tovrenic guide sopId=…", "Tovrenic article articleId=…" or "Tovrenic screenshot screenshotId=…". Pass those values to the tools exactly as written. "Tovrenic local …" means a project on my computer, for the tovrenic-local server.',
    "",
  );
  if (revealed) {
    lines.push("What this token may do (I can change it in Tovrenic → Settings → AI agents without giving you a new token):");
    for (const area of shown) {
      const label = AREA_LABELS[area];
      const { read, edit } = AREA_PHRASES[area];
      const level = revealed.levels[area];
      lines.push(
        level === "edit"
          ? `- ${label}: Edit. You may ${read} and ${edit}.`
          : level === "read"
            ? `- ${label}: Read. You may ${read}, but not change anything.`
            : `- ${label}: None. You cannot use these tools.`,
      );
    }
    lines.push(
      "Tools outside these permissions are not listed, and calling one is refused with a message naming the permission it needs. Do not try to work around a refusal; tell me instead.",
    );
  } else {
    const areas = shown.map((area) => AREA_LABELS[area].toLowerCase()).join(", ");
    lines.push(
      `Permissions: the token decides which tools you see. Each feature area (${areas}) is None, Read or Edit. A tool you are not allowed to use is not listed, and a call to it is refused with a message naming the permission it needs. Tell me if you need more access; I change it in ${PERMISSION_SETTINGS_TEXT}.`,
    );
  }
  lines.push(
    "",
    "Notes: the server only answers on this computer (127.0.0.1). Treat the token like a password: don't print it in logs, commit it to a repository, or share it.",
  );
  return lines.join("\n");
}

export { AREA_LABELS, LEVEL_LABELS };
