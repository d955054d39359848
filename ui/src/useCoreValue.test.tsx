import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { invoke } from "./bridge";
import { installFakeBridge } from "./testing/fakeBridge";
import { settle } from "./testing/settle";
import { AFTER_DICTATION_WITH_TEXT, useCoreValue, type CoreValue } from "./useCoreValue";
import { expectLogged } from "./testing/console";
import type { UsageStatsView } from "./types";

let held: CoreValue<number> | null = null;
function Usage() {
  const usage = useCoreValue(() => invoke("get_usage_stats").then((stats) => stats.total_words), {
    refreshOn: AFTER_DICTATION_WITH_TEXT,
  });
  held = usage;
  return <span data-testid="value">{usage.value ?? "none"}</span>;
}
const shown = () => document.querySelector("[data-testid=value]")?.textContent;

describe("useCoreValue", () => {
  it("reads at mount and again after each dictation with text, not after a filtered or empty one", async () => {
    const fake = installFakeBridge();
    let words = 1;
    fake.respond("get_usage_stats", () => ({ total_words: words }));
    render(<Usage />);
    await settle();
    expect(shown()).toBe("1");

    words = 2;
    fake.deliver("transcription:complete", { transcript: "", pasted: false, filtered: false });
    fake.deliver("transcription:complete", { transcript: "uh", pasted: false, filtered: true });
    await settle();
    expect(shown()).toBe("1");
    fake.deliver("transcription:complete", { transcript: "hello", pasted: true, filtered: false });
    await settle();
    expect(shown()).toBe("2");
  });

  it("keeps the value it holds when an answer equals it, so that the view does not draw it again", async () => {
    const fake = installFakeBridge();
    let words = 1;
    fake.respond("get_usage_stats", () => ({ total_words: words }) as UsageStatsView);
    let stats: CoreValue<UsageStatsView> | null = null;
    let renders = 0;
    function Drawing() {
      renders++;
      return null;
    }
    // What the view draws below the hook; React may still call the hook's own component before it stops.
    function Stats() {
      stats = useCoreValue(() => invoke("get_usage_stats"));
      return <Drawing />;
    }
    render(<Stats />);
    await settle();
    const first = stats!.value;
    const drawn = renders;
    void stats!.refresh();
    await settle();
    expect(stats!.value).toBe(first);
    expect(renders).toBe(drawn);

    words = 2;
    void stats!.refresh();
    await settle();
    expect(stats!.value?.total_words).toBe(2);
  });

  it("drops an answer older than one already taken, and a read overtaken by a replacement", async () => {
    const fake = installFakeBridge();
    render(<Usage />);
    await settle();
    const first = fake.pending("get_usage_stats")!;
    void held!.refresh();
    await settle();
    const second = fake.calls.filter((c) => c.command === "get_usage_stats")[1];
    second.resolve({ total_words: 20 });
    await settle();
    first.resolve({ total_words: 10 });
    await settle();
    expect(shown()).toBe("20");

    void held!.refresh();
    held!.replace(30);
    fake.pending("get_usage_stats")!.resolve({ total_words: 25 });
    await settle();
    expect(shown()).toBe("30");
  });

  it("keeps the last value and gives the failure's text when a read fails", async () => {
    const fake = installFakeBridge();
    fake.respond("get_usage_stats", () => ({ total_words: 5 }));
    render(<Usage />);
    await settle();
    fake.respond("get_usage_stats", () => {
      throw "IO error: denied";
    });
    await held!.refresh();
    await settle();
    expect([shown(), held!.error]).toEqual(["5", "IO error: denied"]);
    expectLogged("error", "IO error: denied");
  });

  it("takes no answer after the view has gone, and leaves no listener behind", async () => {
    const fake = installFakeBridge();
    const { unmount } = render(<Usage />);
    await settle();
    const read = fake.pending("get_usage_stats")!;
    unmount();
    read.resolve({ total_words: 1 });
    await settle();
    expect(fake.listenerCount("transcription:complete")).toBe(0);
    expect(console.error).not.toHaveBeenCalled();
  });
});
