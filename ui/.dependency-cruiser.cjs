// The layers of the interface and the way its imports may point, checked by `make test`:
//
//   library, transfers  (screens)
//   engine              (the transfer engine: plain TypeScript, no React)
//   common              (notifications, formatting, preferences)
//   service             (service access; its sign-in screens use the components)
//   bridge              (the core's commands)
//   components          (shared UI pieces)
//
// No module may take part in an import cycle.
/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    { name: "no-cycles", severity: "error", from: {}, to: { circular: true } },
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
      to: { path: "^src/(library|transfers|engine)/" },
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
      comment: "Notifications, formatting and preferences serve both screens and the engine.",
      severity: "error",
      from: { path: "^src/common/" },
      to: { path: "^src/(library|transfers|engine|components)/" },
    },
    {
      name: "components-below-the-screens",
      severity: "error",
      from: { path: "^src/components/" },
      to: { path: "^src/(library|transfers|engine|service)/" },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "\\.test\\.tsx?$|^src/test/" },
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
  },
};
