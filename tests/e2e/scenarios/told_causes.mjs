// What a user is told when dictation cannot record, and when a model is put in place by hand: each cause in its
// own words, in the overlay's toast and on the Microphone tab, and a model folder that is named and watched.

export default (kit) => {
  const { assert, fs, path, run, eventually, waitFor, clickText, artifact, writeSettings, startPulse,
          completeOnboarding, MODEL_TOOL } = kit;
  const en = { LANG: "en_US.UTF-8", TZ: "UTC" };
  const settings = (changes) => ({ active_model: "base.en", default_mode: "general", overlay_position: { x: 0, y: 0 },
                                   overlay_hidden: false, theme: "dark", overlay_color: "#141414",
                                   overlay_accent_color: "#ffffff", ...changes });
  const pulseEnv = (rig) => rig.env({ DISPLAY: undefined, DBUS_SESSION_BUS_ADDRESS: "disabled:" });

  const pill = (rig) => rig.in("overlay").then(() => rig.wd.execute(`const p = document.querySelector(".overlay-pill");
    return p ? { title: p.title, text: p.textContent } : null`));
  const clickPill = (rig) => rig.in("overlay").then(() => rig.wd.execute("document.querySelector('.overlay-pill').click()"));

  // Each cause: how the sound server stands, what the user does, and the words both places must use.
  const causes = {
    recording_error_no_input_device: {
      sources: [],
      title: "No microphone found",
      body: "Connect a microphone or check the sound settings.",
    },
    recording_error_no_sound_server: {
      sources: null,
      title: "Sound server not running",
      body: "No sound server is running to record from. Start PulseAudio or PipeWire.",
    },
    recording_error_source_removed: {
      sources: [["desk_mic", "Desk Microphone"]],
      microphone: "Desk Microphone",
      // The chosen microphone goes while it records: unplugged mid-dictation.
      async during(rig) {
        await eventually("the recording", async () => (await pill(rig))?.title === "Click to stop");
        await eventually("the stream open", async () => /\[audio\] device=/.test(rig.app.output));
        await run("pactl", ["unload-module", "module-null-source"], { env: pulseEnv(rig) });
        await eventually("the stream's failure", async () => /\[audio\] stream error: /.test(rig.app.output));
        await clickPill(rig);
      },
      title: "Microphone not connected",
      body: "\"Desk Microphone\" is not connected. Connect it, or choose another microphone.",
    },
  };

  const scenarios = {};
  for (const [name, cause] of Object.entries(causes)) {
    scenarios[name] = async (rig) => {
      completeOnboarding(rig);
      writeSettings(rig, settings({ microphone_device: cause.microphone ?? null }));
      await run(MODEL_TOOL, ["--text", " unused", path.join(rig.dataDir, "whisper-models", "ggml-base.en.bin")]);
      if (cause.sources !== null) (rig.helpers ??= []).push(await startPulse(rig, cause.sources));
      await rig.launch(en);
      await eventually("the overlay's pill", async () => (await pill(rig)) !== null);
      await clickPill(rig);
      if (cause.during) await cause.during(rig);
      const toast = await eventually("the toast", async () => (await rig.in("overlay"), rig.wd.execute(
        `const t = document.querySelector(".overlay-toast");
         return t && { title: t.querySelector(".overlay-toast__title").textContent,
                       body: t.querySelector(".overlay-toast__body").textContent }`)), 30000);
      assert.deepEqual(toast, { title: cause.title, body: cause.body });
      await artifact(rig, "overlay", `toast-${name}`);

      // The toast's button leads to the tab, which names the same cause.
      await clickText(rig, ".overlay-toast__btn", "Open microphone settings");
      await rig.in("main");
      const problem = await eventually("the tab's problem", () => rig.wd.execute(`const p = document.querySelector(".mic-section__problem");
        return p && { title: p.querySelector(".mic-section__problem-title").textContent,
                      body: p.querySelector(".mic-section__problem-body").textContent }`));
      assert.deepEqual(problem, { title: cause.title, body: cause.body });
      await artifact(rig, "main", `microphone-tab-${name}`);
    };
  }

  scenarios.onboarding_offline = async (rig) => {
    // No download can be made here: the step names the folder, and a file copied in is seen while it shows.
    const models = path.join(rig.dataDir, "whisper-models");
    const whole = path.join(rig.dir, "model.bin");
    await run(MODEL_TOOL, ["--size", "micro", whole]);
    await rig.launch(en);
    await rig.in("main");
    await waitFor(rig, "the first onboarding step", "document.querySelector('.use-case-card')");
    await clickText(rig, ".use-case-card", "Writing");
    await clickText(rig, "button", "Continue →");
    const hint = await eventually("the folder's hint", () => rig.wd.execute(`const c = document.querySelector(".onboarding-offline__path");
      return c && { path: c.textContent, select: getComputedStyle(c).getPropertyValue("-webkit-user-select") }`));
    assert.deepEqual(hint, { path: models, select: "text" });
    await artifact(rig, "main", "onboarding-offline");

    const base = (what) => rig.wd.execute(`const c = [...document.querySelectorAll(".model-card")].find((e) => e.textContent.includes("Base"));
      return c && { downloaded: c.classList.contains("model-card--downloaded"),
                    damaged: c.querySelector(".model-card__damaged")?.textContent ?? null,
                    button: c.querySelector(".model-card__download-btn")?.textContent ?? null, what: arguments[0] }`, [what]);
    // A copy cut short is damaged, never downloaded; the start stays closed.
    fs.mkdirSync(models, { recursive: true });
    const bytes = fs.readFileSync(whole);
    fs.writeFileSync(path.join(models, "ggml-base.en.bin"), bytes.subarray(0, Math.floor(bytes.length / 2)));
    const cut = await eventually("the cut copy seen", async () => {
      const card = await base("cut");
      return card.damaged !== null && card;
    });
    assert.deepEqual(cut, { downloaded: false, what: "cut", button: "Download again",
                            damaged: "The file on disk is damaged or incomplete: download it again, or replace it with a whole copy." });
    await artifact(rig, "main", "onboarding-model-damaged");
    assert.equal(await rig.wd.execute("return document.querySelector('.onboarding-footer .btn--primary').disabled"), true);

    // The whole file copied over it is a model on disk.
    fs.copyFileSync(whole, path.join(models, "ggml-base.en.bin"));
    await eventually("the whole copy seen", async () => (await base("whole")).downloaded);
    assert.equal(await rig.wd.execute("return document.querySelector('.onboarding-footer .btn--primary').disabled"), false);

    await clickText(rig, "button", "← Back");
    await waitFor(rig, "step 1 again", "document.querySelector('.use-case-card--selected')");
  };

  return scenarios;
};
