// The library as the service describes it, read in one shape everywhere: numbers that arrive as
// numeric strings are converted, optional keys become undefined, unknown keys are dropped.

import { isObject, type JsonObject } from "./api";

export interface Workspace {
  id: string;
  name: string;
  displayName?: string;
}

export interface Project {
  id: string;
  name: string;
  workspaceId: string;
  archived: boolean;
  updatedAt?: string;
  photoUrl?: string;
  videoCount: number;
}

export interface Folder {
  id: string;
  name: string;
  children: Folder[];
  videoCount: number;
  totalSize: number;
}

export interface SpriteData {
  spriteCount: number;
  intervalSeconds: number;
  thumbnailWidth: number;
  thumbnailHeight: number;
  gridColumns: number;
}

export interface Video {
  id: string;
  filename?: string;
  name?: string;
  status: string;
  size?: number;
  updatedAt?: string;
  duration?: number;
  thumbnail?: string;
  thumbnailSprite?: string;
  thumbnailSpriteData?: SpriteData;
  commentCount?: number;
  currentVersion?: number;
  errorMessage?: string;
  folderId: string | null;
  relativePath?: string;
}

export interface VideoStats {
  count: number;
  totalSize: number;
}

/** A JSON number or numeric string as a number; anything else (or NaN) is undefined. */
export function toNumber(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

function text(value: unknown): string | undefined {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "bigint") return String(value);
  return undefined;
}

function nonEmpty(value: unknown): string | undefined {
  const t = text(value);
  return t ? t : undefined;
}

function obj(value: unknown): JsonObject {
  return isObject(value) ? value : {};
}

export function toWorkspace(raw: unknown): Workspace {
  const o = obj(raw);
  const ws: Workspace = { id: text(o.id) ?? "", name: text(o.name) ?? "" };
  const displayName = nonEmpty(o.displayName);
  if (displayName) ws.displayName = displayName;
  return ws;
}

export function workspaceLabel(ws: Workspace): string {
  return ws.displayName || ws.name;
}

export function toProject(raw: unknown): Project {
  const o = obj(raw);
  const project: Project = {
    id: text(o.id) ?? "",
    name: text(o.name) ?? "",
    workspaceId: text(o.workspaceId) ?? "",
    archived: o.archived === true,
    videoCount: toNumber(obj(o._count).videos) ?? 0,
  };
  const updatedAt = nonEmpty(o.updatedAt);
  if (updatedAt) project.updatedAt = updatedAt;
  const photoUrl = nonEmpty(o.photoUrl);
  if (photoUrl) project.photoUrl = photoUrl;
  return project;
}

export function toFolder(raw: unknown): Folder {
  const o = obj(raw);
  return {
    id: text(o.id) ?? "",
    name: text(o.name) ?? "",
    children: Array.isArray(o.children) ? o.children.map(toFolder) : [],
    videoCount: toNumber(o.videoCount) ?? 0,
    totalSize: toNumber(o.totalSize) ?? 0,
  };
}

function toSpriteData(raw: unknown): SpriteData | undefined {
  if (!isObject(raw)) return undefined;
  return {
    spriteCount: toNumber(raw.spriteCount) ?? 0,
    intervalSeconds: toNumber(raw.intervalSeconds) ?? 2,
    thumbnailWidth: toNumber(raw.thumbnailWidth) ?? 160,
    thumbnailHeight: toNumber(raw.thumbnailHeight) ?? 90,
    gridColumns: toNumber(raw.gridColumns) ?? 10,
  };
}

export function toVideo(raw: unknown): Video {
  const o = obj(raw);
  const video: Video = {
    id: text(o.id) ?? "",
    status: text(o.status) ?? "",
    folderId: nonEmpty(o.folderId) ?? null,
  };
  const strings = [
    "filename",
    "name",
    "updatedAt",
    "thumbnail",
    "thumbnailSprite",
    "errorMessage",
    "relativePath",
  ] as const;
  for (const key of strings) {
    const value = nonEmpty(o[key]);
    if (value !== undefined) video[key] = value;
  }
  const numbers = ["size", "duration", "commentCount", "currentVersion"] as const;
  for (const key of numbers) {
    const value = toNumber(o[key]);
    if (value !== undefined) video[key] = value;
  }
  const sprite = toSpriteData(o.thumbnailSpriteData);
  if (sprite) video.thumbnailSpriteData = sprite;
  return video;
}

/** The name a video is shown and saved under. */
export function videoDisplayName(video: Video): string {
  return video.filename || video.name || video.id;
}

export function toVideoStats(raw: unknown): VideoStats {
  const o = obj(raw);
  return { count: toNumber(o.count) ?? 0, totalSize: toNumber(o.totalSize) ?? 0 };
}
