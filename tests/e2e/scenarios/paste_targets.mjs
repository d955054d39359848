// Hotkey dictations into applications nobody here wrote: terminals of the xterm and VTE families, whose programs
// see every byte the paste delivers, Tk and Qt text fields; and Ctrl+Alt shortcuts, which must stay shortcuts.
import { spawn } from "node:child_process";

const TARGETS = new URL("../targets/", import.meta.url).pathname;
// Debian's interpreter, which the python3-tk and python3-pyqt5 packages serve.
const PYTHON = "/usr/bin/python3";

export default (kit) => {
  const { assert, fs, path, run, sleep, eventually, start, xwindows, xinfo, launchForHotkey, makeSpeech, feed,
          startPasteTarget, PASTE_TARGET } = kit;
  const spoken = "please send the report today";
  const names = ["hotkey:start_recording", "hotkey:stop_recording", "transcription:complete", "recording:error"];
  const CONTROL = /[\x00-\x1f\x7f]/;

  // The application with a pipe microphone and a scripted model, its main page recording the hotkey's events;
  // `hold` makes one hotkey dictation and answers the events it gave.
  async function dictationRig(rig) {
    const { pulse, log } = await launchForHotkey(rig, spoken);
    const listened = await rig.call("main", `(window.__hk = [], Promise.all(${JSON.stringify(names)}.map((n) =>
      q.listen(n, (e) => window.__hk.push({ event: e.event, payload: e.payload }))))).then(() => null)`);
    assert.deepEqual(listened, { value: null });
    const speech = await makeSpeech(rig, spoken);
    const keys = (...args) => run("xdotool", args, { env: rig.env() });
    const events = async () => (await rig.in("main"), rig.wd.execute("return window.__hk"));
    const history = async () => (await rig.invoke("main", "get_transcription_history")).value;

    // Holds Ctrl+Alt while the speech plays and `during` runs, then releases; the events until the result.
    async function hold({ during = async () => {} } = {}) {
      const before = (await events()).length;
      await keys("keydown", "ctrl+alt");
      await feed(pulse.fifo, speech);
      await during();
      await sleep(300);
      await keys("keyup", "alt+ctrl");
      return eventually("the hold's result", async () => {
        const got = (await events()).slice(before);
        return got.some((e) => e.event === "transcription:complete") && got;
      }, 60000);
    }
    return { log, keys, hold, history };
  }

  // Gives the keyboard focus to the mapped top-level window of `instance` (its WM_CLASS instance name), until
  // `ready` agrees.
  async function focus(rig, instance, ready = async () => true) {
    await eventually(`the focus of ${instance}`, async () => {
      let focused = false;
      for (const w of await xwindows(rig, instance)) {
        if ((await xinfo(rig, w.id)).mapped) {
          await run("xdotool", ["windowfocus", "--sync", w.id], { env: rig.env() });
          focused = true;
        }
      }
      return focused && ready();
    });
  }

  // A program of another toolkit, started without a session bus, with its output collected.
  function startTarget(rig, command, args) {
    const proc = start(command, args, rig.env({ DBUS_SESSION_BUS_ADDRESS: "disabled:", GSETTINGS_BACKEND: "memory",
                                                QT_QPA_PLATFORM: "xcb" }));
    (rig.helpers ??= []).push(proc);
    return proc;
  }

  // The last "text:" line of a field's output, with its escapes undone.
  const fieldText = (proc) => {
    const last = proc.output.split("\n").filter((l) => l.startsWith("text:")).pop();
    return last === undefined ? "" : last.slice(5).replace(/\\n/g, "\n").replace(/\\\\/g, "\\");
  };

  // One dictation into the focused application: pasted, and saved once.
  async function dictateInto(rig, d, arrived) {
    const before = (await d.history()).length;
    const got = await d.hold();
    assert.deepEqual(got.map((e) => e.event), names.slice(0, 3));
    const result = got[2].payload;
    assert.equal(result.pasted, true, JSON.stringify(result));
    assert.match(result.transcript.toLowerCase(), /send the report today/);
    await eventually("the text in the other application", async () => arrived(result.transcript));
    await sleep(500); // a second paste would have come by now
    assert.ok(arrived(result.transcript), "the text arrived exactly once");
    assert.equal((await d.history()).length, before + 1);
    return result.transcript;
  }

  return {
    async paste_terminals(rig) {
      const d = await dictationRig(rig);
      const reader = path.join(TARGETS, "byte_reader.py");
      const terminals = [
        { instance: "xterm", command: "xterm", chord: "Shift+Insert" },
        { instance: "lxterminal", command: "lxterminal", chord: "Ctrl+Shift+V", args: ["--no-remote"] },
      ];
      for (const t of terminals) {
        const out = path.join(rig.dir, `${t.instance}.bytes`);
        const proc = startTarget(rig, t.command, [...(t.args ?? []), "-e", PYTHON, reader, out]);
        await eventually(`${t.instance}'s reader`, async () => fs.existsSync(`${out}.ready`) || (proc.code !== undefined
          ? Promise.reject(new Error(`${t.instance} ended: ${proc.output}`)) : false));
        await focus(rig, t.instance);
        const bytes = () => fs.readFileSync(out, "latin1");
        const text = await dictateInto(rig, d, (transcript) => bytes() === transcript);
        assert.doesNotMatch(bytes(), CONTROL, `no control character reached the program in ${t.instance}`);
        assert.match(d.log(), new RegExp(`\\[paste\\] focused window class="[^"]*" instance="${t.instance}" → ${t.chord.replace(/\+/g, "\\+")} \\(table\\)\\n`));
        assert.ok(!d.log().includes(text), "the transcript never reaches the log");
      }
    },

    async paste_toolkits(rig) {
      const d = await dictationRig(rig);
      const fields = [
        { instance: "tk_entry", command: PYTHON, args: [path.join(TARGETS, "tk_entry.py")] },
        { instance: "qt_entry.py", command: PYTHON, args: [path.join(TARGETS, "qt_entry.py")] },
      ];
      for (const f of fields) {
        const proc = startTarget(rig, f.command, f.args);
        await eventually(`${f.instance}'s window`, async () => proc.code === undefined
          ? (await xwindows(rig, null)).length > 0 : Promise.reject(new Error(`${f.instance} ended: ${proc.output}`)));
        const instance = await eventually(`${f.instance}'s class`, async () => {
          const { stdout } = await run("xwininfo", ["-root", "-children"], { env: rig.env() });
          const m = /\("([^"]*)" "[^"]*"\)/g;
          for (const [, name] of stdout.matchAll(m)) if (name.startsWith(f.instance.replace(".py", ""))) return name;
          return false;
        });
        await focus(rig, instance, async () => proc.output.split("\n").includes("focus"));
        await dictateInto(rig, d, (transcript) => fieldText(proc) === transcript);
        assert.match(d.log(), /\[paste\] focused window class="[^"]*" instance="[^"]*" → Ctrl\+V \(default\)\n/);
      }
    },

    async shortcuts_stay_shortcuts(rig) {
      const d = await dictationRig(rig);
      const target = startPasteTarget(rig);
      await focus(rig, "paste_target", async () => target.lines.includes("focus"));
      const grab = spawn(path.join(path.dirname(PASTE_TARGET), "grab_key"), ["t"], { env: rig.env(),
                                                                                     stdio: ["pipe", "pipe", "pipe"] });
      const grabber = { child: grab, output: "", code: undefined };
      grab.stdout.on("data", (chunk) => (grabber.output += chunk));
      grabber.exited = new Promise((resolve) => grab.once("exit", (code) => resolve((grabber.code = code))));
      (rig.helpers ??= []).push(grabber);
      await eventually("the shortcut daemon's grab", async () => grabber.output.includes("grabbed"));
      const history = await d.history();

      const shortcuts = [
        ["Ctrl+Alt+Right in a focused GTK entry", () => d.keys("key", "Right")],
        ["Ctrl+Alt+T under another client's grab", () => d.keys("key", "t")],
      ];
      for (const [what, press] of shortcuts) {
        const got = await d.hold({ during: press });
        assert.deepEqual(got.map((e) => e.event), names.slice(0, 3), what);
        assert.deepEqual(got[2].payload, { transcript: "", pasted: false, filtered: true }, what);
        await sleep(500);
        assert.equal(target.text(), "", `nothing pasted: ${what}`);
        assert.deepEqual(await d.history(), history, `history unchanged: ${what}`);
      }
      assert.ok(grabber.output.includes("pressed"), "the grabbing client got its shortcut");
      assert.equal(d.log().match(/\[hotkey\] combo \+ key → Cancel/g).length, 2);
      assert.doesNotMatch(d.log(), /\[paste\]/, "no paste was tried");

      // A plain hold afterwards still dictates.
      const text = await dictateInto(rig, d, (transcript) => target.text() === transcript);
      assert.equal((await d.history()).at(-1).text, text);
      grab.stdin.end();
    },
  };
};
