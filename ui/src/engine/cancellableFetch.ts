// A service request that its run can stop: it is aborted when the run is paused or cancelled (the
// run aborts every controller in `controllers`), and when the caller's own signal fires. A request
// of a run that has stopped fails with the run's own stop error, whatever the fetch failed with.

/** `stopped` answers the run's stop error, or null while it runs. */
export async function cancellableFetch(
  fetcher: typeof fetch,
  controllers: Set<AbortController>,
  stopped: () => Error | null,
  url: string,
  init: RequestInit = {},
): Promise<Response> {
  const before = stopped();
  if (before) throw before;
  const controller = new AbortController();
  const outer = init.signal ?? null;
  const follow = () => controller.abort();
  if (outer) {
    if (outer.aborted) controller.abort();
    else outer.addEventListener("abort", follow, { once: true });
  }
  controllers.add(controller);
  try {
    return await fetcher(url, { ...init, signal: controller.signal });
  } catch (error) {
    throw stopped() ?? error;
  } finally {
    controllers.delete(controller);
    outer?.removeEventListener("abort", follow);
  }
}
