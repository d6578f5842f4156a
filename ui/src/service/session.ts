// Sign-in and the session: a pasted token, the browser sign-in by device authorization (RFC 8628),
// the profile, and sign-out. The token lives in memory (sessionStore) and in the keyring
// (tokenVault). Other domains learn of sign-out through `onSignOut`, so this module knows
// nothing of the screens that show the library.

import { errorText, invoke } from "../bridge/bridge";
import { isObject, readJson, service } from "./api";
import { CLIENT_ID, webUrl } from "./config";
import { initialSessionState, useSessionStore, type UserProfile } from "./sessionStore";
import { forgetToken, restoreToken, saveToken } from "./tokenVault";

export const DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";
export const PLACEHOLDER_PROFILE: UserProfile = { id: "session", name: "User", email: "", photoUrl: null };

const set = useSessionStore.setState;
const get = useSessionStore.getState;

function storage(): Storage {
  return window.localStorage;
}

// ---- start ------------------------------------------------------------------------------------

/** Reads the stored session once at start. The main screen follows when a token is found. */
export async function restoreSession(): Promise<void> {
  const token = await restoreToken(storage());
  set({ sessionToken: token, ready: true });
}

function beginSession(token: string): void {
  set({ sessionToken: token, tokenMessage: "" });
  void saveToken(token);
}

// ---- token sign-in ----------------------------------------------------------------------------

let tokenBusy = false;

export async function signInWithToken(text: string): Promise<void> {
  const token = text.trim();
  if (!token) {
    set({ tokenMessage: "Enter a token" });
    return;
  }
  if (tokenBusy) return;
  tokenBusy = true;
  set({ tokenMessage: "" });
  try {
    let response: Response;
    try {
      response = await service.request("/api/user/profile", { token });
    } catch {
      set({ tokenMessage: "Cannot reach server — check API URL" });
      return;
    }
    if (response.ok) beginSession(token);
    else if (response.status === 401) set({ tokenMessage: "Invalid token — check and try again" });
    else set({ tokenMessage: `Server error (${response.status}) — try again` });
  } finally {
    tokenBusy = false;
  }
}

export function clearTokenMessage(): void {
  if (get().tokenMessage) set({ tokenMessage: "" });
}

// ---- browser sign-in --------------------------------------------------------------------------

interface DeviceAttempt {
  id: number;
  deviceCode: string;
  verificationUrl: string;
  pollTimer: ReturnType<typeof setInterval> | null;
  countdownTimer: ReturnType<typeof setInterval> | null;
}

let attempt: DeviceAttempt | null = null;
let attemptCounter = 0;

function stopTimers(): void {
  if (!attempt) return;
  if (attempt.pollTimer !== null) clearInterval(attempt.pollTimer);
  if (attempt.countdownTimer !== null) clearInterval(attempt.countdownTimer);
  attempt.pollTimer = null;
  attempt.countdownTimer = null;
}

function endAttempt(): void {
  stopTimers();
  attempt = null;
}

/**
 * A positive number of seconds from the device-code answer. Some services send the number as text
 * ("600"); that is the same number, not an absent one.
 */
export function positiveSeconds(value: unknown): number | undefined {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

async function openInBrowser(url: string): Promise<void> {
  try {
    await invoke("shell.open", { url });
  } catch (error) {
    console.warn(`[Session] Cannot open the browser: ${errorText(error)}`);
  }
}

export async function startDeviceSignIn(): Promise<void> {
  endAttempt();
  const id = ++attemptCounter;
  set({ authState: "generating" });

  let answer: Record<string, unknown>;
  try {
    const response = await service.request("/api/auth/device/code", {
      method: "POST",
      token: null,
      body: { client_id: CLIENT_ID },
    });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    answer = await readJson(response);
  } catch (error) {
    console.warn(`[Session] Device code request failed: ${errorText(error)}`);
    if (id === attemptCounter) set({ authState: "error" });
    return;
  }
  if (id !== attemptCounter) return; // cancelled or replaced while the code was requested

  const userCode = typeof answer.user_code === "string" ? answer.user_code : String(answer.user_code ?? "");
  const deviceCode = typeof answer.device_code === "string" ? answer.device_code : String(answer.device_code ?? "");
  const verificationUrl = `${webUrl()}/activate?user_code=${userCode}&client_id=${CLIENT_ID}`;
  const expiresIn = positiveSeconds(answer.expires_in) ?? 600;
  const interval = positiveSeconds(answer.interval) ?? 5;
  const deadline = Date.now() + expiresIn * 1000;

  const current: DeviceAttempt = { id, deviceCode, verificationUrl, pollTimer: null, countdownTimer: null };
  attempt = current;
  set({ authState: "waiting", device: { userCode, verificationUrl, secondsRemaining: expiresIn } });
  void openInBrowser(verificationUrl);

  current.pollTimer = setInterval(() => void pollDeviceToken(deviceCode, id), interval * 1000);
  current.countdownTimer = setInterval(() => {
    if (attempt?.id !== id) return;
    const secondsRemaining = Math.max(0, Math.floor((deadline - Date.now()) / 1000));
    const device = get().device;
    if (device) set({ device: { ...device, secondsRemaining } });
    if (secondsRemaining === 0) {
      endAttempt();
      set({ authState: "expired" });
    }
  }, 1000);
}

/** One poll of the token endpoint. Answers that belong to an ended attempt are ignored. */
export async function pollDeviceToken(deviceCode: string, attemptId = attempt?.id ?? -1): Promise<void> {
  const live = () => attempt !== null && attempt.id === attemptId;
  let response: Response;
  try {
    response = await service.request("/api/auth/device/token", {
      method: "POST",
      token: null,
      headers: { Accept: "application/json" },
      body: { client_id: CLIENT_ID, grant_type: DEVICE_GRANT, device_code: deviceCode },
    });
  } catch (error) {
    console.warn(`[Session] Token poll failed: ${errorText(error)}`);
    return;
  }
  if (!live()) return;

  if (!response.ok) {
    let code = "unknown_error";
    try {
      const body = await readJson(response);
      if (typeof body.error === "string") code = body.error;
    } catch {
      // an unreadable body counts as unknown_error
    }
    if (!live()) return;
    if (code === "authorization_pending" || code === "slow_down") return;
    if (code === "expired_token") {
      endAttempt();
      set({ authState: "expired" });
    } else if (code === "access_denied") {
      endAttempt();
      set({ authState: "error" });
    } else {
      console.warn(`[Session] Unexpected token poll answer: ${code}`);
    }
    return;
  }

  let accessToken = "";
  try {
    const body = await readJson(response);
    if (typeof body.access_token === "string") accessToken = body.access_token;
  } catch {
    return;
  }
  if (!accessToken || !live()) return;
  endAttempt();
  set({ authState: "success", device: null });
  beginSession(accessToken);
}

/** Opens the verification page of the running attempt again. */
export function reopenVerificationPage(): void {
  if (attempt) void openInBrowser(attempt.verificationUrl);
}

export function cancelDeviceSignIn(): void {
  endAttempt();
  attemptCounter++;
  set({ authState: "idle", device: null });
}

// ---- profile ----------------------------------------------------------------------------------

export function profileFromAnswer(body: Record<string, unknown>): UserProfile | null {
  const payload = isObject(body.data) ? body.data : body;
  const id = payload.id;
  if (id === undefined || id === null || id === "") return null;
  const str = (v: unknown) => (typeof v === "string" && v ? v : undefined);
  return {
    id: String(id),
    name: str(payload.displayName) ?? str(payload.name) ?? "User",
    email: str(payload.email) ?? "",
    photoUrl: str(payload.avatar) ?? str(payload.image) ?? str(payload.avatarUrl) ?? null,
  };
}

export async function fetchProfile(): Promise<void> {
  const token = get().sessionToken;
  let profile: UserProfile | null = null;
  try {
    const response = await service.request("/api/user/profile");
    if (response.ok) profile = profileFromAnswer(await readJson(response));
  } catch {
    profile = null;
  }
  // A profile that arrives after sign-out or for another session is dropped.
  if (get().sessionToken === token && token) set({ profile: profile ?? PLACEHOLDER_PROFILE });
}

// ---- sign-out ---------------------------------------------------------------------------------

type SignOutListener = () => void;
const signOutListeners = new Set<SignOutListener>();

/** Lets another domain empty itself at sign-out; returns the function that stops listening. */
export function onSignOut(listener: SignOutListener): () => void {
  signOutListeners.add(listener);
  return () => signOutListeners.delete(listener);
}

export function signOut(): void {
  endAttempt();
  attemptCounter++;
  set({ ...initialSessionState, ready: true });
  void forgetToken(storage());
  for (const listener of signOutListeners) listener();
}
