// Where the service lives. The API origin comes from the desktop shell's deployment settings;
// the local-storage key `vantri_api_url` overrides it for the whole run. The web site's address
// is always derived from the API origin, never stored.

import { shellConfig } from "../bridge/bridge";

export const API_URL_KEY = "vantri_api_url";
export const CLIENT_ID = "vantri-downloader";

let apiUrlValue = "";

function stripTrailingSlash(url: string): string {
  return url.replace(/\/+$/, "");
}

/** Reads the override; called once by `loadPreferences` at start. */
export function loadApiUrl(storage: Pick<Storage, "getItem">): string {
  const override = storage.getItem(API_URL_KEY);
  apiUrlValue = stripTrailingSlash(override ? override : (shellConfig()?.apiOrigin ?? ""));
  return apiUrlValue;
}

export function apiUrl(): string {
  return apiUrlValue;
}

/** Test and start-up seam. */
export function setApiUrl(url: string): void {
  apiUrlValue = stripTrailingSlash(url);
}

/**
 * The service's web address: "http(s)://api.<domain>" becomes "https://<domain>"; anything
 * else is used unchanged.
 */
export function webUrlFor(api: string): string {
  const match = /^https?:\/\/api\.(.+)$/i.exec(api);
  return match ? `https://${match[1]}` : api;
}

export function webUrl(): string {
  return webUrlFor(apiUrlValue);
}

/** The display name of the web site used in hints ("Get your token from …"). */
export function webName(): string {
  return shellConfig()?.webName || "Vantri";
}

export function appVersion(): string {
  return shellConfig()?.version || "1.0.3";
}
