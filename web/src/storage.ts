// Local-storage access that never throws: a failing storage reads as empty
// and ignores writes.
export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* a full or disabled storage only loses a preference */
  }
}

export const BOARD_KEY = 'tv.board';
export const THEME_KEY = 'tv.theme';

export type Theme = 'dark' | 'light';
export const storedTheme = (): Theme => (readStorage(THEME_KEY) === 'light' ? 'light' : 'dark');
