import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../testing/fakeBridge";
import { modelList } from "../testing/models";
import { settle } from "../testing/settle";
import { useModels } from "./useModels";

describe("useModels", () => {
  it("deletes a model and reads the list again", async () => {
    let onDisk = ["tiny.en", "base.en"];
    const fake = installFakeBridge()
      .respond("list_models", () => modelList(onDisk))
      .respond("delete_model", ({ modelId }) => void (onDisk = onDisk.filter((id) => id !== modelId)));
    const { result } = renderHook(() => useModels());
    await settle();

    await act(() => result.current.deleteModel("tiny.en"));
    expect(fake.callsTo("delete_model").map((c) => c.args)).toEqual([{ modelId: "tiny.en" }]);
    expect(result.current.models.filter((m) => m.downloaded).map((m) => m.info.id)).toEqual(["base.en"]);
  });

  it("hands a failed deletion to the caller without reading the list again", async () => {
    const fake = installFakeBridge()
      .respond("list_models", () => modelList(["tiny.en"]))
      .respond("delete_model", () => {
        throw "IO error: busy";
      });
    const { result } = renderHook(() => useModels());
    await settle();

    await expect(act(() => result.current.deleteModel("tiny.en"))).rejects.toBe("IO error: busy");
    expect(fake.callsTo("list_models")).toHaveLength(1);
  });

  it("starts one download of a model however often it is asked, and ends both subscriptions on unmount", async () => {
    const fake = installFakeBridge().respond("list_models", () => modelList());
    const { result, unmount } = renderHook(() => useModels());
    await settle();

    act(() => result.current.startDownload("small.en"));
    act(() => result.current.startDownload("small.en"));
    act(() => result.current.startDownload("tiny.en"));
    expect(fake.callsTo("download_model").map((c) => c.args)).toEqual([{ modelId: "small.en" }, { modelId: "tiny.en" }]);

    unmount();
    await settle();
    expect(fake.listenerCount("model:download_progress") + fake.listenerCount("model:download_complete")).toBe(0);
  });
});
