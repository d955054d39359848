// A model path that holds no regular file (a FIFO, a device): the start-up preload, "load_model" and
// "start_recording" are refused at once, and both windows go on answering.

export default ({ assert, fs, path, run, eventually }) => ({
  async model_not_a_file(rig) {
    const models = path.join(rig.dataDir, "whisper-models");
    fs.mkdirSync(models, { recursive: true });
    // The active model at start is "base.en": its preload meets the FIFO.
    const kinds = { "base.en": "a FIFO", "tiny.en": "a device" };
    await run("mkfifo", [path.join(models, "ggml-base.en.bin")]);
    fs.symlinkSync("/dev/zero", path.join(models, "ggml-tiny.en.bin"));
    await rig.launch();
    await eventually("the refused preload",
                     async () => /\[setup\] model preload failed: IO error: not a regular file\n/.test(rig.app.output));

    const refused = { error: "IO error: not a regular file", type: "string" };
    const settings = (await rig.invoke("main", "get_settings")).value;
    for (const [modelId, kind] of Object.entries(kinds)) {
      assert.deepEqual(await rig.invoke("main", "save_settings", { settings: { ...settings, active_model: modelId } }),
                       { value: null });
      for (const label of ["main", "overlay"]) {
        assert.deepEqual(await rig.invoke(label, "load_model", { modelId }), refused, `${kind}: load from ${label}`);
        assert.deepEqual(await rig.invoke(label, "start_recording"), refused, `${kind}: start from ${label}`);
      }
    }
    for (const label of ["main", "overlay"]) {
      assert.equal((await rig.invoke(label, "get_settings")).value.active_model, "tiny.en", `${label} answers`);
    }
    assert.equal(rig.app.code, undefined, "the application lives on");
  },
});
