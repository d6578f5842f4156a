// Where the session token rests between runs: the system keyring, reached through the core.
// Web storage is readable by anything that runs in the page and sits on disk in the clear, so
// the token is never written there. A token left by an earlier version under the old local-storage
// key is moved into the keyring once and the key removed. No token text ever reaches a log.

import { errorText, invoke } from "../bridge/bridge";

export const LEGACY_TOKEN_KEY = "vantri_session_token";

type KeyStorage = Pick<Storage, "getItem" | "removeItem">;

/** The stored token, or "" when signed out. Never fails: an unreadable keyring means signed out. */
export async function restoreToken(storage: KeyStorage): Promise<string> {
  let token = "";
  try {
    token = (await invoke("load_session_token")) ?? "";
  } catch (error) {
    console.warn(`[Session] Cannot read the keyring: ${errorText(error)}`);
  }

  const legacy = storage.getItem(LEGACY_TOKEN_KEY);
  if (legacy === null) return token;
  if (token || !legacy) {
    // The keyring already holds the session; the clear copy is only a leftover.
    storage.removeItem(LEGACY_TOKEN_KEY);
    return token;
  }
  try {
    await invoke("store_session_token", { token: legacy });
    storage.removeItem(LEGACY_TOKEN_KEY);
  } catch (error) {
    // Keep the old key so that the next start can try the move again; the session still begins.
    console.warn(`[Session] Cannot move the stored session into the keyring: ${errorText(error)}`);
  }
  return legacy;
}

/** Keeps the token for the next run. A failure leaves the session valid for this run only. */
export async function saveToken(token: string): Promise<void> {
  try {
    await invoke("store_session_token", { token });
  } catch (error) {
    console.warn(`[Session] Cannot store the session in the keyring: ${errorText(error)}`);
  }
}

export async function forgetToken(storage: KeyStorage): Promise<void> {
  storage.removeItem(LEGACY_TOKEN_KEY);
  try {
    await invoke("clear_session_token");
  } catch (error) {
    console.warn(`[Session] Cannot clear the session from the keyring: ${errorText(error)}`);
  }
}
