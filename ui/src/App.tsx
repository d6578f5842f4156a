// The top-level screen: outside the desktop shell a notice; inside it the sign-in screen without
// a session, else the main screen.
import { useDeferredValue } from "react";
import { isNativeShell } from "./bridge/bridge";
import { MainScreen } from "./MainScreen";
import { NativeRequiredScreen } from "./service/NativeRequiredScreen";
import { SignInScreen } from "./service/SignInScreen";
import { useSessionStore } from "./service/sessionStore";

export function App() {
  const ready = useSessionStore((s) => s.ready);
  const token = useSessionStore((s) => s.sessionToken);
  // The main screen is a large first draw: it is built in the background, in slices with the page
  // drawn between them, and shows once built (meanwhile the same blank page as below).
  const drawn = useDeferredValue(token);
  if (!isNativeShell()) return <NativeRequiredScreen />;
  // While the keyring answers (a few milliseconds) nothing is drawn, so that a signed-in user
  // never sees the sign-in screen flash by.
  if (!ready) return <div className="h-full bg-background" />;
  if (!token) return <SignInScreen />;
  if (!drawn) return <div className="h-full bg-background" />;
  return <MainScreen />;
}
