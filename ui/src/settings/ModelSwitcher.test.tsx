import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { renderSettings, settingsCore } from "../testing/settingsPage";
import { settle } from "../testing/settle";
import type { ModelStatus } from "../types";
import { expectLogged } from "../testing/console";

function model(id: string, name: string, onDisk: number, sizeMb: number, ramGb: number, speed: string): ModelStatus {
  return {
    info: {
      id,
      name,
      file_name: `ggml-${id}.bin`,
      size_mb: sizeMb,
      ram_gb: ramGb,
      speed_label: speed,
      accuracy_label: "Good",
      description: "",
      download_url: "",
      is_default: id === "small.en",
    },
    downloaded: onDisk > 0,
    damaged: false,
    size_on_disk_bytes: onDisk,
  };
}

const TINY = model("tiny.en", "Tiny", 77_691_713, 75, 1.0, "Fastest");
const BASE = model("base.en", "Base", 0, 142, 1.5, "Fast");
const SMALL = model("small.en", "Small", 487_614_201, 466, 2, "Balanced");

async function modelsTab(list: ModelStatus[] | null, active = "base.en") {
  const core = settingsCore({ active_model: active });
  if (list) core.fake.respond("list_models", () => list);
  renderSettings({ initialTab: "models" });
  await settle();
  return core;
}

const row = (name: string) => screen.getByText(name).closest<HTMLElement>(".model-list-row")!;
const actions = (name: string) =>
  [...row(name).querySelectorAll(".model-list-row__actions > *")].map((e) => e.textContent);

describe("Models tab", () => {
  it("before the list arrives shows the hint over an empty list", async () => {
    await modelsTab(null);
    expect(screen.getByText("No models downloaded yet.").className).toBe("onboarding-hint");
    expect(document.querySelector(".model-list")?.children).toHaveLength(0);
  });

  it("shows each model's facts and the actions its state allows", async () => {
    await modelsTab([TINY, BASE, SMALL], "base.en");
    expect(screen.queryByText("No models downloaded yet.")).toBeNull();
    expect([...document.querySelectorAll(".model-list-row")].map((r) => r.className)).toEqual([
      "model-list-row",
      "model-list-row model-list-row--active",
      "model-list-row",
    ]);
    expect(within(row("Tiny")).getByText("75 MB · 1 GB RAM · Fastest")).toBeTruthy();
    expect(within(row("Tiny")).getByText("78 MB on disk")).toBeTruthy();
    expect(within(row("Small")).getByText("488 MB on disk")).toBeTruthy();
    // The active model is not on disk: its badge and Download, never Use or Delete.
    expect(within(row("Base")).getByText("Active")).toBeTruthy();
    expect(within(row("Base")).queryByText(/on disk/)).toBeNull();
    expect(actions("Base")).toEqual(["Download"]);
    expect(actions("Tiny")).toEqual(["Use", "Delete"]);
  });

  it("shows a damaged file as such, with neither Use nor Delete, and downloads it again", async () => {
    const damaged = { ...SMALL, downloaded: false, damaged: true, size_on_disk_bytes: 7_700_000 };
    const { fake } = await modelsTab([TINY, BASE, damaged], "tiny.en");
    expect(within(row("Small")).getByRole("alert").textContent).toBe(
      "The file on disk (8 MB) is damaged or incomplete: download it again.",
    );
    expect(within(row("Small")).queryByText(/MB on disk/)).toBeNull();
    expect(actions("Small")).toEqual(["Download again"]);
    fireEvent.click(within(row("Small")).getByRole("button", { name: "Download again" }));
    await settle();
    expect(fake.callsTo("download_model").map((call) => call.args)).toEqual([{ modelId: "small.en" }]);
  });

  it.each<[string, number | null, string]>([
    ["no progress yet", null, "0%"],
    ["an unknown total", 0, "0%"],
    ["an eighth", 0.125, "13%"],
    ["almost done", 0.996, "100%"],
  ])("a download with %s shows %s", async (_, progress, label) => {
    const { fake } = await modelsTab([TINY, BASE, SMALL]);
    fireEvent.click(within(row("Base")).getByRole("button", { name: "Download" }));
    if (progress !== null) {
      fake.deliver("model:download_progress", { model_id: "base.en", progress, downloaded_bytes: 0, total_bytes: 0 });
    }
    await settle();
    expect(fake.callsTo("download_model").map((c) => c.args)).toEqual([{ modelId: "base.en" }]);
    expect(row("Base").querySelector(".mini-progress__label")?.textContent).toBe(label);
    expect(row("Base").querySelector<HTMLElement>(".mini-progress__bar")?.style.width).toBe(label);
    expect(within(row("Base")).queryByRole("button", { name: "Download" })).toBeNull();
  });

  it("a failed download shows its reason in the row and offers a retry", async () => {
    const { fake } = await modelsTab([TINY, BASE, SMALL]);
    fireEvent.click(within(row("Base")).getByRole("button", { name: "Download" }));
    fake.pending("download_model")!.reject("Download error: request: Could not resolve host: huggingface.co");
    await settle();
    expect(within(row("Base")).getByRole("alert").textContent).toBe(
      "Download error: request: Could not resolve host: huggingface.co",
    );
    expectLogged("error", 
      "[useModels] download_model failed:",
      "Download error: request: Could not resolve host: huggingface.co",
    );
    fireEvent.click(within(row("Base")).getByRole("button", { name: "Retry" }));
    expect(within(row("Base")).queryByRole("alert")).toBeNull();
    expect(row("Base").querySelector(".mini-progress__label")?.textContent).toBe("0%");
  });

  it("Use loads the model, then stores it as active; the row turns active", async () => {
    const { fake, store } = await modelsTab([TINY, BASE, SMALL]);
    fireEvent.click(within(row("Small")).getByRole("button", { name: "Use" }));
    await settle();
    expect(screen.getByText("Loading model…")).toBeTruthy();
    fake.pending("load_model")!.resolve(null);
    await settle();
    expect(fake.callsTo("load_model").map((c) => c.args)).toEqual([{ modelId: "small.en" }]);
    expect(store.saves.map((s) => s.active_model)).toEqual(["small.en"]);
    expect(screen.queryByText("Loading model…")).toBeNull();
    expect(within(row("Small")).getByText("Active")).toBeTruthy();
    expect(actions("Small")).toEqual([]);
  });

  it("a failed load shows the core's text and stores nothing", async () => {
    const { fake, store } = await modelsTab([TINY, BASE, SMALL]);
    const missing = "Model file not found on disk: /data/models/ggml-tiny.en.bin. Download it first.";
    fake.respond("load_model", () => {
      throw missing;
    });
    fireEvent.click(within(row("Tiny")).getByRole("button", { name: "Use" }));
    await settle();
    expect(document.querySelector(".settings-error")?.textContent).toBe(missing);
    expect(store.saves).toHaveLength(0);
    expect(within(row("Base")).getByText("Active")).toBeTruthy();
  });

  it("a mode chosen while a model loads is kept when the new model is stored", async () => {
    const core = await modelsTab([TINY, BASE, SMALL]);
    fireEvent.click(within(row("Tiny")).getByRole("button", { name: "Use" }));
    fireEvent.click(screen.getByRole("button", { name: "Dictation" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Email" }));
    await settle();
    core.fake.pending("load_model")!.resolve(null);
    await settle();
    expect(core.store.settings).toMatchObject({ default_mode: "email", active_model: "tiny.en" });
  });

  it("Delete removes the file without asking and the row then offers Download", async () => {
    const { fake } = await modelsTab([TINY, BASE, SMALL]);
    fake.respond("delete_model", () => null).respond("list_models", () => [{ ...TINY, downloaded: false, size_on_disk_bytes: 0 }, BASE, SMALL]);
    fireEvent.click(within(row("Tiny")).getByRole("button", { name: "Delete" }));
    await settle();
    expect(fake.callsTo("delete_model").map((c) => c.args)).toEqual([{ modelId: "tiny.en" }]);
    expect(actions("Tiny")).toEqual(["Download"]);
  });

  it("a failed deletion is shown in the error line", async () => {
    const { fake } = await modelsTab([TINY, BASE, SMALL]);
    fake.respond("delete_model", () => {
      throw "IO error: Permission denied";
    });
    fireEvent.click(within(row("Small")).getByRole("button", { name: "Delete" }));
    await settle();
    expect(document.querySelector(".settings-error")?.textContent).toBe("IO error: Permission denied");
    expect(fake.callsTo("list_models")).toHaveLength(1);
  });
});
