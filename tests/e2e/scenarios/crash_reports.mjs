// Crash reports through the real application against a loopback receiver: what they never carry of the user's,
// the failures they report, and how the client behaves when the service throttles, fails, stalls or is gone.
export default (kit) => {
  const { assert, fs, path, run, sleep, eventually, start, navigate, reportReceiver, companionOf,
          MODEL_TOOL } = kit;

  // A private PulseAudio on the rig's runtime directory, where the application looks for it: a pipe microphone
  // that feed() fills (the default source), a second microphone, and the command interface that renames one.
  async function startMicrophones(rig, pipeName, otherName) {
    const dir = path.join(rig.dir, "pulse");
    fs.mkdirSync(dir, { recursive: true });
    const fifo = path.join(dir, "mic.fifo");
    const script = path.join(dir, "test.pa");
    fs.writeFileSync(script, [".fail", "load-module module-native-protocol-unix auth-anonymous=1",
      "load-module module-cli-protocol-unix", "load-module module-null-sink sink_name=idle_output",
      `load-module module-pipe-source source_name=pipe_mic file=${fifo} format=s16le rate=16000 channels=1 ` +
        `source_properties="device.description='${pipeName}'"`,
      `load-module module-null-source source_name=other_mic description="${otherName}"`,
      "set-default-source pipe_mic", ""].join("\n"));
    const env = rig.env({ DISPLAY: undefined, DBUS_SESSION_BUS_ADDRESS: "disabled:" });
    const server = start("pulseaudio", ["-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                                        "--disable-shm=yes", "--log-target=stderr",
                                        "--log-level=error"], env);
    (rig.helpers ??= []).push(server);
    await eventually("the private PulseAudio", async () => {
      if (server.code !== undefined) throw new Error(`pulseaudio ended (${server.code}): ${server.output}`);
      return run("pactl", ["info"], { env }).then(() => true, () => false);
    });
    return {
      fifo,
      rename: (description) =>
        run("pacmd", ["update-source-proplist", "pipe_mic", `device.description="${description}"`], { env }),
    };
  }

  // Two seconds of loud noise into the pipe microphone at real-time pace: the scripted model says its text
  // whatever it hears, and the recording is not taken for silence.
  async function feedNoise(fifo) {
    const fd = fs.openSync(fifo, "w");
    try {
      const chunk = Buffer.alloc(320);
      for (let n = 0; n < 200; n++) {
        for (let i = 0; i < chunk.length; i += 2) chunk.writeInt16LE(Math.floor(Math.random() * 16000) - 8000, i);
        fs.writeSync(fd, chunk);
        await sleep(10);
      }
    } finally {
      fs.closeSync(fd);
    }
  }

  async function dictate(rig, fifo) {
    assert.deepEqual(await rig.invoke("main", "start_recording"), { value: null });
    await feedNoise(fifo);
    const { value, error } = await rig.invoke("main", "stop_recording");
    assert.ok(value && !value.filtered && value.transcript, `a transcript: ${JSON.stringify(error ?? value)}`);
    return value.transcript;
  }

  const log = (rig, text) => rig.call("main", `console.log(${JSON.stringify(`[e2e] ${text}`)})`);
  const settingsWith = async (rig, fields) => {
    const settings = (await rig.invoke("main", "get_settings")).value;
    const saved = await rig.invoke("main", "save_settings", { settings: { ...settings, ...fields } });
    assert.deepEqual(saved, { value: null });
  };
  const events = (receiver) => receiver.items("event");
  const tagged = (receiver, key, value) => events(receiver).filter((e) => e.tags?.[key] === value);
  const threadsOf = (pid) => fs.readdirSync(`/proc/${pid}/task`).length;

  // The application under a receiver that answers as `answer` says, with `errors` thread failures and page
  // errors made while it does; it must keep answering commands at once throughout.
  async function underTrouble(rig, receiver, { expectRequestsAtMost }) {
    fs.mkdirSync(rig.dataDir, { recursive: true });
    fs.writeFileSync(path.join(rig.dataDir, "onboarding_complete"), "");
    await rig.launch({ QUILLORBANT_TEST_CRASH_ENDPOINT: receiver.endpoint });
    const pid = rig.app.child.pid;
    await eventually("the companion", async () => companionOf(pid));
    await sleep(500);
    const threads = threadsOf(pid);
    for (let i = 0; i < 100; i++) {
      const thrown = await rig.invoke("main", "automation:throw_on_thread", { message: `failure ${i}` });
      assert.deepEqual(thrown, { value: null });
    }
    await rig.call("main", `(() => {
      for (let i = 0; i < 200; i++) setTimeout(() => { throw new Error("page " + i); }, 0);
    })()`);
    for (let i = 0; i < 5; i++) {
      const begin = Date.now();
      assert.ok((await rig.invoke("main", "get_settings")).value, "the application answers");
      assert.ok(Date.now() - begin < 2000, `answered in ${Date.now() - begin} ms`);
      await sleep(500);
    }
    await sleep(2000);
    assert.ok(receiver.requests() <= expectRequestsAtMost, `${receiver.requests()} requests`);
    assert.ok(threadsOf(pid) <= threads + 2, `threads ${threads} then ${threadsOf(pid)}: the failed ones are gone`);
    assert.equal(rig.app.code, undefined, "still running");
  }

  // A receiver that answers every request as `respond(req, res)` does, counting what reaches it.
  async function troubledReceiver(respond) {
    const http = await import("node:http");
    let requests = 0;
    const server = http.createServer((req, res) => {
      requests++;
      req.resume();
      req.on("end", () => respond(req, res));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    return {
      endpoint: `http://e2ekey@127.0.0.1:${server.address().port}/5`,
      requests: () => requests,
      close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
    };
  }

  return {
    async crash_nothing_private(rig) {
      const receiver = await reportReceiver();
      const [word, oldMic, newMic] = ["Zorblatt", "Desk Mic Quentaro", "Studio Mic Varnholt"];
      const [oldHistory, newHistory] = ["remind me about the quarterly budget", "remind me about the annual budget"];
      const [first, second] = ["please order the blue notebooks", "tell Morwenna the garden gate squeaks"];
      const color = "#a1b2c3";
      const models = path.join(rig.dataDir, "whisper-models");
      fs.mkdirSync(models, { recursive: true });
      await run(MODEL_TOOL, ["--text", ` ${first}`, path.join(models, "ggml-base.en.bin")]);
      await run(MODEL_TOOL, ["--text", ` ${second}`, path.join(models, "ggml-tiny.en.bin")]);
      fs.writeFileSync(path.join(rig.dataDir, "onboarding_complete"), "");
      fs.writeFileSync(path.join(rig.dataDir, "transcription_history.json"),
                       JSON.stringify([{ text: oldHistory, timestamp_ms: 1, model_id: "base.en" }], null, 2));
      const mics = await startMicrophones(rig, oldMic, "Headset Pelagrin");
      try {
        await rig.launch({ QUILLORBANT_TEST_CRASH_ENDPOINT: receiver.endpoint, LANG: "en_US.UTF-8", TZ: "UTC" });
        const home = rig.env().HOME;
        await settingsWith(rig, { overlay_color: color, overlay_hidden: true });
        await log(rig, `colour ${color} in ${home}/.config`);

        // A dictionary word, clicked away on the Dictionary page.
        assert.ok((await rig.invoke("main", "add_vocabulary_terms", { terms: [word] })).value);
        await rig.in("main");
        await navigate(rig, "Dictionary");
        await log(rig, `word ${word}`);
        await eventually("the word's remove button", async () => (await rig.call("main", `(() => {
          const button = document.querySelector(".dictionary-word__remove");
          return button ? (button.click(), true) : false;
        })()`)).value);
        await eventually("the word removed",
                         async () => (await rig.invoke("main", "get_vocabulary")).value.terms.length === 0);

        // The selected microphone, renamed; the dictations on it.
        await settingsWith(rig, { microphone_device: oldMic });
        await log(rig, `microphone ${oldMic}`);
        const heardFirst = await dictate(rig, mics.fifo);
        await log(rig, `heard ${heardFirst}`);
        await mics.rename(newMic);
        await settingsWith(rig, { microphone_device: newMic, active_model: "tiny.en" });
        await log(rig, `microphone ${newMic}`);

        // A history entry edited.
        await log(rig, `history ${oldHistory}`);
        assert.deepEqual(await rig.invoke("main", "update_transcription_entry", { timestampMs: 1, text: newHistory }),
                         { value: null });
        await log(rig, `history ${newHistory}`);
        assert.ok((await rig.invoke("main", "load_model", { modelId: "tiny.en" })).value !== undefined);
        const heardSecond = await dictate(rig, mics.fifo);
        await log(rig, `heard ${heardSecond}`);

        // A worker thread's failure, a command handler's, and the page's own, each naming what is private now.
        const now = `${heardFirst} / ${heardSecond} / ${newHistory} / ${newMic} / ${color} / ${home}/notes`;
        assert.deepEqual(await rig.invoke("main", "automation:throw_on_thread", { message: `thread: ${now}` }),
                         { value: null });
        assert.deepEqual(await rig.invoke("main", "automation_throw", { message: `command: ${now}` }),
                         { error: `command automation_throw failed: command: ${now}`, type: "string" });
        await rig.call("main", `setTimeout(() => { throw new Error(${JSON.stringify(`page: ${now}`)}); }, 0)`);
        const page = await eventually("the page's error event", async () =>
          events(receiver).find((e) => e.platform === "javascript"), 30000);
        await eventually("the thread's and the command's events", async () =>
          tagged(receiver, "thread", "e2e-thrower").length > 0 &&
          tagged(receiver, "command", "automation_throw").length > 0, 30000);
        await sleep(1500);

        assert.equal(tagged(receiver, "thread", "e2e-thrower").length, 1, "one event for the thread");
        assert.equal(tagged(receiver, "command", "automation_throw").length, 1, "one event for the command");
        assert.equal(page.exception.values[0].value, `page: ${Array(5).fill("[redacted]").join(" / ")} / ~/notes`);
        const thread = tagged(receiver, "thread", "e2e-thrower")[0].exception.values[0];
        assert.equal(thread.type, "std::runtime_error");
        assert.match(thread.value, /^thread: \[redacted\]/);
        const crumbs = page.breadcrumbs.values;
        for (const kind of ["word", "microphone", "heard", "history"]) {
          assert.ok(crumbs.some((c) => c.message === `[e2e] ${kind} [redacted]`), `${kind}: ${JSON.stringify(crumbs)}`);
        }
        assert.ok(crumbs.some((c) => c.category === "ui.click" && /dictionary-word__remove$/.test(c.message)),
                  JSON.stringify(crumbs));

        // No byte of any envelope holds any of the user's texts.
        const bytes = Buffer.concat(receiver.envelopes.map((e) => Buffer.from(e.body, "utf8")));
        for (const leak of [word, oldMic, newMic, oldHistory, newHistory, first, second, heardFirst, heardSecond,
                            home, color]) {
          assert.ok(!bytes.includes(Buffer.from(leak, "utf8")), `${JSON.stringify(leak)} left the machine`);
          assert.ok(!bytes.toString("utf8").toLowerCase().includes(leak.toLowerCase()), `${leak}, in another case`);
        }
      } finally {
        await receiver.close();
      }
    },

    async crash_service_throttles(rig) {
      // The session's envelope is answered 429: from then on, a minute of nothing.
      const receiver = await troubledReceiver((req, res) => {
        res.writeHead(429, { "Retry-After": "60" });
        res.end("{}");
      });
      try {
        await underTrouble(rig, receiver, { expectRequestsAtMost: 1 });
      } finally {
        await receiver.close();
      }
    },

    async crash_service_fails(rig) {
      // Every envelope answered 500: each is dropped, and the pages send at most their allowance.
      const receiver = await troubledReceiver((req, res) => {
        res.writeHead(500);
        res.end();
      });
      try {
        await underTrouble(rig, receiver, { expectRequestsAtMost: 1 + 100 + 10 });
      } finally {
        await receiver.close();
      }
    },

    async crash_service_stalls(rig) {
      // Each answer takes 10 s: one request at a time, the rest held up to the queue's limit or dropped.
      const receiver = await troubledReceiver((req, res) => {
        setTimeout(() => res.end("{}"), 10000);
      });
      try {
        await underTrouble(rig, receiver, { expectRequestsAtMost: 2 });
      } finally {
        await receiver.close();
      }
    },

    async crash_service_gone(rig) {
      // Nothing listens at the endpoint's port.
      const receiver = await troubledReceiver((req, res) => res.end());
      await receiver.close();
      await underTrouble(rig, receiver, { expectRequestsAtMost: 0 });
    },
  };
};
