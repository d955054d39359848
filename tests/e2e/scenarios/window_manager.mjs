// The overlay on a desktop with a window manager (openbox) and no compositing manager, as many users run: where it
// comes back after each way of showing it, and what the screen shows around its pill (X's own picture of the
// root window, not the engine's). And the settings' preview of the pill, drawn by the overlay's own styles.

import zlib from "node:zlib";

export default (kit) => {
  const { assert, fs, path, run, sleep, eventually, start, completeOnboarding, writeSettings, readSettings, waitFor,
          clickText, openSettingsTab, SCREEN, ARTIFACTS, SCREEN_GRAB } = kit;
  const en = { LANG: "en_US.UTF-8", TZ: "UTC" };
  const defaults = { active_model: "base.en", default_mode: "general", overlay_position: { x: 0, y: 0 },
                     overlay_hidden: false, theme: "dark", overlay_color: "#141414", overlay_accent_color: "#ffffff" };
  const BACKGROUND = [0x3a, 0x6e, 0xa5];
  const x = (rig, ...args) => run("xdotool", args, { env: rig.env() });

  // A solid desktop and openbox managing it; stopped by its PID with the rig's other helpers.
  async function windowManager(rig) {
    await run("xsetroot", ["-solid", "#3a6ea5"], { env: rig.env() });
    const wm = start("openbox", ["--sm-disable"], rig.env());
    (rig.helpers ??= []).push(wm);
    await eventually("openbox managing the screen", async () => {
      if (wm.code !== undefined) throw new Error(`openbox ended: ${wm.output}`);
      const { stdout } = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: rig.env() });
      return /window id # 0x/.test(stdout);
    });
  }

  // The overlay's own X window (inside the manager's frame) while it is viewable: its place on the screen.
  async function overlayOnScreen(rig) {
    const { stdout } = await run("xwininfo", ["-root", "-tree"], { env: rig.env() });
    const line = /^\s*(0x[0-9a-f]+) \(has no name\): \("quillorbant" "[^"]*"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/;
    for (const l of stdout.split("\n")) {
      const m = line.exec(l);
      if (!m) continue;
      const { stdout: info } = await run("xwininfo", ["-id", m[1]], { env: rig.env() });
      if (/Map State: IsViewable/.test(info)) return { id: m[1], width: +m[2], height: +m[3], x: +m[4], y: +m[5] };
    }
    return null;
  }
  const same = (a, b) => a && b && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
  // The overlay once it has stood still for a moment (the view resizes it after each show).
  async function settled(rig, what, predicate = () => true) {
    let last = null;
    return eventually(what, async () => {
      await sleep(300);
      const now = await overlayOnScreen(rig);
      const done = same(now, last) && predicate(now);
      last = now;
      return done ? now : null;
    });
  }
  const hidden = (rig) => eventually("the overlay hidden", async () => !(await overlayOnScreen(rig)));
  const onScreen = (w) => w.x >= 0 && w.y >= 0 && w.x + w.width <= SCREEN.width && w.y + w.height <= SCREEN.height;

  // The rounded rectangles the overlay's page draws (pill, toast), in its window's pixels, once transitions end.
  async function drawn(rig) {
    await rig.in("overlay");
    await sleep(400);
    return rig.wd.execute(`return [...document.querySelectorAll(".overlay-pill, .overlay-toast")].map((e) => {
      const b = e.getBoundingClientRect();
      return { x: b.left, y: b.top, width: b.width, height: b.height,
               radius: parseFloat(getComputedStyle(e).borderTopLeftRadius) || 0 };
    })`);
  }

  // The screen as X has it in the rectangle `area` (one GetImage of the root window): its colour at (x, y) of
  // the screen.
  async function screenImage(rig, area) {
    const { stdout } = await run(SCREEN_GRAB, [area.x, area.y, area.width, area.height].map(String),
                                 { env: rig.env(), encoding: "buffer", maxBuffer: 64 << 20 });
    const header = /^P6\n(\d+) (\d+)\n255\n/.exec(stdout.subarray(0, 32).toString("latin1"));
    assert.ok(header, "a PPM image");
    const data = header[0].length;
    const rgb = (px, py) => {
      const at = data + ((py - area.y) * area.width + (px - area.x)) * 3;
      return [...stdout.subarray(at, at + 3)];
    };
    return { rgb };
  }

  // A PNG of part of the screen, to look at.
  function savePng(image, area, name) {
    const crcTable = Array.from({ length: 256 }, (_, n) => {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      return c >>> 0;
    });
    const crc = (buf) => {
      let c = 0xffffffff;
      for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
      return (c ^ 0xffffffff) >>> 0;
    };
    const chunk = (type, body) => {
      const head = Buffer.alloc(8);
      head.writeUInt32BE(body.length, 0);
      head.write(type, 4, "ascii");
      const tail = Buffer.alloc(4);
      tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), body])), 0);
      return Buffer.concat([head, body, tail]);
    };
    const raw = Buffer.alloc((area.width * 3 + 1) * area.height);
    for (let y = 0; y < area.height; y++) {
      for (let x = 0; x < area.width; x++) {
        const [r, g, b] = image.rgb(area.x + x, area.y + y);
        raw.set([r, g, b], y * (area.width * 3 + 1) + 1 + x * 3);
      }
    }
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(area.width, 0);
    ihdr.writeUInt32BE(area.height, 4);
    ihdr.set([8, 2, 0, 0, 0], 8);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, `${name}.png`), Buffer.concat([
      Buffer.from("89504e470d0a1a0a", "hex"), chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0)),
    ]));
  }

  // Whether (px, py) lies more than a pixel and a half outside every drawn rounded rectangle.
  const outside = (rects, px, py) => rects.every((r) => {
    const radius = Math.min(r.radius, r.width / 2, r.height / 2);
    const cx = Math.max(r.x + radius, Math.min(px, r.x + r.width - radius));
    const cy = Math.max(r.y + radius, Math.min(py, r.y + r.height - radius));
    return Math.hypot(px - cx, py - cy) > radius + 1.5;
  });

  // The overlay's X window is cut to what its view draws: its bounding shape's extents are those of the drawn
  // rounded rectangles, and the screen (the root window's picture, from X) shows the desktop's colour wherever
  // the view draws nothing and the pill at its middle.
  async function cutToTheDrawnShapes(rig, name, beneath = null) {
    const w = await settled(rig, `the overlay still (${name})`);
    const rects = await drawn(rig);
    const left = Math.min(...rects.map((r) => Math.floor(r.x)));
    const top = Math.min(...rects.map((r) => Math.floor(r.y)));
    const right = Math.max(...rects.map((r) => Math.ceil(r.x + r.width)));
    const bottom = Math.max(...rects.map((r) => Math.ceil(r.y + r.height)));
    const { stdout } = await run("xwininfo", ["-shape", "-id", w.id], { env: rig.env() });
    const extents = /Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(stdout);
    assert.ok(extents, `${name}: the window is shaped`);
    const [width, height, sx, sy] = extents.slice(1).map(Number);
    for (const [got, want, what] of [[sx, left, "left"], [sy, top, "top"], [sx + width, right, "right"],
                                     [sy + height, bottom, "bottom"]]) {
      assert.ok(Math.abs(got - want) <= 1, `${name}: the shape's ${what} edge ${got}, the drawing's ${want}`);
    }
    // The part of the window's rectangle that lies on the screen.
    const area = { x: Math.max(w.x, 0), y: Math.max(w.y, 0) };
    Object.assign(area, { width: Math.min(w.x + w.width, SCREEN.width) - area.x,
                          height: Math.min(w.y + w.height, SCREEN.height) - area.y });
    const image = await screenImage(rig, area);
    savePng(image, area, `openbox-${name}`);
    const wrong = [];
    for (let py = area.y - w.y; py < area.y - w.y + area.height; py++) {
      for (let px = area.x - w.x; px < area.x - w.x + area.width; px++) {
        const colour = image.rgb(w.x + px, w.y + py);
        const under = beneath ? beneath.rgb(w.x + px, w.y + py) : BACKGROUND;
        if (outside(rects, px + 0.5, py + 0.5) && colour.some((c, i) => Math.abs(c - under[i]) > 2)) {
          wrong.push([px, py, colour]);
        }
      }
    }
    assert.deepEqual(wrong.slice(0, 5), [], `${name}: ${wrong.length} pixels outside the drawn shapes are not the desktop`);
    const pill = rects.find((r) => r.height <= 28.5);
    const middle = image.rgb(w.x + Math.floor(pill.x + pill.width / 2), w.y + Math.floor(pill.y + pill.height / 2));
    assert.ok(middle.some((c, i) => Math.abs(c - BACKGROUND[i]) > 10), `${name}: the pill is drawn (${middle})`);
    return { w, rects };
  }

  const pillCentre = (w, rects) => w.x + rects.at(-1).x + rects.at(-1).width / 2;

  return {
    async overlay_under_a_window_manager(rig) {
      await windowManager(rig);
      completeOnboarding(rig);
      writeSettings(rig, defaults);
      await run(kit.MODEL_TOOL, ["--text", " unused", path.join(rig.dataDir, "whisper-models", "ggml-base.en.bin")]);
      await rig.launch(en);
      await eventually("the tap", async () => /\[hotkey\] tap active on main run loop\n/.test(rig.app.output));
      const topCentre = (w) => w.y === 20 && Math.abs(w.x + w.width / 2 - SCREEN.width / 2) <= 1;

      // At start, then after a hide and a show from the page: top centre.
      await settled(rig, "the overlay at the top centre", topCentre);
      const { w: idle } = await cutToTheDrawnShapes(rig, "idle");
      for (const [hide, show] of [["hide_overlay", "show_overlay"], ["hide_overlay", "reset_overlay_position"]]) {
        assert.deepEqual(await rig.invoke("main", hide), { value: null });
        await hidden(rig);
        assert.deepEqual(await rig.invoke("main", show), { value: null });
        assert.ok(same(await settled(rig, `the overlay back after ${show}`, topCentre), idle));
      }

      // Hovered, and after the hover, no outline is left behind.
      await x(rig, "mousemove", "--sync", String(idle.x + idle.width / 2), String(idle.y + idle.height / 2));
      await rig.in("overlay");
      await waitFor(rig, "the hovered pill", "document.querySelector('.overlay-pill--mic')");
      await cutToTheDrawnShapes(rig, "hovered");
      await x(rig, "mousemove", "--sync", "600", "500");
      await rig.in("overlay");
      await waitFor(rig, "the hover gone", "!document.querySelector('.overlay-pill--mic')");
      await cutToTheDrawnShapes(rig, "after-hover");

      // A place near the left edge, as a drag stores it (the corner of the defined 128-wide window).
      assert.deepEqual(await rig.invoke("overlay", "save_overlay_position", { x: 4, y: 300 }), { value: null });
      const stored = (w) => w.y === 300 && w.x + w.width / 2 === 4 + 64;
      // The menu's hide, then the page's show; then the timed restore.
      const menu = async (downs) => {
        const w = await overlayOnScreen(rig);
        await x(rig, "mousemove", "--sync", String(w.x + w.width / 2), String(w.y + w.height / 2));
        await x(rig, "click", "3");
        await sleep(500);
        await x(rig, "key", "--delay", "80", ...Array(downs).fill("Down"), "Return");
        await x(rig, "mousemove", "--sync", "600", "500");
      };
      await menu(5); // "Hide for 1 hour"
      await hidden(rig);
      assert.deepEqual(await rig.invoke("main", "show_overlay"), { value: null });
      await settled(rig, "the overlay at its stored place after the page's show", stored);
      assert.deepEqual(await rig.invoke("main", "hide_overlay_for", { hours: 0 }), { value: null });
      await settled(rig, "the overlay at its stored place after the timed restore", stored);

      // A hotkey dictation while hidden, with no microphone: shown at the stored place, wholly on screen, and its
      // toast opens to the right, on screen.
      assert.deepEqual(await rig.invoke("main", "hide_overlay"), { value: null });
      await hidden(rig);
      // What lies beneath (the desktop and the main window), to compare the toast's surroundings with.
      const beneath = await screenImage(rig, { x: 0, y: 0, ...SCREEN });
      await x(rig, "keydown", "ctrl+alt");
      // Shown at its defined width first, the view then shrinks it around its centre: the place is judged once
      // the window has the view's size, before the toast widens it.
      await eventually("the overlay shown for the dictation at its stored place", async () => {
        const w = await overlayOnScreen(rig);
        return w && stored(w) && onScreen(w) ? w : null;
      });
      await eventually("the failed start", async () => /recording_start failed/.test(rig.app.output));
      await x(rig, "keyup", "alt+ctrl");
      await rig.in("overlay");
      await waitFor(rig, "the toast", "document.querySelector('.overlay-toast')");
      const { w: withToast, rects } = await cutToTheDrawnShapes(rig, "toast", beneath);
      assert.ok(onScreen(withToast), `the toast's window on screen: ${JSON.stringify(withToast)}`);
      const toast = rects.find((r) => r.height > 40);
      assert.ok(withToast.x + toast.x >= 0 && withToast.x + toast.x + toast.width <= SCREEN.width, "the toast on screen");
      // (Two resizes in quick succession may leave the window a few pixels off the pill's old centre.)
      assert.ok(Math.abs(pillCentre(withToast, rects) - (4 + 64)) <= 6, "the pill stays where it was, not in the middle");
      await rig.in("overlay");
      await rig.wd.execute("document.querySelector('.overlay-toast__close').click()");
      await hidden(rig);

      // The menu's reset and the page's: the pill, whatever its size, centred on the screen's top centre.
      for (const reset of [() => menu(4), () => rig.invoke("main", "reset_overlay_position")]) {
        if (!(await overlayOnScreen(rig))) assert.deepEqual(await rig.invoke("main", "show_overlay"), { value: null });
        await settled(rig, "the overlay shown");
        await reset();
        const w = await settled(rig, "the overlay reset", (now) => now.y === 20);
        const centre = pillCentre(w, await drawn(rig));
        assert.ok(Math.abs(centre - SCREEN.width / 2) <= 2, `the pill's centre ${centre}`);
        assert.deepEqual(readSettings(rig).overlay_position, { x: 0, y: 0 });
        assert.deepEqual(await rig.invoke("overlay", "save_overlay_position", { x: 4, y: 300 }), { value: null });
      }
    },

    async overlay_under_a_compositing_manager(rig) {
      await windowManager(rig);
      const compositor = start("xcompmgr", [], rig.env());
      (rig.helpers ??= []).push(compositor);
      // It takes the screen's compositing selection at once; the window's depth below shows that GTK saw it.
      await sleep(1000);
      assert.equal(compositor.code, undefined, `xcompmgr runs: ${compositor.output}`);
      completeOnboarding(rig);
      writeSettings(rig, defaults);
      await rig.launch(en);
      // Transparent through the compositing manager, so never cut: the desktop shows around the pill.
      const w = await settled(rig, "the overlay at the top centre", (now) => now.y === 20);
      const { stdout } = await run("xwininfo", ["-shape", "-id", w.id], { env: rig.env() });
      assert.match(stdout, /Depth: 32/, "an alpha window");
      assert.doesNotMatch(stdout, /Window shape extents/, "not cut");
      const image = await screenImage(rig, w);
      savePng(image, w, "xcompmgr-idle");
      // xcompmgr paints the desktop in a colour of its own: the one just left of the window.
      const desktop = (await screenImage(rig, { x: w.x - 10, y: w.y, width: 1, height: 1 })).rgb(w.x - 10, w.y);
      for (const [px, py] of [[0, 0], [w.width - 1, 0], [0, w.height - 1], [w.width - 1, w.height - 1]]) {
        const colour = image.rgb(w.x + px, w.y + py);
        assert.ok(colour.every((c, i) => Math.abs(c - desktop[i]) <= 2), `the corner ${px},${py}: ${colour}`);
      }
    },

    async overlay_preview_styles(rig) {
      completeOnboarding(rig);
      writeSettings(rig, { ...defaults, overlay_color: "#312e81", overlay_accent_color: "#fbbf24" });
      await rig.launch(en);
      await rig.in("main");
      await waitFor(rig, "the navigation", "document.querySelector('.main-nav')");
      await clickText(rig, ".main-nav__tab", "Settings");
      await openSettingsTab(rig, "Overlay");
      const properties = ["display", "border-top-left-radius", "height", "min-width", "padding-left", "padding-top",
                          "gap", "align-items", "border-top-width", "background-color"];
      const style = (selector) => `(() => { const e = document.querySelector(${JSON.stringify(selector)});
        const s = getComputedStyle(e); return Object.fromEntries(${JSON.stringify(properties)}.map((p) => [p, s.getPropertyValue(p)])); })()`;
      // What the sheet sets on the pill's parts: the dot's box and colour, the name's type.
      const parts = (pill) => `[...document.querySelector(${JSON.stringify(pill)}).children].map((e) => {
        const s = getComputedStyle(e); return e.className === "overlay-brand"
          ? [e.className, s.color, s.fontSize, s.fontWeight, s.letterSpacing]
          : [e.className, s.width, s.height, s.backgroundColor, s.borderTopLeftRadius]; })`;
      // The overlay's own pill of the branded look, drawn in its page with the same colours.
      await rig.in("overlay");
      await rig.wd.execute(`const pill = document.createElement("div");
        pill.className = "overlay-pill"; pill.id = "branded-look";
        pill.style.setProperty("--overlay-bg", "#312e81"); pill.style.setProperty("--overlay-wave", "#fbbf24");
        pill.innerHTML = '<span class="overlay-idle-dot"></span><span class="overlay-brand">Quillorbant</span>';
        document.querySelector(".overlay-root").appendChild(pill);`);
      const overlay = await rig.wd.execute(`return { pill: ${style("#branded-look")}, parts: ${parts("#branded-look")} }`);
      assert.equal(overlay.pill["background-color"], "rgb(49, 46, 129)");
      for (const theme of ["dark", "light"]) {
        await rig.in("main");
        await rig.wd.execute(`document.documentElement.setAttribute("data-theme", ${JSON.stringify(theme)})`);
        const preview = await rig.wd.execute(`return { pill: ${style(".overlay-settings__preview-pill")},
          parts: ${parts(".overlay-settings__preview-pill")} }`);
        assert.deepEqual(preview, overlay, `the ${theme} preview draws the overlay's pill`);
        await kit.artifact(rig, "main", `overlay-preview-${theme}`);
      }
    },
  };
};
