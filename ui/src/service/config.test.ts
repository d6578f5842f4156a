import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { apiUrl, loadApiUrl, webUrlFor } from "./config";

afterEach(removeFakeShell);

const storage = (values: Record<string, string>) => ({ getItem: (k: string) => values[k] ?? null });

describe("web address", () => {
  it.each([
    ["https://api.vantri.io", "https://vantri.io"],
    ["http://api.vantri.io", "https://vantri.io"],
    ["HTTPS://api.example.co.uk", "https://example.co.uk"],
    ["https://api.staging.vantri.io", "https://staging.vantri.io"],
    ["http://127.0.0.1:8080", "http://127.0.0.1:8080"],
    ["https://apis.vantri.io", "https://apis.vantri.io"],
    ["https://vantri.io", "https://vantri.io"],
    ["https://app.api.vantri.io", "https://app.api.vantri.io"],
  ])("%s → %s", (api, web) => {
    expect(webUrlFor(api)).toBe(web);
  });
});

describe("API base URL", () => {
  it.each([
    ["absent override", {}, "https://api.example.test"],
    ["empty override", { vantri_api_url: "" }, "https://api.example.test"],
    ["override", { vantri_api_url: "http://127.0.0.1:9000" }, "http://127.0.0.1:9000"],
    ["override with a trailing slash", { vantri_api_url: "http://127.0.0.1:9000/" }, "http://127.0.0.1:9000"],
  ])("%s", (_name, values: Record<string, string>, expected) => {
    installFakeShell();
    expect(loadApiUrl(storage(values))).toBe(expected);
    expect(apiUrl()).toBe(expected);
  });
});
