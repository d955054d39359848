import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { modelList } from "../testing/models";
import { renderWithSettings } from "../testing/settingsPage";
import { settle } from "../testing/settle";
import { MODEL_FOLDER_POLL_MS } from "./ModelStep";
import { Onboarding } from "./Onboarding";
import { expectLogged } from "../testing/console";

function onboarding({ downloaded = [] as string[], windows = ["main", "overlay"] } = {}) {
  let onDisk = downloaded;
  const fake = installFakeBridge({ windows })
    .respond("list_models", () => modelList(onDisk))
    .respond("complete_onboarding", () => null)
    .respond("load_model", () => null);
  const onComplete = vi.fn();
  renderWithSettings(<Onboarding onComplete={onComplete} />);
  return { fake, onComplete, putOnDisk: (ids: string[]) => (onDisk = ids) };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const card = (name: string) => screen.getByText(name).closest(".model-card") as HTMLElement;
const activeStep = () => document.querySelector(".onboarding-step--active")!.textContent;

async function toModelStep(useCase = "Coding") {
  fireEvent.click(screen.getByText(useCase));
  fireEvent.click(button("Continue →"));
  await settle();
}

describe("Onboarding step 1", () => {
  it("offers the five use cases and continues only once one is chosen, which stays chosen", async () => {
    onboarding();
    expect(activeStep()).toBe("1");
    const cards = document.querySelectorAll(".use-case-card");
    expect([...cards].map((c) => c.querySelector(".use-case-card__label")!.textContent)).toEqual([
      "Writing & Notes", "Coding", "Email", "Chat", "General",
    ]);
    expect(cards[4].querySelector(".use-case-card__emoji")!.textContent).toBe("\u{1F399}\uFE0F");
    expect((button("Continue →") as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByText("Email"));
    fireEvent.click(screen.getByText("Email"));
    expect(document.querySelector(".use-case-card--selected")!.textContent).toContain("Email");
    expect((button("Continue →") as HTMLButtonElement).disabled).toBe(false);
    await toModelStep("Email");
    expect(activeStep()).toBe("2");
    expect(screen.getByText("Choose your speech model")).toBeTruthy();
  });
});

describe("Onboarding model step", () => {
  it("shows the catalogue with the badge on base.en and the chips in plain number form", async () => {
    onboarding();
    await toModelStep();
    const cards = document.querySelectorAll(".model-card");
    expect(cards).toHaveLength(3);
    expect(document.querySelectorAll(".model-card__badge")).toHaveLength(1);
    expect(card("Base").className).toBe("model-card model-card--recommended");
    expect([...within(card("Tiny")).getAllByText(/./, { selector: ".model-card__chip" })].map((c) => c.textContent)).toEqual([
      "Fastest", "1 GB RAM", "Good accuracy",
    ]);
    expect(within(card("Small")).getByText("466 MB")).toBeTruthy();
    expect(screen.getByText("Download at least one model to continue.")).toBeTruthy();
    expect((button("Start using Quillorbant →") as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector(".onboarding-howto")!.textContent).toBe(
      "To dictate, hold Ctrl + Alt in any application, speak, then release: the text is typed where your cursor is.",
    );
  });

  it("shows a download's progress, then the downloaded mark once the core reports it complete", async () => {
    const { fake, putOnDisk } = onboarding();
    await toModelStep();
    fireEvent.click(within(card("Tiny")).getByRole("button", { name: "Download" }));
    expect(fake.callsTo("download_model").map((c) => c.args)).toEqual([{ modelId: "tiny.en" }]);
    expect(within(card("Tiny")).getByText("0%")).toBeTruthy();

    for (const [progress, label] of [[0.125, "13%"], [0.005, "1%"], [0, "0%"], [1, "100%"]] as const) {
      fake.deliver("model:download_progress", { model_id: "tiny.en", progress, downloaded_bytes: 1, total_bytes: 8 });
      await settle();
      expect(card("Tiny").querySelector(".model-card__progress-label")!.textContent).toBe(label);
      expect((card("Tiny").querySelector(".model-card__progress-bar") as HTMLElement).style.width).toBe(label);
    }

    putOnDisk(["tiny.en"]);
    fake.pending("download_model")!.resolve(null);
    fake.deliver("model:download_complete", "tiny.en");
    await settle();
    expect(within(card("Tiny")).getByText("✓ Downloaded")).toBeTruthy();
    expect(card("Tiny").querySelector(".model-card__progress")).toBeNull();
    expect(screen.queryByText("Download at least one model to continue.")).toBeNull();
    expect((button("Start using Quillorbant →") as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    "Download error: request: Could not resolve host: huggingface.co",
    "Download error: write chunk to /home/u/.local/share/com.dorvane.quillorbant/whisper-models/ggml-base.en.bin.tmp: No space left on device",
    "Download error: HTTP 403 Forbidden for https://huggingface.co/ggml-base.en.bin <b>x</b>",
  ])("a failed download says why where it was started, and its retry starts over at 0 %%: %s", async (reason) => {
    const { fake } = onboarding();
    await toModelStep();
    fireEvent.click(within(card("Base")).getByRole("button", { name: "Download" }));
    fake.deliver("model:download_progress", { model_id: "base.en", progress: 0.5, downloaded_bytes: 4, total_bytes: 8 });
    await settle();
    fake.pending("download_model")!.reject(reason);
    await settle();

    expectLogged("error", "[useModels] download_model failed:", reason);
    expect(within(card("Base")).getByRole("alert").textContent).toBe(reason);
    expect(card("Base").querySelector(".model-card__progress")).toBeNull();
    fireEvent.click(within(card("Base")).getByRole("button", { name: "Retry download" }));
    expect(within(card("Base")).getByText("0%")).toBeTruthy();
    expect(within(card("Base")).queryByRole("alert")).toBeNull();
    expect(fake.callsTo("download_model")).toHaveLength(2);
  });

  it("shows no progress of a download another view started, and says so when the core refuses a second one", async () => {
    const { fake } = onboarding();
    fake.respond("download_model", () => {
      throw "Download error: small.en is already being downloaded";
    });
    await toModelStep();
    fake.deliver("model:download_progress", { model_id: "small.en", progress: 0.25, downloaded_bytes: 2, total_bytes: 8 });
    await settle();
    expect(card("Small").querySelector(".model-card__progress")).toBeNull();
    fireEvent.click(within(card("Small")).getByRole("button", { name: "Download" }));
    await settle();
    expect(within(card("Small")).getByRole("alert").textContent).toBe("Download error: small.en is already being downloaded");
    expectLogged("error", 
      "[useModels] download_model failed:",
      "Download error: small.en is already being downloaded",
    );
  });

  it("keeps an empty list when the list cannot be read", async () => {
    const { fake } = onboarding();
    fake.respond("list_models", () => {
      throw "IO error: models";
    });
    await toModelStep();
    expect(document.querySelectorAll(".model-card")).toHaveLength(0);
    expectLogged("error", "[useModels] list_models failed:", "IO error: models");
    expect((button("Start using Quillorbant →") as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    { onDisk: ["tiny.en"], handed: "tiny.en" },
    { onDisk: ["base.en", "small.en"], handed: "base.en" },
    { onDisk: ["small.en"], handed: "small.en" },
    { onDisk: ["tiny.en", "small.en"], handed: "tiny.en" },
  ])("with $onDisk on disk it hands on $handed", async ({ onDisk, handed }) => {
    const { fake, onComplete } = onboarding({ downloaded: onDisk });
    await toModelStep("Chat");
    fireEvent.click(button("Start using Quillorbant →"));
    await settle();
    expect(fake.callsTo("complete_onboarding").map((c) => c.args)).toEqual([{ useCase: "chat", activeModel: handed }]);
    expect(fake.callsTo("load_model").map((c) => c.args)).toEqual([{ modelId: handed }]);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });
});

describe("Onboarding completion", () => {
  it("records the completion once for two fast clicks, shows the overlay, then hands over", async () => {
    const fake = installFakeBridge().respond("list_models", () => modelList(["base.en"]));
    fake.windows.get("overlay")!.state.visible = false;
    const onComplete = vi.fn();
    renderWithSettings(<Onboarding onComplete={onComplete} />);
    await toModelStep();

    fireEvent.click(button("Start using Quillorbant →"));
    fireEvent.click(button(/Start/));
    expect(button("Starting…").hasAttribute("disabled")).toBe(true);
    await settle();
    expect(fake.callsTo("complete_onboarding")).toHaveLength(1);
    expect(onComplete).not.toHaveBeenCalled();

    fake.pending("complete_onboarding")!.resolve(null);
    await settle();
    expect(fake.windows.get("overlay")!.state.visible).toBe(true);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it.each([
    { what: "the core refuses the completion", fail: (fake: FakeBridge) => fake.respond("complete_onboarding", () => { throw "Settings error: unreadable"; }), text: "Settings error: unreadable" },
    { what: "the overlay cannot be shown", fail: (fake: FakeBridge) => fake.windows.get("overlay")!.failures.set("show", "window:show failed"), text: "window:show failed" },
  ])("stays on step 2 with the button enabled when $what, and a new click tries again", async ({ fail, text }) => {
    const { fake, onComplete } = onboarding({ downloaded: ["base.en"] });
    fail(fake);
    await toModelStep();
    fireEvent.click(button("Start using Quillorbant →"));
    await settle();

    expectLogged("error", "[Onboarding] complete error:", text);
    expect(onComplete).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe(
      `Quillorbant could not store your choices: ${text}. Make sure its data folder (by default ` +
        "~/.local/share/com.dorvane.quillorbant) can be written and is not full, then start again.",
    );
    fireEvent.click(button("Start using Quillorbant →"));
    expect(screen.queryByRole("alert")).toBeNull();
    await settle();
    expect(fake.callsTo("complete_onboarding")).toHaveLength(2);
  });

  it("goes on without an overlay window, and only warns when the background load fails", async () => {
    const { fake, onComplete } = onboarding({ downloaded: ["base.en"], windows: ["main"] });
    fake.respond("load_model", () => {
      throw "Model not found: base.en";
    });
    await toModelStep();
    fireEvent.click(button("Start using Quillorbant →"));
    await settle();
    expect(onComplete).toHaveBeenCalledTimes(1);
    expectLogged("warn", "[Onboarding] Background model load failed:", "Model not found: base.en");
  });
});

describe("Onboarding without internet", () => {
  it("names the models folder, sees a model file put there while the step shows, and goes back to step 1", async () => {
    vi.useFakeTimers();
    try {
      const { fake, putOnDisk } = onboarding();
      fake.respond("get_models_dir", () => "/home/ada/.local/share/com.dorvane.quillorbant/whisper-models");
      await toModelStep();
      const hint = document.querySelector(".onboarding-offline");
      expect(hint?.textContent).toBe(
        "No internet here? Copy a model file (such as ggml-base.en.bin) into " +
          "/home/ada/.local/share/com.dorvane.quillorbant/whisper-models and it shows here as downloaded.",
      );

      putOnDisk(["tiny.en"]);
      await act(async () => void vi.advanceTimersByTime(MODEL_FOLDER_POLL_MS));
      await settle();
      expect(card("Tiny").className).toBe("model-card model-card--downloaded");
      expect((button("Start using Quillorbant →") as HTMLButtonElement).disabled).toBe(false);

      fireEvent.click(button("← Back"));
      expect(activeStep()).toBe("1");
      expect(document.querySelector(".use-case-card--selected")!.textContent).toContain("Coding");
      await act(async () => void vi.advanceTimersByTime(10 * MODEL_FOLDER_POLL_MS));
      const reads = fake.callsTo("list_models").length;
      await act(async () => void vi.advanceTimersByTime(10 * MODEL_FOLDER_POLL_MS));
      expect(fake.callsTo("list_models")).toHaveLength(reads); // no folder watch once the step is gone
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows a damaged model file as such, never as downloaded, and offers it again", async () => {
    const fake = installFakeBridge()
      .respond("list_models", () => modelList([], ["base.en"]))
      .respond("download_model", () => null);
    renderWithSettings(<Onboarding onComplete={vi.fn()} />);
    await settle();
    await toModelStep();
    const base = card("Base");
    expect(base.className).toBe("model-card model-card--recommended");
    expect(within(base).getByRole("alert").textContent).toBe(
      "The file on disk is damaged or incomplete: download it again, or replace it with a whole copy.",
    );
    expect(within(base).queryByText("✓ Downloaded")).toBeNull();
    expect((button("Start using Quillorbant →") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(base).getByRole("button", { name: "Download again" }));
    await settle();
    expect(fake.callsTo("download_model").map((call) => call.args)).toEqual([{ modelId: "base.en" }]);
  });
});
