// The layers of the interface and the way its imports may point, checked by `make test`:
//
//   App, MainScreen, startup  (the root of src: composes the screens and starts the domains)
//   transfers                 (the transfer views; they show the library's open project)
//   library                   (workspaces, projects, folders, videos)
//   engine                    (the transfer engine: plain TypeScript, no React)
//   common                    (notifications, formatting, preferences, select box)
//   service                   (service access; its sign-in screens use the components)
//   bridge                    (the core's commands)
//   components                (shared UI pieces)
//
// No module may take part in an import cycle.
/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    { name: "no-cycles", severity: "error", from: {}, to: { circular: true } },
    {
      name: "root-is-the-top",
      comment: "Only the root of src composes the screens; nothing imports it.",
      severity: "error",
      from: { path: "^src/[^/]+/" },
      to: { path: "^src/[^/]+\\.tsx?$" },
    },
    {
      name: "library-below-transfers",
      comment: "The library shows transfers only through what the main screen hands in.",
      severity: "error",
      from: { path: "^src/library/" },
      to: { path: "^src/transfers/" },
    },
    {
      name: "bridge-is-the-bottom",
      comment: "The bridge to the core knows nothing of the page above it.",
      severity: "error",
      from: { path: "^src/bridge/" },
      to: { path: "^src/(?!bridge/)" },
    },
    {
      name: "service-below-the-screens",
      severity: "error",
      from: { path: "^src/service/" },
      to: { path: "^src/(library|transfers|engine|common)/" },
    },
    {
      name: "engine-below-the-screens",
      comment: "The engine is plain TypeScript: no screen, no React, no component.",
      severity: "error",
      from: { path: "^src/engine/" },
      to: { path: ["^src/(library|transfers|components)/", "^node_modules/(react|react-dom|zustand/react)"] },
    },
    {
      name: "common-below-the-screens",
      comment: "Notifications, formatting, preferences and the select box serve both screens and the engine.",
      severity: "error",
      from: { path: "^src/common/" },
      to: { path: "^src/(library|transfers|engine)/" },
    },
    {
      name: "components-below-the-screens",
      severity: "error",
      from: { path: "^src/components/" },
      to: { path: "^src/(library|transfers|engine|service|common)/" },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "\\.test\\.tsx?$|^src/test/" },
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
  },
};
