// The script the shell injects into its page: the page's side of the bridge (pageBridge.ts),
// installed into the window with this launch's values. The build (vite.page-bridge.config.ts)
// turns each of the four names declared below into a placeholder (@SECRET@, @HANDLER@,
// @PART_CHARS@, @CONFIG@), which the core fills with a JSON literal (bridge_script()).
import type { ShellConfig } from "./bridge";
import { installPageBridge } from "./pageBridge";

declare const __SECRET__: string;
declare const __HANDLER__: string;
declare const __PART_CHARS__: number;
declare const __CONFIG__: ShellConfig;

installPageBridge(window, {
  secret: __SECRET__,
  handler: __HANDLER__,
  partChars: __PART_CHARS__,
  config: __CONFIG__,
});
