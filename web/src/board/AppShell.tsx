// The board screen's frame: the top bar, the update bar, the board view, and
// the card dialog and panel hosts.
import { useEffect } from 'react';
import { ACCENT_COLORS } from '../helpers';
import { Icon, Logo } from '../icons';
import { Toast, useStore } from '../store';
import { ConfirmHost } from '../ui';
import { CardModalHost } from '../card/CardModalHost';
import { PanelHost } from '../panels/PanelHost';
import { AccountMenu, InviteChip, NotificationsBell, PeopleButton, SyncIndicator } from '../people/TopBarControls';
import { UpdateBar } from '../update/UpdateBar';
import { BoardView } from './BoardView';

export function AppShell() {
  const { board, state, selectBoard, theme, toggleTheme, openCardId, setPanel } = useStore();

  useEffect(() => {
    document.documentElement.setAttribute('data-accent', board.color);
  }, [board.color]);
  useEffect(() => () => document.documentElement.removeAttribute('data-accent'), []);

  const dot = ACCENT_COLORS.find((a) => a.key === board.color)?.swatch ?? ACCENT_COLORS[0].swatch;

  return (
    <div className="app" data-accent={board.color}>
      <header className="topbar">
        <div className="brand"><Logo /><span>Tavrello</span></div>
        <label className="board-switch">
          <span className="dot" style={{ background: dot }} />
          <select aria-label="Board" value={board.id} onChange={(e) => selectBoard(e.target.value)}>
            {state.boards.map((b) => <option key={b.id} value={b.id}>{b.name}</option>)}
          </select>
          <Icon name="chevron" size={14} />
        </label>
        <div className="grow" />
        <button
          type="button"
          className="tool-btn"
          title="Build a grouped report from typed cards (patch notes, changelog, ticket summary…)"
          onClick={() => setPanel('patchnotes')}
        >
          <Icon name="text" size={16} /> Report
        </button>
        <button type="button" className="tool-btn" onClick={() => setPanel('automations')}>
          <Icon name="bolt" size={16} /> Automations
        </button>
        <PeopleButton />
        <button
          type="button"
          className="icon-btn"
          aria-label="Toggle theme"
          title="Toggle theme"
          onClick={toggleTheme}
        >
          <Icon name={theme === 'dark' ? 'sun' : 'moon'} size={18} />
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label="Board settings"
          title="Board settings"
          onClick={() => setPanel('settings')}
        >
          <Icon name="gear" size={18} />
        </button>
        <SyncIndicator />
        <InviteChip />
        <NotificationsBell />
        <AccountMenu />
      </header>
      <UpdateBar />
      <BoardView />
      {openCardId !== null && <CardModalHost />}
      <PanelHost />
      <ConfirmHost />
      <Toast />
    </div>
  );
}
