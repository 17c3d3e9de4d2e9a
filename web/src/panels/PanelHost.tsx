// The open side panel, by the store's `panel`.
import { useStore } from '../store';
import { AutomationsPanel } from './AutomationsPanel';
import { ReportPanel } from './ReportPanel';
import { SettingsPanel } from './SettingsPanel';
import { InvitesPanel } from '../people/InvitesPanel';
import { OrganizationsPanel } from '../people/OrganizationsPanel';
import { SharePanel } from '../people/SharePanel';

export function PanelHost() {
  const { panel } = useStore();
  switch (panel) {
    case 'automations': return <AutomationsPanel />;
    case 'settings': return <SettingsPanel />;
    case 'patchnotes': return <ReportPanel />;
    case 'share': return <SharePanel />;
    case 'orgs': return <OrganizationsPanel />;
    case 'invites': return <InvitesPanel />;
    default: return null;
  }
}
