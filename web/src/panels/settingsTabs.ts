// The tabs of the board settings panel and the one-shot choice of the tab the
// next opening starts on (the card menu and the card dialog open it on Types).
import type { Panel } from '../store';

export type SettingsTab = 'tags' | 'kinds' | 'board' | 'archive';

export const SETTINGS_TABS: { id: SettingsTab; label: string; icon: string }[] = [
  { id: 'tags', label: 'Tags', icon: 'tag' },
  { id: 'kinds', label: 'Types', icon: 'text' },
  { id: 'board', label: 'Board', icon: 'board' },
  { id: 'archive', label: 'Archive', icon: 'archive' },
];

let pendingSettingsTab: SettingsTab | null = null;

/** Opens the settings panel on the given tab. */
export function openSettingsTab(tab: SettingsTab, setPanel: (p: Panel | null) => void): void {
  pendingSettingsTab = tab;
  setPanel('settings');
}

/** The tab an opening starts on; reading it does not clear it (see clearPendingTab). */
export const pendingTab = (): SettingsTab => pendingSettingsTab ?? 'tags';

export function clearPendingTab(): void {
  pendingSettingsTab = null;
}
