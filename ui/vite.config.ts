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

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), explicitCrossOrigin()],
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
