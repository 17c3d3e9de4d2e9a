// The board screen's frame, top to bottom: the top bar, the update bar, the
// filter strip and the board view; over them the card dialog, the open panel,
// the one confirm dialog and the toast.
import { useEffect } from 'react';
import { Toast, useStore } from '../store';
import { ConfirmHost } from '../ui';
import { CardModalHost } from '../card/CardModalHost';
import { PanelHost } from '../panels/PanelHost';
import { UpdateBar } from '../update/UpdateBar';
import { BoardView } from './BoardView';
import { FilterStrip } from './FilterStrip';
import { TopBar, focusSearch } from './TopBar';

const TEXT_INPUTS = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number', 'date', 'time',
  'datetime-local', 'month', 'week']);

/** Whether a key typed at this element goes into a text field or a choice. */
export function takesText(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) return TEXT_INPUTS.has(el.type);
  return el.isContentEditable;
}

/** "/" anywhere but in a text field or a choice, and Ctrl+F anywhere, jump to the search field. */
function useSearchShortcut() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const slash = e.key === '/' && !e.ctrlKey && !e.metaKey && !e.altKey && !takesText(e.target);
      const find = e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey && e.key.toLowerCase() === 'f';
      if (!slash && !find) return;
      if (focusSearch()) e.preventDefault();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}

export function AppShell() {
  const {
    board, meta, readOnly, filter, setFilter, setPanel, theme, toggleTheme, openCardId,
  } = useStore();

  // The accent stays on the root after the board screen goes, as the last board shown had it.
  useEffect(() => {
    document.documentElement.setAttribute('data-accent', board.color);
  }, [board.color]);
  useSearchShortcut();

  return (
    <div className="app" data-accent={board.color}>
      <TopBar
        board={board}
        meta={meta}
        readOnly={readOnly}
        filter={filter}
        setFilter={setFilter}
        setPanel={setPanel}
        theme={theme}
        toggleTheme={toggleTheme}
      />
      <UpdateBar />
      <FilterStrip board={board} filter={filter} setFilter={setFilter} />
      <BoardView />
      {openCardId !== null && <CardModalHost />}
      <PanelHost />
      <ConfirmHost />
      <Toast />
    </div>
  );
}
