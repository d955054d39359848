import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { expectLogged } from "../testing/console";
import { installFakeBridge } from "../testing/fakeBridge";
import { settle } from "../testing/settle";
import { StorageNotices } from "./StorageNotices";

const notices = () => [...document.querySelectorAll(".storage-notice")].map((n) => n.textContent);
const pasted = { transcript: "hello there", pasted: true, filtered: false };

describe("StorageNotices", () => {
  it.each([
    [
      { folder: "/home/ann/.local/share/com.dorvane.quillorbant", reason: "is on a read-only disk" },
      "The data folder /home/ann/.local/share/com.dorvane.quillorbant is on a read-only disk.",
    ],
    [
      { folder: "/tmp/x/com.dorvane.quillorbant", reason: "cannot be made: /tmp/x is a file, not a folder" },
      "The data folder /tmp/x/com.dorvane.quillorbant cannot be made: /tmp/x is a file, not a folder.",
    ],
    [{ folder: "", reason: "cannot be found: unknown path" }, "The data folder cannot be found: unknown path."],
  ])("names a data folder that cannot be written from the start: %j", async (problem, opening) => {
    installFakeBridge().respond("get_data_folder_problem", () => problem);
    render(<StorageNotices />);
    await settle();
    const [text] = notices();
    expect(screen.getByRole("alert").querySelector(".storage-notice__title")?.textContent).toBe("Nothing can be saved");
    expect(text).toContain(opening + " Settings, History, the dictionary and the speech models are kept there");
    expect(text).not.toMatch(/os error/);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(notices()).toEqual([]);
  });

  it("tells of a pasted dictation that was not stored, and of nothing for one that was", async () => {
    const fake = installFakeBridge().respond("get_data_folder_problem", () => null);
    render(<StorageNotices />);
    await settle();
    fake.deliver("transcription:complete", pasted);
    fake.deliver("transcription:complete", { transcript: "", pasted: false, filtered: true });
    await settle();
    expect(notices()).toEqual([]);

    fake.deliver("transcription:complete", { ...pasted, save_error: "History could not store it: the disk is read-only." });
    await settle();
    expect(notices()).toEqual(["×Dictation pasted, but not savedHistory could not store it: the disk is read-only."]);
    // A later dictation that is stored does not make the lost one look kept.
    fake.deliver("transcription:complete", pasted);
    await settle();
    expect(notices()).toHaveLength(1);
  });

  it("shows nothing while the core cannot be asked", async () => {
    installFakeBridge().respond("get_data_folder_problem", () => Promise.reject("command get_data_folder_problem failed"));
    render(<StorageNotices />);
    await settle();
    expect(notices()).toEqual([]);
    expectLogged("error", "[StorageNotices] get_data_folder_problem failed:", "command get_data_folder_problem failed");
  });
});
