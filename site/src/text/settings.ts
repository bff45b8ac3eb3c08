// The text compare's settings as kept in localStorage. Small and free of the diff itself: the
// code page reads them before the compare's code has arrived, to start the diff under them.
import type { DiffOptions, WhitespaceMode } from './diff';

export interface Settings extends DiffOptions {
  unified: boolean;
  collapse: boolean;
}

export const DEFAULT_OPTIONS: DiffOptions = { whitespace: 'none', ignoreCase: false, ignoreLineEndings: true };

const SETTINGS_KEY = 'qb.text.settings';

export function loadSettings(storage: Pick<Storage, 'getItem'> | null = safeStorage()): Settings {
  const base: Settings = { ...DEFAULT_OPTIONS, unified: false, collapse: true };
  try {
    const saved = JSON.parse(storage?.getItem(SETTINGS_KEY) ?? '{}') as Partial<Settings>;
    const ws: WhitespaceMode[] = ['none', 'ends', 'all'];
    return {
      whitespace: ws.includes(saved.whitespace as WhitespaceMode) ? (saved.whitespace as WhitespaceMode) : base.whitespace,
      ignoreCase: typeof saved.ignoreCase === 'boolean' ? saved.ignoreCase : base.ignoreCase,
      ignoreLineEndings: typeof saved.ignoreLineEndings === 'boolean' ? saved.ignoreLineEndings : base.ignoreLineEndings,
      unified: typeof saved.unified === 'boolean' ? saved.unified : base.unified,
      collapse: typeof saved.collapse === 'boolean' ? saved.collapse : base.collapse,
    };
  } catch {
    return base;
  }
}

export function saveSettings(settings: Settings): void {
  try {
    safeStorage()?.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Private browsing: the settings last for this page.
  }
}

/** The options the diff takes from the settings. */
export function diffOptionsOf(settings: DiffOptions): DiffOptions {
  return { whitespace: settings.whitespace, ignoreCase: settings.ignoreCase, ignoreLineEndings: settings.ignoreLineEndings };
}

export function sameDiffOptions(x: DiffOptions, y: DiffOptions): boolean {
  return x.whitespace === y.whitespace && x.ignoreCase === y.ignoreCase && x.ignoreLineEndings === y.ignoreLineEndings;
}

function safeStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}
