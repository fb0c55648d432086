import { describe, expect, it } from "vitest";
import { AREAS, normalizeLevels, permissionRefusal, permissionTable, readPermissionTable, toolPermitted, type Levels } from "./permissions";

const all = (level: Levels["editing"]): Levels => Object.fromEntries(AREAS.map((area) => [area, level])) as Levels;
const settings = "Tovrenic Desktop → Settings → AI agents";

describe("the page's tool permission table", () => {
  it("holds every agent tool with its requirements in file order", () => {
    expect(permissionTable.size).toBe(105);
    expect(permissionTable.get("sop_upload")).toEqual([
      { area: "sharing", level: "edit" },
      { area: "sops", level: "read" },
    ]);
  });

  it.each([["sops:none"], ["Sops:read"], ["sops"], ["guides:read"], ["sops:Read"]])(
    "refuses to load with the bad requirement %s",
    (requirement) => {
      expect(() => readPermissionTable({ tools: { sop_get: [requirement] } })).toThrow(
        `lib/mcp/tool-permissions.json: bad requirement ${requirement} for sop_get`,
      );
    },
  );

  it("permits a tool without requirements to every token and ignores parts after the level", () => {
    const table = readPermissionTable({ tools: { free: [], extra: ["docs:read:later"] } });
    expect(toolPermitted(all("none"), "free", table)).toBe(true);
    expect(toolPermitted({ ...all("none"), docs: "read" }, "extra", table)).toBe(true);
  });
});

describe("permission checks", () => {
  it.each<[string, Partial<Levels>, string, string | undefined]>([
    ["edit meets read", { editing: "edit" }, "get_video", undefined],
    [
      "read does not meet edit",
      { docs: "read" },
      "doc_save_draft",
      "Permission denied: doc_save_draft needs Documentation articles: Edit, and this token has Documentation articles: Read. Ask the owner to change this token's permissions in Tovrenic Desktop → Settings → AI agents.",
    ],
    [
      "the first unmet requirement is named",
      {},
      "sop_upload",
      "Permission denied: sop_upload needs Sharing and publishing: Edit, and this token has Sharing and publishing: None. Ask the owner to change this token's permissions in Tovrenic Desktop → Settings → AI agents.",
    ],
    [
      "the second requirement is checked too",
      { sharing: "edit" },
      "sop_upload",
      "Permission denied: sop_upload needs Guides (SOPs): Read, and this token has Guides (SOPs): None. Ask the owner to change this token's permissions in Tovrenic Desktop → Settings → AI agents.",
    ],
    ["a name in another letter case is unknown", all("edit"), "SOP_GET", "Unknown tool: SOP_GET"],
    ["an empty name is unknown as (none)", all("edit"), "", "Unknown tool: (none)"],
  ])("%s", (_, given, name, refusal) => {
    const levels = { ...all("none"), ...given };
    expect(permissionRefusal(levels, name, settings)).toBe(refusal);
    expect(toolPermitted(levels, name)).toBe(refusal === undefined);
  });

  it("reads only the three level words, and a missing area as none", () => {
    expect(normalizeLevels({ editing: "edit", export: "Edit", sharing: 2, library: "read", extra: "edit" })).toEqual({
      ...all("none"),
      editing: "edit",
      library: "read",
    });
    expect(normalizeLevels(null)).toEqual(all("none"));
  });
});
