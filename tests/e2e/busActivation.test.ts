// The desktop's way to start the program through the session bus: with ./dev install's files in a
// private home and a session bus of the test's own that reads the installed service file, a call to
// the program's name starts it in the background, and the call reaches it; a tovrenic:// link opened
// with gio reaches the copy the bus started; a program that squats the name is handed no link.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import { startDesktop, until, type RunningDesktop } from "./support/desktop";
import { buildDir, busNameOf, homeEnvironment } from "./support/host";

const root = fileURLToPath(new URL("../..", import.meta.url));
const squatter = join(buildDir, "tests/native/shell/single_instance/tovrenic_bus_squatter");
const name = "com.tovrenic.desktop";
const path = "/com/tovrenic/desktop";

// No desktop environment to hand links or launches to, only the private home's files.
const noDesktop = { XDG_CURRENT_DESKTOP: "", DESKTOP_SESSION: "", KDE_FULL_SESSION: "", GNOME_DESKTOP_SESSION_ID: "" };

// Installs the launcher, the link handler and the service file into `home`, and writes the
// configuration of a session bus that listens at `home`/bus and starts the services installed there.
function prepareBus(home: string, env: Record<string, string>): Record<string, string> {
  const clean = { PATH: process.env.PATH!, DISPLAY: process.env.DISPLAY!, TOVRENIC_BUILD_DIR: buildDir };
  const run = spawnSync(join(root, "dev"), ["install"], { env: { ...clean, ...env }, encoding: "utf8" });
  expect(run.status, run.stderr).toBe(0);
  writeFileSync(
    join(home, "bus.conf"),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${home}/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${env.XDG_DATA_HOME}/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  return { ...noDesktop, DBUS_SESSION_BUS_ADDRESS: `unix:path=${home}/bus` };
}

// A shell that runs the private bus, then `steps`, and stays until the bus ends; the program the bus
// or gio starts writes to its output.
const onPrivateBus = (steps: string) => [
  "sh",
  "-c",
  `dbus-daemon --nofork --nopidfile --config-file="$HOME/bus.conf" &
  until [ -S "$HOME/bus" ]; do sleep 0.02; done
  ${steps}
  wait`,
];

const call = (method: string, ...args: string[]) =>
  `gdbus call --session --dest ${name} --object-path ${path} --method org.freedesktop.Application.${method} ${args.join(" ")} >&2`;

function onBus(desktop: RunningDesktop, ...args: string[]) {
  return spawnSync(args[0], args.slice(1), {
    env: { ...(process.env as Record<string, string>), ...envOf(desktop.home) },
    encoding: "utf8",
    timeout: 20_000,
  });
}

// The environment the program in `home` has, on its private bus.
function envOf(home: string): Record<string, string> {
  return { ...homeEnvironment(home), ...noDesktop, TOVRENIC_TEST_CONTROL: "1", DBUS_SESSION_BUS_ADDRESS: `unix:path=${home}/bus` };
}

// The command line of the process that owns `owned` on the private bus.
function ownerCommandLine(desktop: RunningDesktop, owned: string): string[] {
  const owner = onBus(desktop, "gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
    "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", owned);
  const pid = Number(/uint32 (\d+)/.exec(owner.stdout)?.[1]);
  expect(pid, owner.stderr).toBeGreaterThan(0);
  return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
}

const toastOf = (id: string) => `return document.querySelector('[data-toast-id="desktop-link-${id}"]')?.textContent ?? ""`;
const mainVisible = async (desktop: RunningDesktop) => (await desktop.windows()).find((window) => window.label === "main")?.visible === true;

describe.skipIf(!process.env.DISPLAY)("starting the program through the session bus", () => {
  let desktop: RunningDesktop | undefined;

  afterEach(async () => {
    await desktop?.stop();
    desktop = undefined;
  });

  test("Activate starts the program by the bus and shows its main window; a link opened with gio then reaches that copy", async () => {
    desktop = await startDesktop("tovrenic", [], { prepare: prepareBus, via: onPrivateBus(call("Activate", "{}")) });
    await desktop.waitForWindow("main", (window) => window.visible);
    expect(ownerCommandLine(desktop, name)).toContain("--bus-service");

    await desktop.hide("main");
    await until("the main window hidden", async () => !(await mainVisible(desktop!)));
    const open = onBus(desktop, "gio", "open", "tovrenic://edit/abc_123");
    expect(open.status, open.stderr).toBe(0);
    expect(open.stderr).toContain("already running");
    expect((await desktop.waitFor<string>("main", toastOf("abc_123"), 20_000)).length).toBeGreaterThan(0);
    expect(await mainVisible(desktop)).toBe(true);
  });

  test("Open starts the program by the bus in the background, and its link reaches that copy", async () => {
    desktop = await startDesktop("tovrenic", [], { prepare: prepareBus, via: onPrivateBus(call("Open", "\"['tovrenic://edit/def_456']\"", "{}")) });
    expect((await desktop.waitFor<string>("main", toastOf("def_456"), 20_000)).length).toBeGreaterThan(0);
    expect(ownerCommandLine(desktop, name)).toContain("--bus-service");
  });

  test("a program that squats the names is handed no link opened with gio: the program's own start says who holds its name and takes the link", async () => {
    desktop = await startDesktop("tovrenic", [], {
      prepare(home, env) {
        const extra = prepareBus(home, env);
        // The bus name the launcher's activation uses, and the one a start in this home owns.
        writeFileSync(join(home, "names"), `${name}\n${busNameOf(home)}\n`);
        return extra;
      },
      via: onPrivateBus(`n=0
  while read owned; do
    n=$((n + 1))
    "${squatter}" "$owned" >"$HOME/squatter-$n.out" &
    until grep -q owned "$HOME/squatter-$n.out"; do sleep 0.02; done
  done <"$HOME/names"
  gio open tovrenic://edit/ghi_789`),
    });
    const home = desktop.home;
    expect((await desktop.waitFor<string>("main", toastOf("ghi_789"), 20_000)).length).toBeGreaterThan(0);
    const own = readFileSync(join(home, "squatter-2.out"), "utf8");
    const pid = /owned (\d+)/.exec(own)![1];
    expect(desktop.output().stderr).toMatch(new RegExp(`another program \\(process ${pid}, [^)]*tovrenic_bus_squatter\\) holds the name ${busNameOf(home)}`));
    // The squatter of the launcher's name hears what the desktop asks of that name (so it would
    // have heard a link sent there), but no link came to either squatter.
    const activate = onBus(desktop, "sh", "-c", call("Activate", "{}"));
    expect(activate.status, activate.stderr).toBe(0);
    expect(readFileSync(join(home, "squatter-1.out"), "utf8")).toContain("handed: Activate");
    for (const file of ["squatter-1.out", "squatter-2.out"]) expect(readFileSync(join(home, file), "utf8")).not.toMatch(/handed:.*tovrenic:/);
  });
});
