/// <reference types="vitest/config" />
// Build of the user interface. The desktop shell compiles exactly three files into the binary
// (index.html, one script, one style sheet) and serves them from memory at fixed paths, so the
// output must be a single chunk with stable names and every image inlined.
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const SCRIPT = "assets/index-DbZExG00.js";
const STYLE = "assets/index-ChNjuZmL.css";

// Vite writes a bare `crossorigin`; the shell's document names the mode explicitly.
function explicitCrossOrigin(): Plugin {
  return {
    name: "vantri-explicit-crossorigin",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace(/ crossorigin(?=[\s>])/g, ' crossorigin="anonymous"'),
    },
  };
}

// The web view keeps a script as Latin-1 text when every character fits, and as UTF-16 (twice
// the memory) otherwise; a single dash or arrow in the UI's text would double the bundle's
// footprint. Escaping every non-ASCII character keeps it Latin-1. (Outside the ASCII range the
// bundle only has string, template and regular-expression text, where the escape means the
// same character; the regex works on UTF-16 units, so a surrogate pair becomes two escapes.)
function asciiOnly(code: string): string {
  return code.replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

function asciiScript(): Plugin {
  return {
    name: "vantri-ascii-script",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === "chunk") file.code = asciiOnly(file.code);
      }
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), explicitCrossOrigin(), asciiScript()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    copyPublicDir: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: SCRIPT,
        chunkFileNames: SCRIPT,
        assetFileNames: (info) => (info.names.some((n) => n.endsWith(".css")) ? STYLE : "assets/[name][extname]"),
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
  },
});
