// Which projects the projects view shows, and in what order.
//
// A workspace can hold thousands of projects and the search runs on every keystroke, so the work
// is split by what changes it: each project's lower-cased name and time are read once per listing,
// the order once per listing and sort order, and a keystroke only filters that ordered list. The
// sort is stable, so filtering the sorted list gives the same order as sorting the filtered one.

import type { Steps } from "../service/listingParse";
import type { Project } from "../service/records";

export type ProjectFilter = "all" | "active" | "archived";
export type SortOrder = "newest" | "oldest" | "name";

interface Prepared {
  project: Project;
  /** Lower-cased name, for the search. */
  key: string;
  /** `updatedAt` in milliseconds; missing or unreadable counts as 0. */
  time: number;
}

// The locale's collation, made once: one collator compares far faster than localeCompare per pair.
const collator = new Intl.Collator();

function time(project: Project): number {
  if (!project.updatedAt) return 0;
  const t = Date.parse(project.updatedAt);
  return Number.isNaN(t) ? 0 : t;
}

// Listings are replaced, never changed in place, so the list itself is the cache key.
interface Orders {
  /** The listing's own order; every sort starts from it, so ties keep the service's order. */
  listed: Prepared[];
  sorted: Partial<Record<SortOrder, Prepared[]>>;
}
const orderCache = new WeakMap<readonly Project[], Orders>();

function prepare(project: Project): Prepared {
  return { project, key: project.name.toLowerCase(), time: time(project) };
}

function sortPrepared(listed: readonly Prepared[], sort: SortOrder): Prepared[] {
  const prepared = [...listed];
  if (sort === "name") prepared.sort((a, b) => collator.compare(a.project.name, b.project.name));
  else if (sort === "oldest") prepared.sort((a, b) => a.time - b.time);
  else prepared.sort((a, b) => b.time - a.time);
  return prepared;
}

/** The listing in `sort` order with its search keys; computed once per listing and order. */
function ordered(projects: readonly Project[], sort: SortOrder): Prepared[] {
  let orders = orderCache.get(projects);
  if (!orders) {
    orders = { listed: projects.map(prepare), sorted: {} };
    orderCache.set(projects, orders);
  }
  return (orders.sorted[sort] ??= sortPrepared(orders.listed, sort));
}

/**
 * What `visibleProjects` needs of a new listing in `sort` order, made ahead as steps (a pause
 * every 256 projects while the search keys and times are read).
 */
export function* orderInSteps(projects: readonly Project[], sort: SortOrder): Steps<void> {
  if (orderCache.get(projects)?.sorted[sort]) return;
  const listed: Prepared[] = [];
  for (let i = 0; i < projects.length; i++) {
    if (i > 0 && i % 256 === 0) yield;
    listed.push(prepare(projects[i]!));
  }
  yield;
  orderCache.set(projects, { listed, sorted: { [sort]: sortPrepared(listed, sort) } });
}

export function visibleProjects(
  projects: readonly Project[],
  search: string,
  filter: ProjectFilter,
  sort: SortOrder,
): Project[] {
  const needle = search.toLowerCase();
  const shown: Project[] = [];
  for (const { project, key } of ordered(projects, sort)) {
    if (needle && !key.includes(needle)) continue;
    if (filter === "active" ? project.archived : filter === "archived" ? !project.archived : false) continue;
    shown.push(project);
  }
  return shown;
}
