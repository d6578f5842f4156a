// The one class-joining helper: conditional classes (clsx) with Tailwind conflicts resolved
// (tailwind-merge), so a caller's class wins over a component's default.
import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
