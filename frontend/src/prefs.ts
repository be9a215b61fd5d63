// The page's own preferences: defaults, reading the stored JSON with kind
// checks, the bounds of the number options, and the delayed save.

import { call } from './bridge';

export interface Prefs {
  showPower: boolean;
  showResistance: boolean;
  showTotal: boolean;
  showSetpoints: boolean;
  rMinCurrentmA: number;
  decV: number;
  decA: number;
  decW: number;
  decR: number;
  autoPrefix: boolean;
  compact: boolean;
  compactOnTop: boolean;
  compactOnlyOn: boolean;
  step: number;
  graphQuantities: string[];
  tab: string;
  graphAnchor: string;
  graphAnchorTime: string;
  graphLogY: boolean;
  consoleLocked: boolean;
}

export type PrefKey = keyof Prefs;

export const DEFAULT_PREFS: Readonly<Prefs> = Object.freeze({
  showPower: true,
  showResistance: false,
  showTotal: true,
  showSetpoints: true,
  rMinCurrentmA: 1,
  decV: 3,
  decA: 3,
  decW: 2,
  decR: 2,
  autoPrefix: false,
  compact: false,
  compactOnTop: true,
  compactOnlyOn: false,
  step: 0.01,
  graphQuantities: ['voltage', 'current'],
  tab: 'panel',
  graphAnchor: 'auto',
  graphAnchorTime: '',
  graphLogY: false,
  consoleLocked: true,
});

export function defaultPrefs(): Prefs {
  return { ...DEFAULT_PREFS, graphQuantities: [...DEFAULT_PREFS.graphQuantities] };
}

type Kind = 'boolean' | 'number' | 'text' | 'list';

function kindOf(value: unknown): Kind | null {
  if (typeof value === 'boolean') return 'boolean';
  if (typeof value === 'number' && Number.isFinite(value)) return 'number';
  if (typeof value === 'string') return 'text';
  if (Array.isArray(value) && value.every((v) => typeof v === 'string')) return 'list';
  return null;
}

/**
 * The preferences from the stored JSON text: each known key takes the stored
 * value only when it is of the same kind as the default; everything else
 * (unknown keys, wrong kinds, a text that does not parse) keeps the default.
 */
export function readPrefs(text: string | undefined): Prefs {
  const prefs = defaultPrefs();
  let stored: unknown;
  try {
    stored = JSON.parse(text ?? '');
  } catch {
    return prefs;
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return prefs;
  const record = stored as Record<string, unknown>;
  const target = prefs as unknown as Record<string, unknown>;
  for (const key of Object.keys(DEFAULT_PREFS) as PrefKey[]) {
    const value = record[key];
    if (value === undefined || kindOf(value) !== kindOf(DEFAULT_PREFS[key])) continue;
    target[key] = Array.isArray(value) ? [...value] : value;
  }
  return prefs;
}

/** Bounds of the number fields of the display options. */
export interface NumberBounds {
  min: number;
  max: number;
  whole: boolean;
}

export const DECIMALS_BOUNDS: NumberBounds = { min: 0, max: 5, whole: true };
export const RMIN_BOUNDS: NumberBounds = { min: 0, max: Number.POSITIVE_INFINITY, whole: false };

/** A typed-in number made valid: not finite → 0, whole when asked, then clamped. */
export function correctNumber(raw: number, bounds: NumberBounds): number {
  let value = Number.isFinite(raw) ? raw : 0;
  if (bounds.whole) value = Math.round(value);
  return Math.min(bounds.max, Math.max(bounds.min, value));
}

/** Decimals usable for display whatever was stored (0-5, whole). */
export function decimals(value: number): number {
  return correctNumber(value, DECIMALS_BOUNDS);
}

export const SAVE_DELAY_MS = 400;

export interface SaverDeps {
  save: (json: string) => unknown;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
}

/** Sends the whole preference object once no change came for SAVE_DELAY_MS. */
export class PrefsSaver {
  private timer: unknown = null;

  constructor(
    private readonly deps: SaverDeps,
    private readonly current: () => Prefs,
  ) {}

  changed(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = this.deps.setTimer(() => this.save(), SAVE_DELAY_MS);
  }

  /** Sends a change still waiting for its delay at once (the page is going away). */
  flush(): void {
    if (this.timer === null) return;
    this.deps.clearTimer(this.timer);
    this.save();
  }

  private save(): void {
    this.timer = null;
    this.deps.save(JSON.stringify(this.current()));
  }
}

/** The page's saver: SaveUIPrefs with the whole object. */
export function pagePrefsSaver(current: () => Prefs): PrefsSaver {
  return new PrefsSaver(
    {
      save: (json) => call('SaveUIPrefs', json),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    },
    current,
  );
}
