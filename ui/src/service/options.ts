// Options merged over defaults. A caller that passes `{ maxAttempts: undefined }` means "I have
// no opinion", not "erase the default": spreading would copy the undefined over the default, and
// a retry would then make no attempt or a notification never close. Every options object of the
// interface goes through this one helper.

/** `defaults` with every field of `options` that is not undefined laid over it. */
export function withDefaults<T extends object>(defaults: T, options?: Partial<T> | null): T {
  const merged = { ...defaults };
  if (!options) return merged;
  for (const key of Object.keys(options) as (keyof T)[]) {
    const value = options[key];
    if (value !== undefined) merged[key] = value as T[keyof T];
  }
  return merged;
}
