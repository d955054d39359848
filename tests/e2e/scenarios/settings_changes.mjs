// Changes of the settings from every writer at once: the page's tabs, the theme toggle, the overlay's own saves and
// a damaged file. Each change must be in settings.json afterwards, whatever came between.
export default ({ assert, fs, path, eventually, readSettings, writeStored, clickIn, pageText,
                  openSettingsTab, artifact, settledOverlay }) => {
  const stored = {
    active_model: "base.en", default_mode: "general", overlay_position: { x: 400, y: 20 }, overlay_hidden: false,
    theme: "dark", overlay_color: "#141414", overlay_accent_color: "#ffffff",
  };

  async function settingsPage(rig, files = { "settings.json": stored }) {
    writeStored(rig, { onboarding_complete: "", ...files });
    await rig.launch({ LANG: "en_US.UTF-8", TZ: "UTC" });
    await eventually("the navigation", () => clickIn(rig, ".main-nav__tab", "Settings"));
    await eventually("the settings page", () => pageText(rig, ".settings-tab--active", "General"));
  }

  // Waits until the file holds `fields`, and returns it.
  const storedWith = (rig, what, fields) =>
    eventually(what, async () => {
      const now = readSettings(rig);
      return Object.entries(fields).every(([key, value]) => JSON.stringify(now[key]) === JSON.stringify(value)) && now;
    });

  return {
    async settings_theme_and_mode_together(rig) {
      await settingsPage(rig);
      await openSettingsTab(rig, "Dictation");
      // Both in one turn of the page, before either change has been answered.
      const { value } = await rig.call("main", `(() => {
        const chip = [...document.querySelectorAll(".dictation-mode-chip")].find((b) => b.textContent === "Code");
        const light = [...document.querySelectorAll(".theme-toggle__btn")].find((b) => b.textContent === "Light");
        if (!chip || !light) return false;
        chip.click();
        light.click();
        return true;
      })()`);
      assert.equal(value, true);
      const after = await storedWith(rig, "both changes stored", { default_mode: "code", theme: "light" });
      assert.deepEqual(after, { ...stored, default_mode: "code", theme: "light" });
      await eventually("both shown", async () =>
        (await pageText(rig, ".dictation-mode-chip--active", "Code"))
        && (await rig.call("main", "document.documentElement.getAttribute('data-theme')")).value === "light");
    },

    async settings_overlay_writes_between(rig) {
      await settingsPage(rig);
      await openSettingsTab(rig, "Overlay");
      // The overlay stores a position after the page has read the settings, and tells nobody.
      assert.deepEqual(await rig.invoke("overlay", "save_overlay_position", { x: 777, y: 33 }), { value: null });
      await eventually("a pill colour", () => clickIn(rig, '.overlay-settings__swatch[aria-label="Forest"]'));
      await storedWith(rig, "the colour stored", { overlay_color: "#14532d" });
      assert.deepEqual(readSettings(rig).overlay_position, { x: 777, y: 33 }, "the overlay's position is kept");

      // A reset stores no position, and the moves that follow it (the core's placing, the view's resize) store
      // none either, so the next start centres the overlay on whatever screen it has.
      assert.deepEqual(await rig.invoke("main", "reset_overlay_position"), { value: null });
      await settledOverlay(rig);
      assert.deepEqual(readSettings(rig).overlay_position, { x: 0, y: 0 });

      // A hide of any length leaves settings the page can go on changing.
      assert.deepEqual(await rig.invoke("main", "hide_overlay_for", { hours: 1e15 }), { value: null });
      // The last instant the page's dates can show: midnight UTC, shown in the pinned zone.
      await eventually("the timed status", () => pageText(rig, ".overlay-settings__status", "Status: Hidden until 12:00 AM"));
      await openSettingsTab(rig, "Dictation");
      await eventually("a mode", () => clickIn(rig, ".dictation-mode-chip", "Email"));
      const after = await storedWith(rig, "the mode stored", { default_mode: "email" });
      assert.equal(after.overlay_hidden_until, 8.64e15);
      assert.equal(after.overlay_hidden, true);
      assert.equal(after.overlay_color, "#14532d");
      assert.equal(await rig.call("main", "document.querySelector('.settings-error')?.textContent ?? null").then((r) => r.value), null);
    },

    async settings_damaged_file_repaired(rig) {
      await settingsPage(rig, { "settings.json": "{ not json" });
      await eventually("the notice", () => pageText(rig, ".settings-error--unreadable",
        "The stored settings could not be read, so the defaults are shown. Your next change replaces them."));
      await openSettingsTab(rig, "Dictation");
      await artifact(rig, "main", "settings-unreadable");
      await eventually("a mode", () => clickIn(rig, ".dictation-mode-chip", "Email"));
      const after = await storedWith(rig, "the change stored", { default_mode: "email" });
      assert.deepEqual(after, { ...stored, overlay_position: { x: 0, y: 0 }, default_mode: "email" });
      const aside = fs.readdirSync(rig.dataDir).filter((name) => name.startsWith("settings.json.unreadable-"));
      assert.equal(aside.length, 1, "the damaged file is kept");
      assert.equal(fs.readFileSync(path.join(rig.dataDir, aside[0]), "utf8"), "{ not json");
      await eventually("the notice gone", async () =>
        (await rig.call("main", "document.querySelector('.settings-error--unreadable')")).value === null);
    },
  };
};
