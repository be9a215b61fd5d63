// The page's texts: the catalogue fetched once at start-up, looked up by key.
// Texts are always written as text content, never as markup.

let catalogue: Readonly<Record<string, string>> = {};

/** Replaces the catalogue; anything but a flat key→text object counts as empty. */
export function setCatalogue(map: unknown): void {
  const next: Record<string, string> = {};
  if (map && typeof map === 'object' && !Array.isArray(map)) {
    for (const [key, text] of Object.entries(map as Record<string, unknown>)) {
      if (typeof text === 'string') next[key] = text;
    }
  }
  catalogue = next;
}

export function hasText(key: string): boolean {
  return Object.hasOwn(catalogue, key);
}

/**
 * Fills "%s" and "%d" markers in order: each argument replaces the first
 * marker after the previous replacement. Other markers, markers without an
 * argument and surplus arguments are left alone.
 */
export function fillMarkers(text: string, args: readonly unknown[]): string {
  let out = '';
  let from = 0;
  for (const arg of args) {
    const at = text.slice(from).search(/%[sd]/);
    if (at < 0) break;
    out += text.slice(from, from + at) + String(arg);
    from += at + 2;
  }
  return out + text.slice(from);
}

/** The key's text (the key itself when the catalogue has none), markers filled. */
export function t(key: string, ...args: unknown[]): string {
  const text = hasText(key) ? catalogue[key]! : key;
  return args.length ? fillMarkers(text, args) : text;
}

/** Writes the texts of all marked elements under root (data-i18n, -title, -label, -placeholder). */
export function applyTexts(root: ParentNode): void {
  for (const el of root.querySelectorAll<HTMLElement>('[data-i18n]')) {
    el.textContent = t(el.dataset.i18n ?? '');
  }
  for (const el of root.querySelectorAll<HTMLElement>('[data-i18n-title]')) {
    el.title = t(el.dataset.i18nTitle ?? '');
  }
  // The accessible name of a control whose caption is only a symbol.
  for (const el of root.querySelectorAll<HTMLElement>('[data-i18n-label]')) {
    el.setAttribute('aria-label', t(el.dataset.i18nLabel ?? ''));
  }
  for (const el of root.querySelectorAll<HTMLElement>('[data-i18n-placeholder]')) {
    if ('placeholder' in el) (el as HTMLInputElement).placeholder = t(el.dataset.i18nPlaceholder ?? '');
  }
}
