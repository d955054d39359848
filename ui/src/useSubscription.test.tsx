import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "./testing/fakeBridge";
import { settle } from "./testing/settle";
import { useEvent } from "./useSubscription";

function Listener({ onHover, enabled = true }: { onHover: () => void; enabled?: boolean }) {
  useEvent("overlay:hover", onHover, enabled);
  return null;
}

describe("useEvent", () => {
  it("leaves no listener behind when the view goes while the registration is still running", async () => {
    const fake = installFakeBridge();
    const heard = vi.fn();
    const { unmount } = render(<Listener onHover={heard} />);
    unmount();
    await settle();
    expect(fake.deliver("overlay:hover")).toBe(0);
    expect(heard).not.toHaveBeenCalled();
  });

  it("calls the handler of the latest render without registering again", async () => {
    const fake = installFakeBridge();
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Listener onHover={first} />);
    await settle();
    rerender(<Listener onHover={second} />);
    fake.deliver("overlay:hover");
    expect([first.mock.calls.length, second.mock.calls.length, fake.listenerCount("overlay:hover")]).toEqual([0, 1, 1]);

    rerender(<Listener onHover={second} enabled={false} />);
    await settle();
    expect(fake.listenerCount("overlay:hover")).toBe(0);
  });
});
