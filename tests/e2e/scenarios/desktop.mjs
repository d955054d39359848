// The application as a desktop sees it: started again while it runs with no window shown, and its overlay on
// the primary monitor of two.

import net from "node:net";

export default (kit) => {
  const { assert, fs, path, run, sleep, eventually, start, stop, xinfo, mainWindow, mappedOverlay,
          completeOnboarding, writeSettings, waitFor, clickIn, clickText, openSettingsTab, artifact, APP } = kit;
  const x = (rig, ...args) => run("xdotool", args, { env: rig.env() });
  const settings = (changes) => ({ active_model: "tiny.en", default_mode: "general", overlay_position: { x: 0, y: 0 },
                                   overlay_hidden: false, theme: "dark", overlay_color: "#141414",
                                   overlay_accent_color: "#ffffff", ...changes });

  // A client of the instance's socket that connects and then sends nothing; resolves once the instance has
  // closed it.
  const idleClient = (socket) => new Promise((connected, failed) => {
    const client = net.connect(socket);
    client.once("error", failed);
    client.once("connect", () => connected({ client, closed: new Promise((resolve) => client.once("close", resolve)) }));
  });

  // The main window hidden by its own Ctrl+W, as a user closes it; then a second start brings it back, mapped and
  // focused, and ends with 0, however many idle clients hold connections to the instance.
  async function secondStartBringsBackTheMainWindow(rig, launcher = {}, idleClients = 0) {
    const first = start(APP, [], rig.env());
    try {
      await eventually("the first instance's start-up line", async () => /setup complete/.test(first.output), 30000);
      const main = await mainWindow(rig);
      await eventually("the main window mapped", async () => (await xinfo(rig, main.id)).mapped);
      await eventually("the main window hidden by Ctrl+W", async () => {
        await x(rig, "windowfocus", "--sync", main.id);
        await x(rig, "key", "--clearmodifiers", "ctrl+w");
        await sleep(300);
        return !(await xinfo(rig, main.id)).mapped;
      });
      const idle = await Promise.all(Array.from({ length: idleClients },
                                                () => idleClient(path.join(rig.dataDir, "instance.socket"))));
      const second = start(APP, [], rig.env(launcher));
      const code = await Promise.race([second.exited, sleep(20000).then(() => "still running")]);
      await stop(second);
      assert.equal(code, 0, second.output);
      assert.match(second.output, /already running for this user .*its main window is shown/);
      await eventually("the main window mapped again", async () => (await xinfo(rig, main.id)).mapped);
      const focused = async () => Number((await x(rig, "getwindowfocus")).stdout.trim());
      await eventually("the main window focused", async () => (await focused()) === Number(main.id));
      assert.match(first.output, /started again: showing the main window/);
      await Promise.race([Promise.all(idle.map((i) => i.closed)),
                          sleep(20000).then(() => assert.fail("an idle client is still connected"))]);
      assert.equal(first.code, undefined, "the first instance goes on");
    } finally {
      await stop(first);
    }
  }

  // The permissions tab, onboarding done, in a session of these variables.
  async function openPermissionsTab(rig, session) {
    completeOnboarding(rig);
    await rig.launch(session);
    await eventually("the navigation", () => clickIn(rig, ".main-nav__tab", "Settings"));
    await openSettingsTab(rig, "Permissions");
    await waitFor(rig, "the permissions tab", "document.querySelector('.perm-list')");
  }

  return {
    async second_start_during_onboarding(rig) {
      // Onboarding not done: no overlay, so the main window is the only way back. Started as a desktop's menu
      // starts it, with a startup id.
      await secondStartBringsBackTheMainWindow(rig, { DESKTOP_STARTUP_ID: "e2e-launcher_TIME0" });
    },

    async second_start_past_idle_clients(rig) {
      // Twenty programs of the user's that connect to the instance and say nothing hold no start back.
      await secondStartBringsBackTheMainWindow(rig, {}, 20);
    },

    async second_start_overlay_hidden(rig) {
      completeOnboarding(rig);
      writeSettings(rig, settings({ overlay_hidden: true }));
      await secondStartBringsBackTheMainWindow(rig);
    },

    async overlay_primary_monitor(rig) {
      // Two monitors side by side, the primary one on the right; only its output is the screen's, so GDK sees it
      // alone, at (1280, 0). A place saved on a screen since gone falls back to the primary's top centre.
      await run("xrandr", ["--setmonitor", "left", "1280/338x800/211+0+0", "none"], { env: rig.env() });
      await run("xrandr", ["--setmonitor", "*right", "1920/508x1080/286+1280+0", "screen"], { env: rig.env() });
      completeOnboarding(rig);
      writeSettings(rig, settings({ overlay_position: { x: 5000, y: 100 } }));
      await rig.launch();
      // Placed at the defined width, then resized by its view to the mini size around the same centre. Until
      // then a resize still to come would move the window that the reset below places.
      await mappedOverlay(rig, (w) => w.width === 56 && w.height === 32 && w.x + w.width / 2 === 1280 + 1920 / 2 &&
                                      w.y === 20);
      // Reset centres the window at the size the view has given it, on the primary monitor's top centre.
      assert.deepEqual(await rig.invoke("overlay", "reset_overlay_position"), { value: null });
      await mappedOverlay(rig, (w) => w.x === 1280 + (1920 - 56) / 2 && w.y === 20);
    },

    async wayland_session_named(rig) {
      // The session's own variable, on the rig's X server: onboarding and the permissions tab say what works.
      await rig.launch({ XDG_SESSION_TYPE: "wayland" });
      assert.match(rig.app.output, /\[quillorbant\] Wayland session: running through XWayland/);
      await rig.in("main");
      await waitFor(rig, "the notice in onboarding", "document.querySelector('.use-case-card') && document.querySelector('.wayland-notice')");
      await artifact(rig, "main", "onboarding-wayland");
      assert.deepEqual(await rig.invoke("main", "get_display_session"), { value: { wayland: true } });
      // The notice pushes nothing out of the window and nothing covers it: "Continue →" is seen in full, and the
      // theme toggle stays clear of the notice, scrolled or not.
      await clickText(rig, ".use-case-card", "Chat");
      const layout = () => rig.wd.execute(`const box = (q) => document.querySelector(q).getBoundingClientRect();
        const t = box(".theme-toggle"), n = box(".wayland-notice");
        const c = [...document.querySelectorAll("button")].find((b) => b.textContent === "Continue →").getBoundingClientRect();
        return { covered: !(t.right <= n.left || n.right <= t.left || t.bottom <= n.top || n.bottom <= t.top),
                 continueShown: c.top >= 0 && c.bottom <= innerHeight }`);
      assert.deepEqual(await layout(), { covered: false, continueShown: true }, "before any scroll");
      await rig.wd.execute("window.scrollTo(0, 1e6); document.querySelectorAll('*').forEach((e) => e.scrollTop = 1e6)");
      assert.deepEqual(await layout(), { covered: false, continueShown: true });
      await artifact(rig, "main", "onboarding-wayland-scrolled");
      await clickText(rig, "button", "Continue →");
      await waitFor(rig, "the model step", "document.querySelectorAll('.model-card').length === 3");
      assert.match(await rig.wd.execute("return document.querySelector('.onboarding-howto').textContent"),
                   /hold Ctrl \+ Alt in any X11 application, speak/);
      await artifact(rig, "main", "onboarding-models-wayland");
    },

    async wayland_session_permissions_tab(rig) {
      await openPermissionsTab(rig, { WAYLAND_DISPLAY: "wayland-0" });
      await waitFor(rig, "the notice", "document.querySelector('.wayland-notice')");
      await waitFor(rig, "the keyboard row", `document.querySelector(".perm-row .perm-row__desc").textContent ===
        "Available for X11 applications only - native Wayland applications see neither the hotkey nor the paste."`);
      await artifact(rig, "main", "settings-permissions-wayland");
      await openSettingsTab(rig, "General");
      await waitFor(rig, "the hotkey's reach", `document.querySelector(".settings-hotkey-row + .settings-section__note")
        .textContent.startsWith("In this Wayland session the hotkey and the paste work only while an X11 application")`);
      await artifact(rig, "main", "settings-general-wayland");
    },

    async wayland_session_not_named_on_x11(rig) {
      await openPermissionsTab(rig, { XDG_SESSION_TYPE: "x11" });
      assert.deepEqual(await rig.invoke("main", "get_display_session"), { value: { wayland: false } });
      await rig.in("main");
      assert.equal(await rig.wd.execute("return document.querySelector('.wayland-notice')"), null);
      assert.doesNotMatch(rig.app.output, /Wayland/);
    },

    async wayland_under_weston(rig) {
      // Debian's weston, headless with XWayland: the program starts on its X server and names the session.
      const runtime = path.join(rig.dir, "run");
      const weston = start("weston", ["--backend=headless-backend.so", "--use-pixman", "--xwayland",
                                      "--socket=wayland-e2e", "--idle-time=0"], rig.env());
      (rig.helpers ??= []).push(weston);
      const display = await eventually("weston's X server", async () => /xserver listening on display (:\d+)/.exec(weston.output)?.[1], 30000);
      assert.ok(fs.existsSync(path.join(runtime, "wayland-e2e")));
      const env = rig.env({ DISPLAY: display, WAYLAND_DISPLAY: "wayland-e2e" });
      const app = start(APP, [], env);
      (rig.helpers ??= []).push(app);
      await eventually("the start-up line", async () => /setup complete/.test(app.output), 60000);
      assert.match(app.output, /Wayland session: running through XWayland/);
      // Weston's window manager frames the windows it maps: searched for by name below the root's children.
      await eventually("the main window mapped on XWayland", async () =>
        (await run("xdotool", ["search", "--onlyvisible", "--name", "^Quillorbant$"], { env })).stdout.trim() !== "", 30000);
      await stop(app);
    },

    screens: { overlay_primary_monitor: { width: 3200, height: 1080 } },
  };
};
