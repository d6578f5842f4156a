import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { setApiUrl } from "./service/config";
import { cancelDeviceSignIn } from "./service/session";
import { initialSessionState, useSessionStore } from "./service/sessionStore";
import { installFakeFetch, json } from "./test/fakeFetch";
import { installFakeShell, keyringHandlers, removeFakeShell } from "./test/fakeShell";

beforeEach(() => {
  useSessionStore.setState({ ...initialSessionState, ready: true });
  setApiUrl("https://api.example.test");
});
afterEach(() => {
  cleanup();
  cancelDeviceSignIn();
  removeFakeShell();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("top-level screen", () => {
  it("outside the shell shows only the native-required notice", () => {
    render(<App />);
    expect(screen.getByText("Native Environment Required")).toBeTruthy();
    expect(screen.queryByText("Sign in with Token")).toBeNull();
  });

  it("inside the shell without a session shows the sign-in screen; with one, the main screen", () => {
    installFakeShell(keyringHandlers().handlers);
    installFakeFetch({});
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<App />);
    expect(screen.getByText("Vantri Desktop")).toBeTruthy();
    act(() => useSessionStore.setState({ sessionToken: "t" }));
    expect(screen.getByRole("button", { name: "Projects" })).toBeTruthy();
    expect(screen.getByText("No workspace selected")).toBeTruthy();
  });
});

describe("sign-in screen", () => {
  beforeEach(() => installFakeShell({ ...keyringHandlers().handlers, "shell.open": () => null }));

  it("Enter in an empty field shows 'Enter a token'; typing clears it", async () => {
    const { requests } = installFakeFetch({});
    render(<App />);
    const field = screen.getByPlaceholderText("Paste your API token here") as HTMLInputElement;
    expect(field.type).toBe("password");
    await act(async () => {
      fireEvent.submit(field.closest("form")!);
    });
    expect(screen.getByRole("alert").textContent).toBe("Enter a token");
    expect(requests).toHaveLength(0);
    fireEvent.change(field, { target: { value: "x" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("the browser sign-in shows one box per character and the countdown; Cancel returns to the form", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    installFakeFetch({
      "POST /api/auth/device/code": () => json(200, { user_code: "WXYZ", device_code: "d" }),
      "POST /api/auth/device/token": () => json(400, { error: "authorization_pending" }),
    });
    render(<App />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /Sign in with browser/ }));
    });
    expect(await screen.findByText("Verification Code")).toBeTruthy();
    expect(Array.from(screen.getByTestId("user-code").children).map((c) => c.textContent)).toEqual([
      "W",
      "X",
      "Y",
      "Z",
    ]);
    expect(screen.getByTestId("countdown").textContent).toBe("10:00 remaining");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(61_000);
    });
    expect(screen.getByTestId("countdown").textContent).toBe("8:59 remaining");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(await screen.findByText("Sign in with Token")).toBeTruthy();
  });
});
