// The icon of a kind of file: picture, film, music note, text page, archive box, code brackets or
// a plain page.
import { Archive, File, FileCode, FileText, Film, Image, Music, type LucideIcon } from "lucide-react";
import type { FileKind } from "./videoListing";

const ICONS: Record<FileKind, LucideIcon> = {
  image: Image,
  video: Film,
  audio: Music,
  document: FileText,
  archive: Archive,
  code: FileCode,
  other: File,
};

export function FileKindIcon({ kind, className }: { kind: FileKind; className?: string }) {
  const Icon = ICONS[kind];
  return <Icon className={className} aria-hidden />;
}
