// Dictations back to back through the pages' own commands, as the overlay's pill and the main window make them:
// "load_model" (a freshly scripted model each time, so that every dictation has a text of its own),
// "start_recording", speech into a pipe microphone, "stop_recording" answered after the paste, and bursts of
// events to both windows in between. Every command must answer, every text must reach the other application
// once and in order, and the history must hold it when it is added.

export default ({ assert, fs, path, run, sleep, eventually, startPipePulse, makeSpeech, feed, startPasteTarget,
                  xwindows, xinfo, MODEL_TOOL }) => {
  const BURST = 25;
  const WARM_UP = 20;

  // Resident memory in kB of a process, or 0 once it is gone.
  const rssKb = (pid) => {
    try {
      return Number(/^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
    } catch {
      return 0;
    }
  };
  const childrenOf = (pid) => fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return new RegExp(`^PPid:\\s+${pid}$`, "m").test(fs.readFileSync(`/proc/${p}/status`, "utf8"));
    } catch {
      return false;
    }
  });
  const nameOf = (pid) => {
    try {
      return /^Name:\s+(.*)$/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1];
    } catch {
      return "";
    }
  };
  // The program, its shared web process, and the whole tree (program, web, network and companion processes).
  const memory = (app) => {
    let tree = 0;
    let web = 0;
    const visit = (pid) => {
      const rss = rssKb(pid);
      tree += rss;
      if (nameOf(pid).startsWith("WebKitWebProces")) web += rss;
      for (const child of childrenOf(pid)) visit(child);
    };
    visit(app);
    return { program: rssKb(app), web, tree };
  };

  async function soak(rig, dictations, { measure = false } = {}) {
    const pulse = await startPipePulse(rig);
    const models = path.join(rig.dataDir, "whisper-models");
    fs.mkdirSync(models, { recursive: true });
    // A load of the model already loaded does nothing: dictation n's model goes to the id that is not loaded.
    const modelOf = (n) => (n % 2 === 0 ? "base.en" : "tiny.en");
    // Written beside the model and renamed over it, so that a load never reads a half-written file.
    const scriptModel = async (n) => {
      const next = path.join(models, "next.bin");
      await run(MODEL_TOOL, ["--text", ` soak entry number ${n} done`, next]);
      fs.renameSync(next, path.join(models, `ggml-${modelOf(n)}.bin`));
    };
    await scriptModel(0);
    await rig.launch({ PULSE_SERVER: pulse.address });
    const app = rig.app;
    // A stop answers after its transcription, which a loaded machine may stretch past the driver's 30 s.
    await rig.wd.request("POST", rig.wd.s("/timeouts"), { script: 120000 });
    const alive = () => assert.equal(app.code, undefined, `the application ended (${app.code})`);
    const answer = async (label, command, args) => {
      const reply = await rig.invoke(label, command, args);
      alive();
      assert.ok(!("error" in reply), `${command} from ${label}: ${JSON.stringify(reply)}`);
      return reply.value;
    };

    const settings = await answer("main", "get_settings");
    await answer("main", "save_settings", { settings: { ...settings, microphone_device: "Pipe Microphone" } });
    await answer("main", "show_overlay");
    for (const label of ["main", "overlay"]) {
      const r = await rig.call(label, `(window.__soak = 0, q.listen("e2e:soak", () => window.__soak++)).then(() => null)`);
      assert.deepEqual(r, { value: null }, label);
    }
    const target = startPasteTarget(rig);
    await eventually("the paste target's focus", async () => {
      for (const w of await xwindows(rig, "paste_target")) {
        if ((await xinfo(rig, w.id)).mapped) await run("xdotool", ["windowfocus", "--sync", w.id], { env: rig.env() });
      }
      return target.lines.includes("focus");
    });
    const speech = await makeSpeech(rig, "soak");

    let pasted = "";
    const samples = [];
    let crashes = 0;
    let done = 0;
    const begin = Date.now();
    try {
      for (let i = 1; i <= dictations; i++) {
        // Two of three from the main window, one from the overlay; the model loaded from the other one.
        const label = i % 3 === 0 ? "overlay" : "main";
        const other = label === "main" ? "overlay" : "main";
        await scriptModel(i);
        assert.equal(await answer(other, "load_model", { modelId: modelOf(i) }), null);
        assert.equal(await answer(label, "start_recording"), null);
        await feed(pulse.fifo, speech);
        const result = await answer(label, "stop_recording");
        assert.equal(result.pasted, true, `dictation ${i}: ${JSON.stringify(result)}`);
        assert.match(result.transcript, new RegExp(`\\b${i}\\b`), `dictation ${i} has its own text`);
        pasted += result.transcript;
        await eventually(`dictation ${i} in the other application`, async () => target.text() === pasted);
        const history = await answer("main", "get_transcription_history");
        assert.equal(history.length, Math.min(i, 50), `dictation ${i}: history length`);
        assert.equal(history.at(-1).text, result.transcript, `dictation ${i} is the newest history entry`);
        await answer("main", "automation:emit_burst", { event: "e2e:soak", payload: `after ${i}`, count: BURST });
        done = i;
        if (measure && i > WARM_UP) samples.push({ i, ...memory(app.child.pid) });
        if (measure && i % 50 === 0) console.error(`page_soak: ${i} dictations`);
      }
      for (const label of ["main", "overlay"]) {
        await rig.in(label);
        await eventually(`every burst in ${label}`, async () =>
          (await rig.wd.execute("return window.__soak")) === dictations * BURST);
      }
    } catch (error) {
      // A driver that lost its page answers first: give an ending application the time to be seen ending.
      await Promise.race([app.exited, sleep(5000)]);
      if (!measure) throw error;
      console.log(`after ${done} dictations, the application ${app.code === undefined ? "runs" : `ended (${app.code})`}:` +
                  `\n${app.output.slice(-4000)}`);
      if (app.code === undefined) throw error;
      crashes = 1;
    }
    return { done, crashes, samples, ms: Date.now() - begin };
  }

  // The count of the short run: CI's default, fewer under the sanitizers.
  const shortCount = () => Number(process.env.QUILLORBANT_PAGE_SOAK_DICTATIONS ?? 60);

  return {
    async page_soak(rig) {
      const { done } = await soak(rig, shortCount());
      assert.equal(done, shortCount());
    },

    benchmarks: {
      async page_soak(rig) {
        const count = Number(process.env.QUILLORBANT_PAGE_SOAK_DICTATIONS ?? 200);
        const { done, crashes, samples, ms } = await soak(rig, count, { measure: true });
        console.log(`page_soak_dictations: ${done}`);
        console.log(`page_soak_seconds: ${(ms / 1000).toFixed(0)}`);
        if (samples.length >= 10) {
          // Each dictation swaps a model and frees a transcription's buffers, so a single reading swings by tens
          // of MB: the growth is the least-squares slope over every reading after the warm-up.
          const per100 = (key) => {
            const mean = (f) => samples.reduce((sum, s) => sum + f(s), 0) / samples.length;
            const [mi, mk] = [mean((s) => s.i), mean((s) => s[key])];
            const slope = mean((s) => (s.i - mi) * (s[key] - mk)) / mean((s) => (s.i - mi) ** 2);
            return ((slope * 100) / 1024).toFixed(2);
          };
          const last = samples.at(-1);
          console.log(`page_soak_rss_mb: program ${(last.program / 1024).toFixed(0)}, web process ` +
                      `${(last.web / 1024).toFixed(0)}, tree ${(last.tree / 1024).toFixed(0)}`);
          console.log(`page_soak_rss_growth_per_100_program_mb: ${per100("program")}`);
          console.log(`page_soak_rss_growth_per_100_web_process_mb: ${per100("web")}`);
          console.log(`page_soak_rss_growth_per_100_tree_mb: ${per100("tree")}`);
        }
        console.log(`page_soak_crashes: ${crashes}`);
      },
    },
  };
};
