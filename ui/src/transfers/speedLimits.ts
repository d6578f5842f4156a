// The speed limits of the transfer settings, handed to the core, which holds every running transfer
// of a direction to its limit together. They are sent once at start, before any transfer runs, and
// again whenever they change; running transfers take a new limit without starting over.
import { invoke } from "../bridge/bridge";
import { usePreferences, type TransferSettings } from "../common/preferences";
import { MiB } from "../engine/uploadItem";

/** One MB of a speed limit, as the speeds in the panel count it. */
export const MB = MiB;

type Limits = Pick<TransferSettings, "downloadSpeedLimit" | "uploadSpeedLimit">;

export interface SpeedLimitArgs {
  downloadBytesPerSecond: number | null;
  uploadBytesPerSecond: number | null;
}

/** The core's arguments for the limits in MB/s; none where a limit is not set. */
export function speedLimitArgs({ downloadSpeedLimit, uploadSpeedLimit }: Limits): SpeedLimitArgs {
  const bytes = (limit: number | null) => (limit === null ? null : Math.max(1, Math.round(limit * MB)));
  return { downloadBytesPerSecond: bytes(downloadSpeedLimit), uploadBytesPerSecond: bytes(uploadSpeedLimit) };
}

/** Sends the limits now and on every change; returns the function that stops following them. */
export function followSpeedLimits(
  send: (args: SpeedLimitArgs) => Promise<unknown> = (args) => invoke("set_speed_limits", { ...args }),
): () => void {
  const apply = (limits: Limits) =>
    send(speedLimitArgs(limits)).catch((error: unknown) => console.log("[Transfers] speed limits not applied", error));
  void apply(usePreferences.getState());
  return usePreferences.subscribe((next, prev) => {
    if (next.downloadSpeedLimit !== prev.downloadSpeedLimit || next.uploadSpeedLimit !== prev.uploadSpeedLimit)
      void apply(next);
  });
}
