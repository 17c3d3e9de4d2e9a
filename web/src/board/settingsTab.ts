// Opening the board settings on a chosen tab: the tab waits here until the
// settings panel opens and takes it.
import type { Panel } from '../store';
import type { SettingsTab } from './boardOps';

let pendingSettingsTab: SettingsTab | null = null;

export function openSettingsTab(tab: SettingsTab, setPanel: (p: Panel | null) => void): void {
  pendingSettingsTab = tab;
  setPanel('settings');
}

/** The tab the settings panel opens on, once; null when none was asked for. */
export function takePendingSettingsTab(): SettingsTab | null {
  const tab = pendingSettingsTab;
  pendingSettingsTab = null;
  return tab;
}
