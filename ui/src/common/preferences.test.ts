import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { apiUrl } from "../service/config";
import {
  defaultPreferences,
  isDarkTheme,
  loadPreferences,
  parsePreferences,
  setTransferSetting,
  setViewPreference,
  usePreferences,
} from "./preferences";

function memoryStorage(values: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(values));
  return {
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
    clear: () => map.clear(),
  };
}

function mockSystemDark(dark: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: dark && query.includes("dark"), media: query }));
}

describe("parsePreferences", () => {
  it("gives the defaults for empty storage", () => {
    expect(parsePreferences(memoryStorage())).toEqual(defaultPreferences);
    expect(defaultPreferences).toMatchObject({
      theme: "dark",
      cardSize: "M",
      aspectRatio: "wide",
      thumbnailScale: "fill",
      askDownloadPath: true,
      showSidebar: true,
    });
  });

  it.each([
    ["vantri_show_status", "yes", { showStatus: false }],
    ["vantri_show_status", "TRUE", { showStatus: false }],
    ["vantri_show_status", "", { showStatus: false }],
    ["vantri_show_thumbnails", "false", { showThumbnails: false }],
    ["vantri_show_sidebar", "true", { showSidebar: true }],
    ["vantri_ask_download_path", "false", { askDownloadPath: false }],
    ["vantri_card_size", "XL", { cardSize: "XL" }],
    ["vantri_card_size", "", { cardSize: "M" }],
    ["vantri_theme", "sepia", { theme: "sepia" }],
    ["vantri_conflict_strategy", "rename", { conflictStrategy: "rename" }],
    ["vantri_download_path", "/home/u/Videos", { downloadPath: "/home/u/Videos" }],
    ["vantri_download_path", "", { downloadPath: null }],
    ["vantri_workspace_id", "w2", { workspaceId: "w2" }],
    ["vantri_media_hash_list", "false", { mediaHashList: false }],
    ["vantri_desktop_notifications", "false", { desktopNotifications: false }],
    ["vantri_download_speed_limit", "20", { downloadSpeedLimit: 20 }],
    ["vantri_upload_speed_limit", "2.5", { uploadSpeedLimit: 2.5 }],
    ["vantri_upload_speed_limit", "0", { uploadSpeedLimit: null }],
    ["vantri_download_speed_limit", "-3", { downloadSpeedLimit: null }],
    ["vantri_download_speed_limit", "fast", { downloadSpeedLimit: null }],
    ["vantri_download_speed_limit", "", { downloadSpeedLimit: null }],
  ])("%s = %j reads as %j", (key, value, expected) => {
    expect(parsePreferences(memoryStorage({ [key]: value }))).toMatchObject(expected);
  });
});

describe("theme", () => {
  it.each([
    ["dark", false, true],
    ["dark", true, true],
    ["light", true, false],
    ["system", true, true],
    ["system", false, false],
    ["sepia", true, false],
  ])("%s with system dark=%s → dark=%s", (theme, system, dark) => {
    expect(isDarkTheme(theme, system)).toBe(dark);
  });
});

describe("loadPreferences", () => {
  beforeEach(() => {
    installFakeShell();
    document.documentElement.className = "";
  });
  afterEach(removeFakeShell);

  it("loads before storing: stored values survive, and the view keys are written back", () => {
    mockSystemDark(false);
    const storage = memoryStorage({ vantri_theme: "light", vantri_show_thumbnails: "false", vantri_card_size: "XL" });
    const prefs = loadPreferences(storage);
    expect(prefs).toMatchObject({ theme: "light", showThumbnails: false, cardSize: "XL" });
    expect(storage.getItem("vantri_theme")).toBe("light");
    expect(storage.getItem("vantri_show_thumbnails")).toBe("false");
    expect(storage.getItem("vantri_card_size")).toBe("XL");
    expect(storage.getItem("vantri_show_scribing")).toBe("true");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("persists each view preference on change so that a restart keeps it", () => {
    mockSystemDark(false);
    const storage = memoryStorage();
    loadPreferences(storage);
    for (const key of ["showThumbnails", "showStatus", "showScribing", "showCardInfo", "showSidebar"] as const)
      setViewPreference(key, false);
    setViewPreference("aspectRatio", "portrait");
    const restarted = parsePreferences(storage);
    expect(restarted).toMatchObject({
      showThumbnails: false,
      showStatus: false,
      showScribing: false,
      showCardInfo: false,
      showSidebar: false,
      aspectRatio: "portrait",
    });
  });

  it("stores a transfer setting as soon as it changes", () => {
    const storage = memoryStorage();
    loadPreferences(storage);
    setTransferSetting("desktopNotifications", false, storage);
    setTransferSetting("mediaHashList", false, storage);
    expect(usePreferences.getState()).toMatchObject({ desktopNotifications: false, mediaHashList: false });
    expect(parsePreferences(storage)).toMatchObject({ desktopNotifications: false, mediaHashList: false });

    // A limit set and then removed again reads back as none after a restart.
    setTransferSetting("downloadSpeedLimit", 20, storage);
    setTransferSetting("uploadSpeedLimit", 4, storage);
    setTransferSetting("uploadSpeedLimit", null, storage);
    expect(parsePreferences(storage)).toMatchObject({ downloadSpeedLimit: 20, uploadSpeedLimit: null });
  });

  it("never writes the keys without a control", () => {
    const storage = memoryStorage();
    loadPreferences(storage);
    setViewPreference("theme", "light");
    expect(storage.getItem("vantri_ask_download_path")).toBeNull();
    expect(storage.getItem("vantri_conflict_strategy")).toBeNull();
    expect(storage.getItem("vantri_api_url")).toBeNull();
    expect(storage.getItem("vantri_session_token")).toBeNull();
  });

  it("reads the system scheme only when the theme is applied", () => {
    mockSystemDark(true);
    loadPreferences(memoryStorage({ vantri_theme: "system" }));
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    mockSystemDark(false);
    expect(document.documentElement.classList.contains("dark")).toBe(true); // no change until the next apply
    setViewPreference("cardSize", "S");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("takes the API override from storage", () => {
    loadPreferences(memoryStorage({ vantri_api_url: "http://127.0.0.1:4000" }));
    expect(apiUrl()).toBe("http://127.0.0.1:4000");
    expect(usePreferences.getState().theme).toBe("dark");
  });
});
