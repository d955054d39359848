// What the application keeps is the user's alone: an installation that an earlier version left open to others
// is narrowed at start, and what the running application writes is private under the usual umask.

export default ({ assert, fs, path, eventually, writeStored, completeOnboarding }) => {
  const mode = (file) => fs.lstatSync(file).mode & 0o7777;

  return {
    async old_installation_made_private(rig) {
      const previous = process.umask(0o022);
      try {
        completeOnboarding(rig);
        writeStored(rig, { "transcription_history.json": [{ text: "private words", timestamp_ms: 1, model_id: "tiny.en" }] });
        fs.mkdirSync(path.join(rig.dataDir, "whisper-models"));
        fs.chmodSync(rig.dataDir, 0o755);
        assert.equal(mode(path.join(rig.dataDir, "transcription_history.json")), 0o644);

        await rig.launch();
        await eventually("the narrowing told", async () =>
          /\[quillorbant\] made the data directory private: took the rights of others from \d+ entries\n/.test(rig.app.output));
        const run = path.join(rig.dir, "run");
        const expected = {
          [rig.dataDir]: 0o700,
          [path.join(rig.dataDir, "onboarding_complete")]: 0o600,
          [path.join(rig.dataDir, "transcription_history.json")]: 0o600,
          [path.join(rig.dataDir, "whisper-models")]: 0o700,
          [path.join(rig.dataDir, "instance.lock")]: 0o600,
          [path.join(rig.dataDir, "instance.socket")]: 0o600,
          [path.join(run, "com.dorvane.quillorbant.lock")]: 0o600,
          [path.join(run, "com.dorvane.quillorbant.socket")]: 0o600,
        };
        for (const [file, want] of Object.entries(expected)) assert.equal(mode(file), want, file);

        // What the page has written through the core and its file-system plug-in is private too.
        const updated = await rig.invoke("main", "update_settings", { changes: { theme: "light" } });
        assert.equal(updated.value?.theme, "light", JSON.stringify(updated));
        assert.deepEqual(await rig.invoke("main", "fs:mkdir", { path: path.join(rig.dataDir, "notes", "today"), recursive: true }),
                         { value: null });
        assert.deepEqual(await rig.invoke("main", "fs:write_text_file",
                                          { path: path.join(rig.dataDir, "notes", "today", "note.txt"), contents: "x" }),
                         { value: null });
        for (const [file, want] of [["settings.json", 0o600], ["notes", 0o700], ["notes/today", 0o700],
                                    ["notes/today/note.txt", 0o600]]) {
          assert.equal(mode(path.join(rig.dataDir, file)), want, file);
        }
      } finally {
        process.umask(previous);
      }
    },
  };
};
