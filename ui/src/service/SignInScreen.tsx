// The sign-in screen: a pasted API token, or the browser sign-in with its verification code,
// countdown, "Open browser" and "Cancel". Always drawn in the base (dark) scheme.
import { AnimatePresence, motion, MotionConfig } from "motion/react";
import { ArrowDownToLine, Globe, KeyRound } from "lucide-react";
import { useId, useState, type FormEvent } from "react";
import { Button } from "../components/Button";
import { Spinner } from "../components/Spinner";
import { webName } from "./config";
import {
  cancelDeviceSignIn,
  clearTokenMessage,
  reopenVerificationPage,
  signInWithToken,
  startDeviceSignIn,
} from "./session";
import { useSessionStore } from "./sessionStore";

export function formatCountdown(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function SignInScreen() {
  const authState = useSessionStore((s) => s.authState);
  const showCode = authState === "generating" || authState === "waiting";
  return (
    <div className="flex h-full items-center justify-center overflow-auto bg-background p-6 text-foreground">
      <div className="pointer-events-none fixed inset-0 bg-[radial-gradient(ellipse_at_top,rgba(249,115,22,0.12),transparent_60%)]" />
      <div className="relative w-full max-w-sm">
        <div className="mb-8 flex flex-col items-center text-center">
          <div className="mb-4 flex h-14 w-14 items-center justify-center rounded-2xl bg-primary shadow-lg shadow-primary/30">
            <ArrowDownToLine className="h-7 w-7 text-primary-foreground" strokeWidth={2.5} />
          </div>
          <h1 className="text-2xl font-semibold tracking-tight">Vantri Desktop</h1>
          <p className="mt-1 text-sm text-muted-foreground">Upload &amp; download video assets</p>
        </div>
        <div className="rounded-2xl border border-border bg-card p-6 shadow-2xl">
          <MotionConfig reducedMotion="user">
            <AnimatePresence mode="wait" initial={false}>
              <motion.div
                key={showCode ? "code" : "form"}
                initial={{ opacity: 0, y: 6 }}
                animate={{ opacity: 1, y: 0 }}
                exit={{ opacity: 0, y: -6 }}
                transition={{ duration: 0.15 }}
              >
                {showCode ? <VerificationCard /> : <TokenCard />}
              </motion.div>
            </AnimatePresence>
          </MotionConfig>
        </div>
      </div>
    </div>
  );
}

function TokenCard() {
  const authState = useSessionStore((s) => s.authState);
  const message = useSessionStore((s) => s.tokenMessage);
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const messageId = useId();

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    setBusy(true);
    try {
      await signInWithToken(token);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="space-y-4">
      <p className="text-xs leading-relaxed text-muted-foreground">
        Get your token from <span className="font-medium text-primary">{webName()}</span> →{" "}
        <span className="font-medium text-primary">Settings → API Keys</span>
      </p>
      <form onSubmit={submit} className="space-y-3">
        <div className="relative">
          <KeyRound className="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
          <input
            type="password"
            aria-label="API token"
            aria-invalid={message ? true : undefined}
            aria-describedby={message ? messageId : undefined}
            value={token}
            // The screen's one task is this field: it has the focus when the screen opens.
            // eslint-disable-next-line jsx-a11y/no-autofocus
            autoFocus
            autoComplete="off"
            spellCheck={false}
            placeholder="Paste your API token here"
            onChange={(e) => {
              setToken(e.target.value);
              clearTokenMessage();
            }}
            className="h-11 w-full rounded-lg border border-input bg-background pr-3 pl-9 font-mono text-sm outline-none transition-colors placeholder:font-sans placeholder:text-muted-foreground focus:border-primary focus:ring-2 focus:ring-ring"
          />
        </div>
        {message && (
          <p role="alert" id={messageId} className="text-xs text-destructive">
            {message}
          </p>
        )}
        <Button type="submit" variant="brand" size="lg" className="w-full" disabled={busy}>
          {busy ? <Spinner label={null} /> : <KeyRound className="h-4 w-4" />}
          Sign in with Token
        </Button>
      </form>
      <div className="flex items-center gap-3 text-xs text-muted-foreground">
        <div className="h-px flex-1 bg-border" />
        or
        <div className="h-px flex-1 bg-border" />
      </div>
      <Button variant="outline" size="lg" className="w-full" onClick={() => void startDeviceSignIn()}>
        <Globe className="h-4 w-4" />
        Sign in with browser
      </Button>
      {authState === "expired" && (
        <p role="status" className="text-center text-xs text-destructive">
          Code expired — please try again.
        </p>
      )}
      {authState === "error" && (
        <p role="status" className="text-center text-xs text-warning">
          Browser login unavailable. Use a token instead.
        </p>
      )}
    </div>
  );
}

function VerificationCard() {
  const device = useSessionStore((s) => s.device);
  const code = device?.userCode ?? "";
  return (
    <div className="flex flex-col items-center space-y-5 text-center">
      <h2 className="text-sm font-semibold text-muted-foreground">Verification Code</h2>
      {device ? (
        <div
          role="img"
          className="flex justify-center gap-1"
          aria-label={`Verification code ${code}`}
          data-testid="user-code"
        >
          {Array.from(code).map((ch, i) =>
            ch === "-" ? (
              <span key={i} className="flex w-2.5 items-center justify-center font-mono text-xl text-muted-foreground">
                -
              </span>
            ) : (
              <span
                key={i}
                className="flex h-11 w-8 items-center justify-center rounded-md border border-border bg-background font-mono text-xl font-bold text-primary"
              >
                {ch}
              </span>
            ),
          )}
        </div>
      ) : (
        <div className="flex h-12 items-center">
          <Spinner className="h-6 w-6 text-primary" label="Getting a code" />
        </div>
      )}
      {device && (
        <p className="font-mono text-sm text-muted-foreground" data-testid="countdown">
          {formatCountdown(device.secondsRemaining)} remaining
        </p>
      )}
      <p className="flex items-center gap-2 text-sm">
        <Spinner className="h-3.5 w-3.5 text-primary" label={null} />
        Waiting for browser approval
      </p>
      <div className="flex w-full gap-2">
        <Button variant="brand" className="flex-1" onClick={reopenVerificationPage} disabled={!device}>
          <Globe className="h-4 w-4" />
          Open browser
        </Button>
        <Button variant="outline" className="flex-1" onClick={cancelDeviceSignIn}>
          Cancel
        </Button>
      </div>
    </div>
  );
}
