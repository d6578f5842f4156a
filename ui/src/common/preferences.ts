// What the interface remembers between runs, in local storage under `vantri_` keys. Loading
// comes first so that stored values are never overwritten by defaults; after that, any change of
// a view preference writes all nine view keys and re-applies the theme. The session token is not
// here: it lives in the system keyring (service/tokenVault).

import { create } from "zustand";
import { loadApiUrl } from "../service/config";

export type Theme = "light" | "dark" | "system";
export type CardSize = "S" | "M" | "L";
export type AspectRatio = "wide" | "square" | "portrait";
export type ThumbnailScale = "fill" | "fit";
export type ConflictStrategy = "resume" | "overwrite" | "rename";

/**
 * Stored text is used as it is, unchecked: an unlisted value simply matches none of the known
 * ones where it is used (a card size "XL" lays out as "L" and highlights no button).
 */
export interface ViewPreferences {
  theme: Theme | (string & {});
  cardSize: CardSize | (string & {});
  aspectRatio: AspectRatio | (string & {});
  thumbnailScale: ThumbnailScale | (string & {});
  showCardInfo: boolean;
  showThumbnails: boolean;
  showStatus: boolean;
  showScribing: boolean;
  showSidebar: boolean;
}

/** The transfer settings of the settings dialog, each stored as soon as it changes. */
export interface TransferSettings {
  /** A project or folder download writes a media hash list into the project's folder. */
  mediaHashList: boolean;
  /** Batches that end and transfers that fail for good show a desktop notification when the window is not focused. */
  desktopNotifications: boolean;
  /** MB/s (of 1,048,576 bytes, as speeds are shown) shared by all downloads at once; null for none. */
  downloadSpeedLimit: number | null;
  /** MB/s shared by all uploads at once; null for none. */
  uploadSpeedLimit: number | null;
}

export interface Preferences extends ViewPreferences, TransferSettings {
  workspaceId: string;
  downloadPath: string | null;
  askDownloadPath: boolean;
  conflictStrategy: ConflictStrategy | (string & {});
}

export const KEYS = {
  workspaceId: "vantri_workspace_id",
  downloadPath: "vantri_download_path",
  askDownloadPath: "vantri_ask_download_path",
  conflictStrategy: "vantri_conflict_strategy",
  theme: "vantri_theme",
  cardSize: "vantri_card_size",
  aspectRatio: "vantri_aspect_ratio",
  thumbnailScale: "vantri_thumbnail_scale",
  showCardInfo: "vantri_show_card_info",
  showThumbnails: "vantri_show_thumbnails",
  showStatus: "vantri_show_status",
  showScribing: "vantri_show_scribing",
  showSidebar: "vantri_show_sidebar",
  mediaHashList: "vantri_media_hash_list",
  desktopNotifications: "vantri_desktop_notifications",
  downloadSpeedLimit: "vantri_download_speed_limit",
  uploadSpeedLimit: "vantri_upload_speed_limit",
} as const;

export const VIEW_KEYS = [
  "theme",
  "cardSize",
  "aspectRatio",
  "thumbnailScale",
  "showCardInfo",
  "showThumbnails",
  "showStatus",
  "showScribing",
  "showSidebar",
] as const satisfies readonly (keyof ViewPreferences)[];

export const defaultPreferences: Preferences = {
  workspaceId: "",
  downloadPath: null,
  askDownloadPath: true,
  conflictStrategy: "resume",
  theme: "dark",
  cardSize: "M",
  aspectRatio: "wide",
  thumbnailScale: "fill",
  showCardInfo: true,
  showThumbnails: true,
  showStatus: true,
  showScribing: true,
  showSidebar: true,
  mediaHashList: true,
  desktopNotifications: true,
  downloadSpeedLimit: null,
  uploadSpeedLimit: null,
};

type Reader = Pick<Storage, "getItem">;
type Writer = Pick<Storage, "setItem">;

/** Reads every preference; absent or empty text keys keep their defaults. */
export function parsePreferences(storage: Reader): Preferences {
  const textOr = (key: string, fallback: string) => {
    const value = storage.getItem(key);
    return value ? value : fallback;
  };
  const boolOr = (key: string, fallback: boolean) => {
    const value = storage.getItem(key);
    return value === null ? fallback : value === "true";
  };
  const limitOr = (key: string, fallback: number | null) => {
    const value = storage.getItem(key);
    return value ? parseSpeedLimit(value) : fallback;
  };
  const d = defaultPreferences;
  return {
    workspaceId: textOr(KEYS.workspaceId, d.workspaceId),
    downloadPath: storage.getItem(KEYS.downloadPath) || d.downloadPath,
    askDownloadPath: boolOr(KEYS.askDownloadPath, d.askDownloadPath),
    conflictStrategy: textOr(KEYS.conflictStrategy, d.conflictStrategy),
    theme: textOr(KEYS.theme, d.theme),
    cardSize: textOr(KEYS.cardSize, d.cardSize),
    aspectRatio: textOr(KEYS.aspectRatio, d.aspectRatio),
    thumbnailScale: textOr(KEYS.thumbnailScale, d.thumbnailScale),
    showCardInfo: boolOr(KEYS.showCardInfo, d.showCardInfo),
    showThumbnails: boolOr(KEYS.showThumbnails, d.showThumbnails),
    showStatus: boolOr(KEYS.showStatus, d.showStatus),
    showScribing: boolOr(KEYS.showScribing, d.showScribing),
    showSidebar: boolOr(KEYS.showSidebar, d.showSidebar),
    mediaHashList: boolOr(KEYS.mediaHashList, d.mediaHashList),
    desktopNotifications: boolOr(KEYS.desktopNotifications, d.desktopNotifications),
    downloadSpeedLimit: limitOr(KEYS.downloadSpeedLimit, d.downloadSpeedLimit),
    uploadSpeedLimit: limitOr(KEYS.uploadSpeedLimit, d.uploadSpeedLimit),
  };
}

/** A speed limit as typed or stored: a positive number of MB/s, or null for none (empty or not a speed). */
export function parseSpeedLimit(text: string): number | null {
  const value = Number(text.trim().replace(",", "."));
  return text.trim() !== "" && Number.isFinite(value) && value > 0 ? value : null;
}

/** Changes one transfer setting and stores it at once. */
export function setTransferSetting<K extends keyof TransferSettings>(
  key: K,
  value: TransferSettings[K],
  storage: Pick<Storage, "setItem"> = window.localStorage,
): void {
  usePreferences.setState({ [key]: value } as Pick<TransferSettings, K>);
  try {
    storage.setItem(KEYS[key], value === null ? "" : String(value));
  } catch {
    // storage full or blocked: the setting still holds for this run
  }
}

/** Writes the nine view preferences. */
export function writeViewPreferences(storage: Writer, prefs: ViewPreferences): void {
  for (const key of VIEW_KEYS) storage.setItem(KEYS[key], String(prefs[key]));
}

/** Whether the document is dark for a theme, given the system preference at this moment. */
export function isDarkTheme(theme: string, systemPrefersDark: boolean): boolean {
  if (theme === "dark") return true;
  if (theme === "system") return systemPrefersDark;
  return false;
}

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
}

export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("dark", isDarkTheme(theme, systemPrefersDark()));
}

// ---- the store --------------------------------------------------------------------------------

export const usePreferences = create<Preferences>(() => ({ ...defaultPreferences }));

export function setViewPreference<K extends keyof ViewPreferences>(key: K, value: ViewPreferences[K]): void {
  usePreferences.setState({ [key]: value } as Pick<ViewPreferences, K>);
}

let stopStoring: (() => void) | null = null;

/**
 * Once at start: reads everything (the API override included), then stores the view
 * preferences back, applies the theme, and from then on stores them on every change.
 */
export function loadPreferences(storage: Storage = window.localStorage): Preferences {
  loadApiUrl(storage);
  const prefs = parsePreferences(storage);
  usePreferences.setState(prefs, true);

  const store = (p: Preferences) => {
    writeViewPreferences(storage, p);
    applyTheme(String(p.theme));
  };
  stopStoring?.();
  store(prefs);
  stopStoring = usePreferences.subscribe((next, prev) => {
    if (VIEW_KEYS.some((key) => next[key] !== prev[key])) store(next);
  });
  return prefs;
}
