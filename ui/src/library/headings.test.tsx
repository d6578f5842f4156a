// Headings are shown in the case they are written in, never forced into capitals by a style.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { initialSessionState, useSessionStore } from "../service/sessionStore";
import { SignInScreen } from "../service/SignInScreen";
import { AccountMenu } from "./AccountMenu";
import { initialLibraryState, setLibrary } from "./libraryStore";
import { ProjectList } from "./ProjectList";

afterEach(cleanup);

/** Text that some ancestor (or the element itself) turns into capitals. */
const forcedIntoCapitals = (el: HTMLElement) => el.closest(".uppercase, [style*='uppercase']") !== null;

describe("mixed-case headings", () => {
  it.each([
    {
      name: "the browser sign-in's heading",
      draw: () => {
        useSessionStore.setState({
          ...initialSessionState,
          ready: true,
          authState: "waiting",
          device: { userCode: "AB", verificationUrl: "u", secondsRemaining: 600 },
        });
        render(<SignInScreen />);
      },
      texts: ["Verification Code"],
    },
    {
      name: "the account menu's workspace heading",
      draw: () => {
        useSessionStore.setState({ ...initialSessionState, ready: true, sessionToken: "t" });
        setLibrary({ ...initialLibraryState, workspaces: [{ id: "w", name: "One" }] }, true);
        render(<AccountMenu />);
        act(() => void fireEvent.click(screen.getByRole("button", { name: "Account" })));
      },
      texts: ["Your Workspaces"],
    },
    {
      name: "the projects list's header",
      draw: () =>
        void render(
          <ProjectList
            projects={[{ id: "p", name: "P", workspaceId: "w", archived: false, videoCount: 1 }]}
            onOpen={() => {}}
            scrollElement={null}
          />,
        ),
      texts: ["Name", "Items", "Last Updated"],
    },
  ])("$name keeps its case", ({ draw, texts }) => {
    draw();
    for (const text of texts) {
      const el = screen.getByText(text);
      expect(forcedIntoCapitals(el), text).toBe(false);
    }
  });
});
