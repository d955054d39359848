// Failures a user meets on the way, through the real application: each must be seen with its fix, and none may
// leave the user stuck.

export default (kit) => {
  const { assert, fs, path, run, sleep, eventually, xinfo, overlayWindow, mainWindow, artifact, waitFor, clickText,
          readSettings, writeSettings, startPulse, openSettingsTab, completeOnboarding, freePort, MODEL_TOOL } = kit;
  const en = { LANG: "en_US.UTF-8", TZ: "UTC" };
  const defaults = { active_model: "base.en", default_mode: "general", overlay_position: { x: 0, y: 0 },
                     overlay_hidden: false, theme: "dark", overlay_color: "#141414", overlay_accent_color: "#ffffff" };

  // The application after its onboarding, on a private sound server with `sources`, shown on a settings tab.
  const settingsOn = async (rig, tab, sources) => {
    completeOnboarding(rig);
    (rig.helpers ??= []).push(await startPulse(rig, sources));
    await launchedOn(rig, tab);
  };
  const launchedOn = async (rig, tab) => {
    await rig.launch(en);
    await rig.in("main");
    await waitFor(rig, "the navigation", "document.querySelector('.main-nav')");
    await clickText(rig, ".main-nav__tab", "Settings");
    await openSettingsTab(rig, tab);
  };

  return {
    screens: { small_screen: { width: 1024, height: 600 } },

    async microphone_not_connected(rig) {
      // Every dictation fails while the stored microphone is gone: the tab must let the user choose again.
      writeSettings(rig, { ...defaults, microphone_device: "Travel Headset" });
      await settingsOn(rig, "Microphone", [["desk_mic", "Desk Microphone"]]);
      await waitFor(rig, "the device list", "document.getElementById('mic-select')");
      const select = () => rig.wd.execute(`const s = document.getElementById("mic-select");
        return { value: s.value, options: [...s.options].map((o) => o.textContent) }`);
      assert.deepEqual(await select(), {
        value: "Travel Headset",
        options: ["System default", "Travel Headset (not connected)", "Desk Microphone"],
      });
      await artifact(rig, "main", "microphone-not-connected");

      await rig.wd.execute(`const s = document.getElementById("mic-select");
        s.value = ""; s.dispatchEvent(new Event("change", { bubbles: true }));`);
      await eventually("System default stored", async () => readSettings(rig).microphone_device == null);
      assert.deepEqual(await select(), { value: "", options: ["System default", "Desk Microphone"] });

      // The permissions tab as it reads on this desktop: the sound server answers and has a microphone.
      await openSettingsTab(rig, "Permissions");
      await waitFor(rig, "both rows granted", "document.querySelectorAll('.perm-dot--ok').length === 2");
      await artifact(rig, "main", "permissions-granted");
    },

    async microphone_only_monitors(rig) {
      // A sound server with outputs only answers, but there is nothing to record from: the row says so.
      await settingsOn(rig, "Permissions", []);
      await waitFor(rig, "the microphone row", `document.querySelector(".perm-row + .perm-row .perm-row__desc")?.textContent
        === "No microphone found - the sound server has no input device, only the monitors of its outputs."`);
      await artifact(rig, "main", "permissions-no-microphone");
    },

    async hotkey_error_toast(rig) {
      // The user has hidden the overlay and no sound server runs: the failed dictation's toast must be seen, and
      // the overlay hides again once it goes.
      completeOnboarding(rig);
      writeSettings(rig, { ...defaults, overlay_hidden: true });
      await run(MODEL_TOOL, ["--text", " unused", path.join(rig.dataDir, "whisper-models", "ggml-base.en.bin")]);
      await rig.launch(en);
      await eventually("the tap", async () => /\[hotkey\] tap active on main run loop\n/.test(rig.app.output));
      const overlay = await overlayWindow(rig);
      const mapped = async () => (await xinfo(rig, overlay.id)).mapped;
      assert.equal(await mapped(), false, "the user has hidden the overlay");
      // The overlay's page registers its listeners after its view has loaded and mounted, the recording ones
      // before the hover one: a hover it shows proves they are all in place before the first press. A hover sent
      // before then reaches no listener, so it is sent again until one is shown.
      await eventually("the overlay's page listening", async () => {
        await rig.call("main", `q.emit("overlay:hover", null)`);
        await rig.in("overlay");
        return rig.wd.execute("return !!document.querySelector('.overlay-pill')?.classList.contains('overlay-pill--mic')");
      });
      await rig.call("main", `q.emit("overlay:unhover", null)`);
      await rig.in("overlay");
      await waitFor(rig, "the hover gone", "!document.querySelector('.overlay-pill').classList.contains('overlay-pill--mic')");
      const keys = (...args) => run("xdotool", args, { env: rig.env() });
      const toast = async () => (await rig.in("overlay"),
        rig.wd.execute("return document.querySelector('.overlay-toast__title')?.textContent ?? null"));

      for (const end of ["dismissed", "timed out"]) {
        await keys("keydown", "ctrl+alt");
        await eventually("the overlay shown for the dictation", mapped);
        await eventually("the failed start", async () => /recording_start failed: Microphone unavailable/.test(rig.app.output));
        await keys("keyup", "alt+ctrl");
        assert.equal(await eventually("the toast", toast), "Sound server not running");
        // The stop's re-hide has run by now; the toast keeps the overlay on screen.
        await sleep(1500);
        assert.equal(await mapped(), true, `the overlay stays while the toast is up (${end})`);
        if (end === "dismissed") {
          await artifact(rig, "overlay", "overlay-error-toast");
          await rig.in("overlay");
          await rig.wd.execute("document.querySelector('.overlay-toast__close').click()");
        }
        await eventually(`the overlay hidden once the toast is ${end}`, async () => !(await mapped()), 15000);
        rig.app.output = "";
      }
    },

    async download_failure(rig) {
      // A download the server refuses (here a proxy that is not there): the card says why and offers a retry.
      const closed = await freePort();
      await rig.launch({ ...en, https_proxy: `http://127.0.0.1:${closed}`, HTTPS_PROXY: `http://127.0.0.1:${closed}` });
      await rig.in("main");
      await waitFor(rig, "the first onboarding step", "document.querySelector('.use-case-card')");
      await clickText(rig, ".use-case-card", "Chat");
      await clickText(rig, "button", "Continue →");
      await waitFor(rig, "the model step", "document.querySelectorAll('.model-card').length === 3");
      await artifact(rig, "main", "onboarding-how-to-dictate");
      await rig.wd.execute(`[...document.querySelectorAll(".model-card")].find((c) => c.textContent.includes("Base"))
        .querySelector(".model-card__download-btn").click()`);
      const reason = await eventually("the failure's reason", () => rig.wd.execute(
        "return document.querySelector('.model-card--recommended .model-card__error')?.textContent ?? null"), 60000);
      assert.match(reason, /^Download error: /);
      assert.equal(await rig.wd.execute(
        "return document.querySelector('.model-card--recommended .model-card__download-btn').textContent"), "Retry download");
      await artifact(rig, "main", "onboarding-download-failed");
      assert.ok(!fs.existsSync(path.join(rig.dataDir, "whisper-models", "ggml-base.en.bin")));
    },

    async small_screen(rig) {
      // The main window does not resize: on a screen lower than it, it fits the work area and its page scrolls.
      completeOnboarding(rig);
      await launchedOn(rig, "Permissions");
      const main = await mainWindow(rig);
      assert.ok(main.height <= 600 - 48, `the window fits the screen: ${JSON.stringify(main)}`);
      assert.ok(main.y >= 0 && main.y + main.height <= 600, `and stands on it: ${JSON.stringify(main)}`);
      await rig.in("main");
      await waitFor(rig, "the rows", "document.querySelectorAll('.perm-row').length === 2");
      const panel = () => rig.wd.execute(`const p = document.querySelector(".settings-panel");
        return { inner: innerHeight, scroll: p.scrollHeight, client: p.clientHeight }`);
      const before = await panel();
      assert.ok(before.inner <= main.height, JSON.stringify(before));
      await artifact(rig, "main", "permissions-small-screen");
      if (before.scroll > before.client) {
        await rig.wd.execute("document.querySelector('.settings-panel').scrollTo(0, 1e6)");
        await artifact(rig, "main", "permissions-small-screen-scrolled");
      }
      // The refresh button at the end of the page can be reached.
      const reachable = await rig.wd.execute(`const b = document.querySelector(".perm-refresh");
        b.scrollIntoView(); const r = b.getBoundingClientRect(); return r.bottom <= innerHeight && r.top >= 0`);
      assert.equal(reachable, true);
    },
  };
};
