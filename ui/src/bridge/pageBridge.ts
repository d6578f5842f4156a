// The page's side of the command bridge, as the desktop shell injects it into its own top-frame
// page before any page script runs: it defines `window.__VANTRI__` (invoke, invokeJson, listen,
// config), the function through which the core delivers events, and the link handler.
//
// pageBridgeScript.ts is the injected entry; the build turns it into one plain script that the
// core compiles in and fills with this launch's secret and settings (core/shell/bridge_protocol.h
// has the wire format). Everything the page could tamper with later (JSON, the handler's
// postMessage) is taken once here, before the page's own scripts run.

import type { ShellBridge, ShellConfig } from "./bridge";

/** The script message handler the core registered: it answers each posted text with a text. */
export interface MessageHandler {
  postMessage(text: string): Promise<string>;
}

/** What the bridge needs of the window it is installed into (`webkit` is WebKit's own). */
export interface PageWindow {
  readonly webkit?: { readonly messageHandlers: Readonly<Record<string, MessageHandler | undefined>> };
  readonly document: Document;
  setTimeout(callback: () => void): unknown;
}

export interface PageBridgeSetup {
  /** This launch's secret. It lives in this closure only, never on the window. */
  secret: string;
  /** The name of the core's script message handler. */
  handler: string;
  /** The longest text posted at once; a longer call goes in parts of this many characters. */
  partChars: number;
  config: ShellConfig;
}

/** The global through which the core hands an event to the page's listeners. */
export const deliverGlobal = "__VANTRI_DELIVER__";

/** Delivers one event: its name and its payload as JSON text. */
export type DeliverEvent = (event: string, payloadText: string) => void;

interface Reply {
  ok?: unknown;
  error?: unknown;
}

// Links that open a new window and point outside the application go to the system's handlers.
const externalLink = /^(https?:\/\/|mailto:|tel:)/i;
const elementNode = 1;

/**
 * Installs the bridge into `page`: `__VANTRI__` and the delivery function, both neither
 * writable nor enumerable, and the link handler once the document is parsed.
 */
export function installPageBridge(page: PageWindow, setup: PageBridgeSetup): void {
  const { secret, partChars } = setup;
  const handler = page.webkit?.messageHandlers[setup.handler];
  if (!handler) throw new Error(`No script message handler named ${setup.handler}`);
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  function call(cmd: string, args?: object): Promise<unknown> {
    let text: string;
    try {
      text = stringify({ secret, cmd: String(cmd), args: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject(`Invalid arguments for ${cmd}: ${String(error)}`);
    }
    return send(text);
  }

  // The same with the arguments already in JSON text (a caller that keeps the text of a long
  // document between calls); text that is not JSON fails in the core like any malformed call.
  function callJson(cmd: string, argsText: string): Promise<unknown> {
    if (typeof argsText !== "string") return Promise.reject(`Invalid arguments for ${cmd}: not JSON text`);
    return send(`{"secret":${stringify(secret)},"cmd":${stringify(String(cmd))},"args":${argsText}}`);
  }

  // A long call goes in parts, each posted once the one before was answered, so that no single
  // post holds the page; a failed part ends the call with its answer.
  let partCalls = 0;
  async function postInParts(text: string): Promise<string> {
    const id = (++partCalls).toString(36);
    const ends = partEnds(text, partChars);
    let start = 0;
    let reply = "";
    for (const [index, end] of ends.entries()) {
      reply = await post(`#part ${id} ${index} ${ends.length}\n` + text.slice(start, end));
      if (index < ends.length - 1 && hasOwn.call(parse(reply), "error")) break;
      start = end;
    }
    return reply;
  }

  function send(text: string): Promise<unknown> {
    return (text.length > partChars ? postInParts(text) : post(text)).then(
      (reply) => {
        const answer = parse(reply) as Reply;
        if (hasOwn.call(answer, "error")) throw String(answer.error);
        return answer.ok;
      },
      (error: unknown) => {
        const message = (error as { message?: unknown } | null | undefined)?.message;
        throw String(message ? message : error);
      },
    );
  }

  function listen(event: string, callback: (payload: unknown) => void): () => void {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entries = set;
    const entry = (payload: unknown) => callback(payload);
    entries.add(entry);
    // The core sends an event only while the page listens to it (the window's close request
    // depends on that).
    if (entries.size === 1) call("event.listen", { event: name }).catch(() => {});
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      entries.delete(entry);
      if (entries.size === 0) {
        listeners.delete(name);
        call("event.unlisten", { event: name }).catch(() => {});
      }
    };
  }

  // A listener that throws neither stops the others nor reaches the core; its error is reported
  // as the page's own uncaught error.
  const deliver: DeliverEvent = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload: unknown = parse(payloadText);
    for (const entry of Array.from(set)) {
      try {
        entry(payload);
      } catch (error) {
        page.setTimeout(() => {
          throw error;
        });
      }
    }
  };

  const bridge: ShellBridge = Object.freeze({
    invoke: (cmd: string, args?: object) => call(cmd, args),
    invokeJson: (cmd: string, argsText: string) => callJson(cmd, argsText),
    listen,
    config: Object.freeze(setup.config),
  });
  Object.defineProperty(page, "__VANTRI__", { value: bridge, enumerable: false });
  Object.defineProperty(page, deliverGlobal, { value: deliver, enumerable: false });

  const document = page.document;
  function onClick(event: Event) {
    let node = event.target as Node | null;
    while (node && !(node.nodeType === elementNode && (node as Element).localName === "a")) {
      node = node.parentNode;
    }
    if (!node) return;
    // An SVG link's href is not a string; it stays a plain link.
    const { href, target } = node as Element & { href?: unknown; target?: unknown };
    if (typeof href !== "string" || href === "" || !externalLink.test(href)) return;
    if (target !== "_blank") return;
    event.preventDefault();
    call("shell.open", { url: href }).catch(() => {});
  }
  function installLinkHandler() {
    (document.body ?? document.documentElement).addEventListener("click", onClick);
  }
  if (document.readyState === "interactive" || document.readyState === "complete") installLinkHandler();
  else document.addEventListener("DOMContentLoaded", installLinkHandler, { once: true });
}

/**
 * Where the parts of a long text end: every `partChars` characters, one earlier where that would
 * part a character's two UTF-16 halves.
 */
function partEnds(text: string, partChars: number): number[] {
  const ends: number[] = [];
  let start = 0;
  while (text.length - start > partChars) {
    let end = start + partChars;
    const unit = text.charCodeAt(end - 1);
    if (unit >= 0xd800 && unit <= 0xdbff) end--;
    ends.push(end);
    start = end;
  }
  ends.push(text.length);
  return ends;
}
