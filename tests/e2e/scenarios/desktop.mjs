// The application as a desktop sees it: started again while it runs with no window shown, and its overlay on
// the primary monitor of two.

export default (kit) => {
  const { assert, run, sleep, eventually, start, stop, xinfo, mainWindow, mappedOverlay, completeOnboarding,
          writeSettings, APP } = kit;
  const x = (rig, ...args) => run("xdotool", args, { env: rig.env() });
  const settings = (changes) => ({ active_model: "tiny.en", default_mode: "general", overlay_position: { x: 0, y: 0 },
                                   overlay_hidden: false, theme: "dark", overlay_color: "#141414",
                                   overlay_accent_color: "#ffffff", ...changes });

  // The main window hidden by its own Ctrl+W, as a user closes it; then a second start brings it back, mapped and
  // focused, and ends with 0.
  async function secondStartBringsBackTheMainWindow(rig) {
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
      const second = start(APP, [], rig.env({ DESKTOP_STARTUP_ID: "e2e-launcher_TIME0" }));
      const code = await Promise.race([second.exited, sleep(20000).then(() => "still running")]);
      await stop(second);
      assert.equal(code, 0, second.output);
      assert.match(second.output, /already running for this user .*its main window is shown/);
      await eventually("the main window mapped again", async () => (await xinfo(rig, main.id)).mapped);
      const focused = async () => Number((await x(rig, "getwindowfocus")).stdout.trim());
      await eventually("the main window focused", async () => (await focused()) === Number(main.id));
      assert.match(first.output, /started again: showing the main window/);
      assert.equal(first.code, undefined, "the first instance goes on");
    } finally {
      await stop(first);
    }
  }

  return {
    async second_start_during_onboarding(rig) {
      // Onboarding not done: no overlay, so the main window is the only way back.
      await secondStartBringsBackTheMainWindow(rig);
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
      await mappedOverlay(rig, (w) => w.x + w.width / 2 === 1280 + 1920 / 2 && w.y === 20);
      // Reset places the window's corner for the defined width, whatever size the view has given it.
      assert.deepEqual(await rig.invoke("overlay", "reset_overlay_position"), { value: null });
      await mappedOverlay(rig, (w) => w.x === 1280 + (1920 - 128) / 2 && w.y === 20);
    },

    screens: { overlay_primary_monitor: { width: 3200, height: 1080 } },
  };
};
