// A data folder that cannot hold what the user makes, through the real application: a disk that fills between
// two dictations, a read-only home, and a file where the data folder should be. The user is told each time,
// in the windows, and what the pages list is what the files hold.

export default (kit) => {
  const { assert, fs, path, run, sleep, eventually, stop, xwindows, xinfo, artifact, waitFor, clickText,
          completeOnboarding, launchForHotkey, makeSpeech, feed, startPasteTarget } = kit;
  const en = { LANG: "en_US.UTF-8", TZ: "UTC" };
  const spoken = "please send the report today";
  const names = ["hotkey:start_recording", "hotkey:stop_recording", "transcription:complete", "recording:error"];

  // A tmpfs of its own at `dir` (the tests run as root); the scenario detaches it when it ends, before the rig
  // removes its directory.
  async function mountDisk(dir, size) {
    fs.mkdirSync(dir, { recursive: true });
    await run("mount", ["-t", "tmpfs", "-o", `size=${size},mode=0700`, "tmpfs", dir]);
    return {
      unmount: () => run("umount", ["-l", dir]),
      readOnly: () => run("mount", ["-o", "remount,ro", dir]),
      // Writes a file until the disk takes no more.
      fill() {
        const fd = fs.openSync(path.join(dir, "filler"), "w");
        const block = Buffer.alloc(64 * 1024, 120);
        try {
          for (;;) fs.writeSync(fd, block);
        } catch (error) {
          if (error.code !== "ENOSPC") throw error;
        } finally {
          fs.closeSync(fd);
        }
      },
    };
  }
  const noticeTexts = async (rig) => (await rig.in("main"),
    rig.wd.execute("return [...document.querySelectorAll('.storage-notice')].map((n) => n.textContent)"));

  // The application started on `env` shows the onboarding with the data folder's problem above it.
  async function startsNaming(rig, env, shot) {
    await rig.launch({ ...en, ...env });
    await rig.in("main");
    await waitFor(rig, "the first onboarding step", "document.querySelector('.use-case-card')");
    const texts = await eventually("the data folder's notice", async () => {
      const got = await noticeTexts(rig);
      return got.length > 0 && got;
    });
    await artifact(rig, "main", shot);
    return texts;
  }

  return {
    async dictation_not_saved(rig) {
      // The disk fills between two dictations: the second is pasted, and both windows say it was not saved.
      const disk = await mountDisk(rig.dataDir, "32m");
      try {
        completeOnboarding(rig);
        const { pulse } = await launchForHotkey(rig, spoken);
        for (const label of ["main", "overlay"]) {
          assert.deepEqual(await rig.call(label, `(window.__hk = [], Promise.all(${JSON.stringify(names)}.map((n) =>
            q.listen(n, (e) => window.__hk.push({ event: e.event, payload: e.payload }))))).then(() => null)`),
          { value: null }, label);
        }
        const seen = async (label) => (await rig.in(label), rig.wd.execute("return window.__hk"));
        const target = startPasteTarget(rig);
        await eventually("the paste target's focus", async () => {
          for (const w of await xwindows(rig, "paste_target")) {
            if ((await xinfo(rig, w.id)).mapped) await run("xdotool", ["windowfocus", "--sync", w.id], { env: rig.env() });
          }
          return target.lines.includes("focus");
        });
        const speech = await makeSpeech(rig, spoken);
        const keys = (...args) => run("xdotool", args, { env: rig.env() });
        const dictate = async () => {
          const before = (await seen("overlay")).length;
          await keys("keydown", "ctrl+alt");
          // The first start loads the model and opens the stream: what the pipe gets before then is lost.
          await eventually("the stream open", async () => /\[audio\] device="Pipe Microphone"/.test(rig.app.output));
          await sleep(300);
          await feed(pulse.fifo, speech);
          await sleep(300);
          await keys("keyup", "alt+ctrl");
          const got = await eventually("the dictation's result", async () => {
            const events = (await seen("overlay")).slice(before);
            return events.find((e) => e.event === "transcription:complete");
          }, 60000);
          return got.payload;
        };
        const stored = () => ({
          history: JSON.parse(fs.readFileSync(path.join(rig.dataDir, "transcription_history.json"), "utf8")).length,
          dictations: JSON.parse(fs.readFileSync(path.join(rig.dataDir, "usage_stats.json"), "utf8")).total_dictations,
        });

        const first = await dictate();
        assert.equal(first.pasted, true, JSON.stringify(first));
        assert.equal(first.save_error, undefined, JSON.stringify(first));
        assert.deepEqual(stored(), { history: 1, dictations: 1 });

        disk.fill();
        const second = await dictate();
        assert.equal(second.pasted, true, JSON.stringify(second));
        assert.equal(second.save_error, "History and Usage could not store it: no space is left on the disk.");
        await eventually("both texts in the other application", async () =>
          target.text() === first.transcript + second.transcript);

        await rig.in("overlay");
        const toast = await eventually("the overlay's toast", () => rig.wd.execute(`const t = document.querySelector(".overlay-toast");
          return t && { title: t.querySelector(".overlay-toast__title").textContent,
                        body: t.querySelector(".overlay-toast__body").textContent }`));
        assert.deepEqual(toast, { title: "Pasted, but not saved", body: second.save_error });
        await artifact(rig, "overlay", "overlay-not-saved");
        assert.deepEqual(await eventually("the main window's notice", async () => {
          const got = await noticeTexts(rig);
          return got.length > 0 && got;
        }), [`×Dictation pasted, but not saved${second.save_error}`]);
        await artifact(rig, "main", "main-not-saved");

        // History lists what its file holds, now and after a restart; Usage counts what its file counts.
        assert.equal((await rig.invoke("main", "get_transcription_history")).value.length, 1);
        assert.deepEqual(stored(), { history: 1, dictations: 1 });
        await rig.wd.stop();
        await stop(rig.driver);
        await stop(rig.app);
        await rig.launch(en);
        await rig.in("main");
        await waitFor(rig, "the history's one entry", "document.querySelectorAll('.dashboard-item').length === 1");
        assert.equal((await rig.invoke("main", "get_usage_stats")).value.total_dictations, 1);
        // The disk is still full: the start says so.
        const [notice] = await eventually("the data folder's notice", async () => {
          const got = await noticeTexts(rig);
          return got.length > 0 && got;
        });
        assert.ok(notice.startsWith(`×Nothing can be savedThe data folder ${rig.dataDir} is on a disk with no space left.`), notice);
        await clickText(rig, ".main-nav__tab", "Usage");
        await artifact(rig, "main", "usage-after-full-disk");
      } finally {
        await disk.unmount();
      }
    },

    async data_folder_read_only_home(rig) {
      // No XDG_DATA_HOME: the data folder is under the home, which is on a read-only disk.
      const home = path.join(rig.dir, "home");
      const disk = await mountDisk(home, "1m");
      try {
        await disk.readOnly();
        const folder = path.join(home, ".local", "share", "com.dorvane.quillorbant");
        const [notice] = await startsNaming(rig, { XDG_DATA_HOME: undefined }, "data-folder-read-only");
        assert.ok(notice.startsWith(`×Nothing can be savedThe data folder ${folder} is on a read-only disk. `), notice);
        assert.doesNotMatch(notice, /os error/);
      } finally {
        await disk.unmount();
      }
    },

    async data_folder_is_a_file(rig) {
      const file = path.join(rig.dir, "data-file");
      fs.writeFileSync(file, "");
      const [notice] = await startsNaming(rig, { XDG_DATA_HOME: file }, "data-folder-is-a-file");
      assert.ok(notice.startsWith(`×Nothing can be savedThe data folder ${file}/com.dorvane.quillorbant cannot be ` +
                                  `made: ${file} is a file, not a folder. `), notice);
    },
  };
};
