// The page's copy of the agent tool permission table, and the checks over a token's levels. The
// native gate reads the same file and refuses with the same texts; the page checks again so that a
// message the gate let through still meets the table.
import toolPermissions from "../../../../src/config/tool-permissions.json";

export const AREAS = ["editing", "export", "sharing", "library", "screenshots", "sops", "docs", "bugs"] as const;
export type Area = (typeof AREAS)[number];
export type Level = "none" | "read" | "edit";
export type Levels = Record<Area, Level>;

export const AREA_LABELS: Record<Area, string> = {
  editing: "Video editing",
  export: "Export and render",
  sharing: "Sharing and publishing",
  library: "Library",
  screenshots: "Screenshots",
  sops: "Guides (SOPs)",
  docs: "Documentation articles",
  bugs: "Bug reports",
};

export const LEVEL_LABELS: Record<Level, string> = { none: "None", read: "Read", edit: "Edit" };

const rank: Record<Level, number> = { none: 0, read: 1, edit: 2 };

export const PERMISSION_SETTINGS = "Tovrenic Desktop → Settings → AI agents";

interface Requirement {
  area: Area;
  level: Exclude<Level, "none">;
}

export type PermissionTable = ReadonlyMap<string, readonly Requirement[]>;

const isArea = (value: string): value is Area => (AREAS as readonly string[]).includes(value);

/** Reads the table's `tools` member; a malformed requirement stops the page from loading. */
export function readPermissionTable(document: { tools?: Record<string, readonly string[]> }): PermissionTable {
  const table = new Map<string, Requirement[]>();
  for (const [tool, requirements] of Object.entries(document.tools ?? {})) {
    table.set(
      tool,
      requirements.map((requirement) => {
        const [area = "", level = ""] = requirement.split(":");
        if (!isArea(area) || (level !== "read" && level !== "edit"))
          throw new Error(`lib/mcp/tool-permissions.json: bad requirement ${requirement} for ${tool}`);
        return { area, level };
      }),
    );
  }
  return table;
}

export const permissionTable: PermissionTable = readPermissionTable(toolPermissions);

export function normalizeLevels(permissions: unknown): Levels {
  const given = permissions && typeof permissions === "object" ? (permissions as Record<string, unknown>) : {};
  const levels = {} as Levels;
  for (const area of AREAS) {
    const value = given[area];
    levels[area] = value === "read" || value === "edit" ? value : "none";
  }
  return levels;
}

export const accessFromLevels = (levels: Levels): "read" | "edit" =>
  AREAS.some((area) => levels[area] === "edit") ? "edit" : "read";

const firstUnmet = (levels: Levels, requirements: readonly Requirement[]) =>
  requirements.find((requirement) => rank[levels[requirement.area]] < rank[requirement.level]);

export function toolPermitted(levels: Levels, name: string, table: PermissionTable = permissionTable): boolean {
  const requirements = table.get(name);
  return requirements !== undefined && firstUnmet(levels, requirements) === undefined;
}

export const unknownToolText = (name: string) => `Unknown tool: ${name === "" ? "(none)" : name}`;

/** The refusal text for a call, or undefined when the token may make it. */
export function permissionRefusal(
  levels: Levels,
  name: string,
  settings: string,
  table: PermissionTable = permissionTable,
): string | undefined {
  const requirements = table.get(name);
  if (requirements === undefined) return unknownToolText(name);
  const unmet = firstUnmet(levels, requirements);
  if (!unmet) return undefined;
  const label = AREA_LABELS[unmet.area];
  return (
    `Permission denied: ${name} needs ${label}: ${LEVEL_LABELS[unmet.level]}, ` +
    `and this token has ${label}: ${LEVEL_LABELS[levels[unmet.area]]}. ` +
    `Ask the owner to change this token's permissions in ${settings}.`
  );
}
