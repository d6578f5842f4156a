// Build of the script the desktop shell injects into its page (src/bridge/pageBridgeScript.ts):
// one plain script, no modules, that the core compiles in as a template. The core's build runs it
// (`npm run build:page-bridge -- --outDir DIR`) and embeds DIR/pageBridge.js.
//
// The entry's four declared names become the placeholders the core fills with JSON literals. Each
// must appear exactly once and be the only "@" in the script, so that filling them is exact.
import { defineConfig, type Plugin } from "vite";

const placeholders: Record<string, string> = {
  __SECRET__: "@SECRET@",
  __HANDLER__: "@HANDLER@",
  __PART_CHARS__: "@PART_CHARS@",
  __CONFIG__: "@CONFIG@",
};

function markPlaceholders(code: string): string {
  if (code.includes("@")) throw new Error("the page's bridge script may not contain '@' of its own");
  let marked = code;
  for (const [name, placeholder] of Object.entries(placeholders)) {
    const uses = marked.match(new RegExp(`\\b${name}\\b`, "g"))?.length ?? 0;
    if (uses !== 1) throw new Error(`the page's bridge script uses ${name} ${uses} times, not once`);
    marked = marked.replace(new RegExp(`\\b${name}\\b`), placeholder);
  }
  return marked;
}

function placeholderScript(): Plugin {
  return {
    name: "vantri-page-bridge-placeholders",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === "chunk") file.code = markPlaceholders(file.code);
      }
    },
  };
}

export default defineConfig({
  plugins: [placeholderScript()],
  publicDir: false,
  build: {
    lib: {
      entry: "src/bridge/pageBridgeScript.ts",
      formats: ["iife"],
      name: "vantriPageBridge", // required for this format; the entry exports nothing
      fileName: () => "pageBridge.js",
    },
    // The output folder lies in the core's build tree, which this build owns.
    emptyOutDir: true,
    minify: false,
    sourcemap: false,
    target: "es2022",
    rolldownOptions: {
      // Strict, like the module it comes from; no comments (an annotation's "@" among them).
      output: { strict: true, comments: false },
    },
  },
});
