// The session's state: the token, the profile and the sign-in screen. Operations that change it
// live in session.ts; this module only holds the data so that the request helpers can read the
// token without importing the sign-in logic.

import { create } from "zustand";

export interface UserProfile {
  id: string;
  name: string;
  email: string;
  photoUrl: string | null;
}

export type AuthState = "idle" | "generating" | "waiting" | "success" | "expired" | "error";

export interface DeviceFlowView {
  userCode: string;
  verificationUrl: string;
  secondsRemaining: number;
}

export interface SessionState {
  /** False until the token has been read from the keyring at start. */
  ready: boolean;
  sessionToken: string;
  profile: UserProfile | null;
  authState: AuthState;
  device: DeviceFlowView | null;
  tokenMessage: string;
}

export const initialSessionState: SessionState = {
  ready: false,
  sessionToken: "",
  profile: null,
  authState: "idle",
  device: null,
  tokenMessage: "",
};

export const useSessionStore = create<SessionState>(() => ({ ...initialSessionState }));

export function sessionToken(): string {
  return useSessionStore.getState().sessionToken;
}
