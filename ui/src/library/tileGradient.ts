// The colour of a tile, avatar or placeholder without an image: one of eight gradients picked by
// a string hash of a stable key, so the same project always gets the same colour.

export const TILE_GRADIENTS: readonly (readonly [string, string])[] = [
  ["#7c3aed", "#4f46e5"],
  ["#f97316", "#f43f5e"],
  ["#10b981", "#0d9488"],
  ["#3b82f6", "#06b6d4"],
  ["#ec4899", "#e11d48"],
  ["#f59e0b", "#ea580c"],
  ["#9333ea", "#db2777"],
  ["#14b8a6", "#0891b2"],
];

export function tileGradientIndex(key: string): number {
  let hash = 0;
  for (let i = 0; i < key.length; i++) hash = (Math.imul(hash, 31) + key.charCodeAt(i)) | 0;
  return Math.abs(hash) % TILE_GRADIENTS.length;
}

/** A CSS background from the top-left to the bottom-right corner. */
export function tileGradient(key: string): string {
  const [from, to] = TILE_GRADIENTS[tileGradientIndex(key)] ?? TILE_GRADIENTS[0]!;
  return `linear-gradient(135deg, ${from}, ${to})`;
}
