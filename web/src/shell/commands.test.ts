import { describe, expect, it } from "vitest";
import commandList from "../../../src/config/command-list.json";
import permissionGroups from "../../../src/config/permission-groups.json";
import generatedTypes from "./commands.ts?raw";
import { renderCommands } from "../../scripts/gen-commands.mjs";

interface Arg {
  key: string;
  type: string;
  optional?: boolean;
  record?: string;
  fields?: Arg[];
}

interface Command {
  name: string;
  module: string;
  args: Arg[];
  states: { key: string; type: string }[];
  runs: string;
  pool?: boolean;
  body: string;
  headers?: { name: string; optional?: boolean; encoded?: boolean }[];
  reply: string;
  groups: string[];
}

const commands = commandList.commands as Command[];
const groupNames = permissionGroups.groups.map((g) => g.name);

describe("the command list", () => {
  it("matches the page's generated command types", () => {
    expect(generatedTypes, "run `npm run gen:commands`").toBe(renderCommands(commandList));
  });

  it("holds every command once, by its exact snake_case name", () => {
    const names = commands.map((c) => c.name);
    expect(names).toHaveLength(197);
    expect(new Set(names).size).toBe(names.length);
    for (const name of names) expect(name).toMatch(/^[a-z][a-z0-9]*(_[a-z0-9]+)*$/);
  });

  it("gives every argument a known type and every record its name", () => {
    const types = Object.keys(commandList.argumentTypes);
    const check = (arg: Arg) => {
      expect(types, `${arg.key}`).toContain(arg.type);
      expect(arg.key).toMatch(/^[a-z][A-Za-z0-9]*$/);
      if (arg.type === "record" || arg.type === "record-list") expect(arg.record, arg.key).toBeTruthy();
      arg.fields?.forEach(check);
    };
    for (const command of commands) {
      command.args.forEach(check);
      expect(new Set(command.args.map((a) => a.key)).size, command.name).toBe(command.args.length);
    }
  });

  it("keeps headers to raw-body commands, which read no keys", () => {
    for (const command of commands) {
      expect(["json", "bytes"], command.name).toContain(command.body);
      expect(["json", "bytes"], command.name).toContain(command.reply);
      if (command.body === "bytes") {
        expect(command.args, command.name).toEqual([]);
        expect(Array.isArray(command.headers), command.name).toBe(true);
        for (const header of command.headers!) expect(header.name).toMatch(/^[a-z][a-z-]*$/);
      } else {
        expect(command.headers, command.name).toBeUndefined();
      }
    }
  });

  it("uses the blocking pool only in async commands", () => {
    for (const command of commands) {
      expect(["sync", "serial", "async"], command.name).toContain(command.runs);
      if (command.pool) expect(command.runs, command.name).toBe("async");
    }
    expect(commands.filter((c) => c.runs === "sync")).toHaveLength(114);
  });

  it("lists microphones, displays and windows on the blocking pool, never on the window thread", () => {
    for (const name of ["list_microphones", "list_displays", "list_windows"]) {
      const command = commands.find((c) => c.name === name)!;
      expect(command.runs, name).toBe("async");
      expect(command.pool, name).toBe(true);
    }
  });

  it("runs every guide store command one at a time off the window thread", () => {
    const serial = commands.filter((c) => c.runs === "serial").map((c) => c.name);
    expect(serial.sort()).toEqual(
      [
        "agent_create_sop",
        "agent_delete_sop",
        "agent_save_sop",
        "delete_sop_draft",
        "get_sop_draft",
        "list_sop_drafts",
        "read_sop_asset",
        "read_sop_import_file",
        "save_sop_document",
        "sop_cloud_link",
        "write_sop_asset",
        "write_sop_export",
        "write_sop_export_file",
      ].sort(),
    );
  });

  it("names one state type for each state key, except the two kinds of state", () => {
    const typesByKey = new Map<string, Set<string>>();
    for (const { key, type } of commands.flatMap((c) => c.states)) {
      typesByKey.set(key, (typesByKey.get(key) ?? new Set()).add(type));
    }
    for (const [key, types] of typesByKey) {
      expect([...types], key).toHaveLength(key === "state" ? 2 : 1);
    }
  });
});

describe("the permission groups", () => {
  const callersOf = (name: string) => commands.find((c) => c.name === name)!.groups;

  it("grant every command to at least one known group and every group some command", () => {
    for (const command of commands) {
      expect(command.groups.length, command.name).toBeGreaterThan(0);
      for (const group of command.groups) expect(groupNames, command.name).toContain(group);
    }
    for (const group of groupNames) {
      expect(commands.some((c) => c.groups.includes(group)), group).toBe(true);
    }
  });

  it.each([
    [["app-windows"], 126],
    [["main-only"], 26],
    [["app-windows", "capture-stack-window"], 13],
    [["app-windows", "sop-pill-window"], 10],
    [["capture-stack-window"], 7],
    [["area-picker-windows"], 4],
    [["app-windows", "area-picker-windows"], 2],
    [["app-windows", "teleprompter-window"], 2],
    [["text-toast-window"], 4],
    [["app-windows", "capture-stack-window", "text-toast-window"], 1],
    [["sign-in-window"], 1],
    [["app-windows", "capture-stack-window", "sop-pill-window", "area-picker-windows", "text-toast-window", "teleprompter-window"], 1],
  ])("%j may call %i commands", (groups, count) => {
    const key = JSON.stringify([...groups].sort());
    expect(commands.filter((c) => JSON.stringify([...c.groups].sort()) === key)).toHaveLength(count);
  });

  it.each([
    ["start_recording", ["app-windows"]],
    ["agent_undo", ["main-only"]],
    ["copy_text", ["app-windows", "capture-stack-window", "text-toast-window"]],
    ["area_selected", ["area-picker-windows"]],
    ["get_capture_prefs", ["app-windows", "area-picker-windows"]],
    ["auth_token_ready", ["sign-in-window"]],
  ])("%s is for %j", (name, groups) => {
    expect(callersOf(name)).toEqual(groups);
  });

  it("give the framework's basic bundle its 92 operations and 96 operations in all", () => {
    const basics = permissionGroups.frameworkBundles["framework-basics"];
    expect(new Set(basics).size).toBe(92);
    const extra = new Set(
      permissionGroups.groups.flatMap((g) => g.framework).filter((op) => op !== "framework-basics"),
    );
    expect([...extra].sort()).toEqual(["framework:opener.open_url", "framework:opener.reveal_item", "framework:window.close", "framework:window.start_dragging"]);
  });

  it("name no window twice and leave the recording masks out", () => {
    const windows = permissionGroups.groups.filter((g) => g.name !== "main-only").flatMap((g) => g.windows);
    expect(new Set(windows).size).toBe(windows.length);
    expect(windows.some((w) => w.startsWith("recording-mask"))).toBe(false);
  });

  it("allow a plain-http origin only in development builds", () => {
    const origins = permissionGroups.groups.flatMap((g) => g.origins) as { kind: string; address?: string; developmentOnly?: boolean }[];
    for (const origin of origins.filter((o) => o.address?.startsWith("http:"))) {
      expect(origin.developmentOnly, origin.address).toBe(true);
    }
  });
});
