// What both transfer managers do around their list the same way: a change that can alter what
// the scheduler starts asks for one scheduling pass (coalesced into a microtask), the pending
// items' retry times feed the shared retry timer, whose ticks schedule too, and when the network
// comes back every pending item that resumes by itself is made due at once. The manager keeps
// its own scheduler; `held` lets it keep the scheduler from running during an operation.

import type { Clock } from "./clock";
import { createRetryWaker, type RetryWaker } from "./retryWaker";
import { createTransferList, type TransferList } from "./transferList";

interface Queued {
  status: string;
  retryAt?: number;
  autoResume?: boolean;
}

export interface TransferQueue<T, P> {
  list: TransferList<T, P>;
  /** Asks for a scheduling pass (also after an operation that held the scheduler). */
  changed(): void;
  readonly disposed: boolean;
  dispose(): void;
}

export function createTransferQueue<T extends Queued, P extends object>(options: {
  keyOf: (item: T) => string;
  merge: (item: T, patch: P) => T;
  clock: Clock;
  /** The retry timer shared with the other list; the queue makes its own without one. */
  waker: RetryWaker | undefined;
  onOnline: (listener: () => void) => () => void;
  schedule: () => void;
  /** True while the manager keeps the scheduler from running. */
  held?: () => boolean;
  /** What a pending item that resumes by itself gets when the network comes back. */
  networkBack: P;
  /** A value of the items that the list keeps an index of (see `createTransferList`). */
  indexBy?: (item: T) => string | undefined;
}): TransferQueue<T, P> {
  const ownWaker = options.waker === undefined;
  const waker = options.waker ?? createRetryWaker(options.clock);
  let disposed = false;
  let passQueued = false;

  function changed(): void {
    waker.refresh();
    if (passQueued || disposed || options.held?.()) return;
    passQueued = true;
    void Promise.resolve().then(() => {
      passQueued = false;
      options.schedule();
    });
  }

  const list = createTransferList<T, P>(options.keyOf, options.merge, changed, options.indexBy);

  const removeSource = waker.addSource(() => list.retryTimes());
  const removeTick = waker.onTick(options.schedule);
  const offOnline = options.onOnline(() => {
    for (const item of list.list()) {
      if (item.status === "pending" && item.autoResume) list.updateItem(options.keyOf(item), options.networkBack);
    }
  });

  return {
    list,
    changed,
    get disposed() {
      return disposed;
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      offOnline();
      removeSource();
      removeTick();
      if (ownWaker) waker.dispose();
      else waker.refresh();
    },
  };
}
