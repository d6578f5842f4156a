// Which projects the projects view shows, and in what order.

import type { Project } from "../service/records";

export type ProjectFilter = "all" | "active" | "archived";
export type SortOrder = "newest" | "oldest" | "name";

function time(project: Project): number {
  if (!project.updatedAt) return 0;
  const t = Date.parse(project.updatedAt);
  return Number.isNaN(t) ? 0 : t;
}

export function visibleProjects(projects: readonly Project[], search: string, filter: ProjectFilter, sort: SortOrder): Project[] {
  const needle = search.toLowerCase();
  const shown = projects.filter(
    (p) =>
      p.name.toLowerCase().includes(needle) &&
      (filter === "all" || (filter === "active" ? !p.archived : p.archived)),
  );
  if (sort === "name") return shown.sort((a, b) => a.name.localeCompare(b.name));
  if (sort === "oldest") return shown.sort((a, b) => time(a) - time(b));
  return shown.sort((a, b) => time(b) - time(a));
}
