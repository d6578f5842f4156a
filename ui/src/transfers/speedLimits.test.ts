import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultPreferences, setTransferSetting, usePreferences } from "../common/preferences";
import { followSpeedLimits, MB, speedLimitArgs } from "./speedLimits";

const storage = { setItem: () => undefined };

describe("speed limits", () => {
  afterEach(() => usePreferences.setState({ ...defaultPreferences }, true));

  it.each([
    [
      { downloadSpeedLimit: null, uploadSpeedLimit: null },
      { downloadBytesPerSecond: null, uploadBytesPerSecond: null },
    ],
    [
      { downloadSpeedLimit: 20, uploadSpeedLimit: null },
      { downloadBytesPerSecond: 20 * MB, uploadBytesPerSecond: null },
    ],
    [
      { downloadSpeedLimit: null, uploadSpeedLimit: 0.5 },
      { downloadBytesPerSecond: null, uploadBytesPerSecond: MB / 2 },
    ],
    // A tiny limit still lets something through.
    [
      { downloadSpeedLimit: 1e-9, uploadSpeedLimit: null },
      { downloadBytesPerSecond: 1, uploadBytesPerSecond: null },
    ],
  ])("%j in MB/s is %j for the core", (limits, args) => {
    expect(speedLimitArgs(limits)).toEqual(args);
  });

  it("sends the limits at start and again only when one of them changes", () => {
    const send = vi.fn(() => Promise.resolve(null));
    setTransferSetting("downloadSpeedLimit", 8, storage);
    const stop = followSpeedLimits(send);
    expect(send).toHaveBeenLastCalledWith({ downloadBytesPerSecond: 8 * MB, uploadBytesPerSecond: null });

    setTransferSetting("desktopNotifications", false, storage);
    expect(send).toHaveBeenCalledTimes(1);

    setTransferSetting("uploadSpeedLimit", 2, storage);
    expect(send).toHaveBeenLastCalledWith({ downloadBytesPerSecond: 8 * MB, uploadBytesPerSecond: 2 * MB });
    setTransferSetting("downloadSpeedLimit", null, storage);
    expect(send).toHaveBeenLastCalledWith({ downloadBytesPerSecond: null, uploadBytesPerSecond: 2 * MB });
    expect(send).toHaveBeenCalledTimes(3);

    stop();
    setTransferSetting("uploadSpeedLimit", null, storage);
    expect(send).toHaveBeenCalledTimes(3);
  });
});
