// The board switcher: the user's boards by group, deleting a board, and
// creating one, privately or in an organisation the user manages.
import { useMemo, useState, type KeyboardEvent, type RefObject } from 'react';
import { ACCENT_COLORS, classNames, compareText, isManagerRole, shownTitle } from '../helpers';
import { isPending } from '../bridge';
import { Icon } from '../icons';
import { useStore } from '../store';
import { Popover, confirmDialog } from '../ui';
import type { Board, BoardMeta, Org } from '../types';
import './frame.css';

export interface BoardGroup {
  key: string;
  heading: string;
  boards: { board: Board; meta: BoardMeta | null }[];
}

const MY_BOARDS = 'mine';
const SHARED = 'shared';

function metaOf(meta: Record<string, BoardMeta>, id: string): BoardMeta | null {
  return Object.prototype.hasOwnProperty.call(meta, id) ? meta[id] : null;
}

/** A board the user may delete: one the cloud has no facts for yet, or the user's own. */
export const ownsBoard = (meta: BoardMeta | null) => meta === null || meta.role === 'owner';

/**
 * The boards by group, each group keeping the boards' order: "My boards",
 * then "Shared with me", then one group per organisation by name.
 */
export function groupBoards(boards: Board[], meta: Record<string, BoardMeta>): BoardGroup[] {
  const groups = new Map<string, BoardGroup>();
  for (const board of boards) {
    const m = metaOf(meta, board.id);
    let key = MY_BOARDS;
    let heading = 'My boards';
    if (m?.scope === 'org') {
      key = `org-${m.org_id}`;
      heading = shownTitle(m.org_name ?? '') || 'Organization';
    } else if (m && m.role !== 'owner') {
      key = SHARED;
      heading = 'Shared with me';
    }
    let group = groups.get(key);
    if (!group) {
      group = { key, heading, boards: [] };
      groups.set(key, group);
    }
    group.boards.push({ board, meta: m });
  }
  const rank = (g: BoardGroup) => (g.key === MY_BOARDS ? 0 : g.key === SHARED ? 1 : 2);
  return [...groups.values()].sort((a, b) => rank(a) - rank(b) || compareText(a.heading, b.heading));
}

export const swatchOf = (color: string) => ACCENT_COLORS.find((a) => a.key === color)?.swatch;

function deleteRequest(board: Board, meta: BoardMeta | null) {
  return {
    title: `Delete board “${shownTitle(board.name)}”?`,
    message: meta?.scope === 'org'
      ? `It will be deleted for everyone in ${shownTitle(meta.org_name ?? '')}. This can't be undone.`
      : "All of its lists, cards and automations will be permanently deleted for everyone it's shared with. This can't be undone.",
    confirmLabel: 'Delete board',
    danger: true,
  };
}

function BoardRow({ board, meta, shared, selected, onPick, onDelete }: {
  board: Board; meta: BoardMeta | null; shared: boolean; selected: boolean;
  onPick: () => void; onDelete: () => void;
}) {
  const open = useMemo(() => board.cards.reduce((n, c) => (c.archived ? n : n + 1), 0), [board]);
  const swatch = swatchOf(board.color);
  return (
    <div className={classNames('board-row', selected && 'sel')}>
      <button type="button" className="board-row-main" onClick={onPick} aria-current={selected || undefined}>
        <span className="dot" style={swatch ? { background: swatch } : undefined} />
        <span className="board-row-name">
          <span className="board-row-title">{shownTitle(board.name)}</span>
          {shared && meta?.owner_name && <span className="board-row-from">from {shownTitle(meta.owner_name)}</span>}
        </span>
        {meta?.role === 'viewer'
          ? <span className="ro-badge sm">View only</span>
          : <span className="board-row-count">{isPending(board) ? '…' : open}</span>}
      </button>
      {ownsBoard(meta) && (
        <button
          type="button"
          className="icon-btn sm del"
          aria-label={`Delete board ${shownTitle(board.name)}`}
          title="Delete board"
          onClick={onDelete}
        >
          <Icon name="trash" size={14} />
        </button>
      )}
    </div>
  );
}

function CreateBoard({ orgs, onCreated }: { orgs: Org[]; onCreated: () => void }) {
  const { act } = useStore();
  const [name, setName] = useState('');
  const [template, setTemplate] = useState(true);
  const [orgId, setOrgId] = useState('');
  const [busy, setBusy] = useState(false);
  const managed = orgs.filter((o) => isManagerRole(o.role));

  const create = () => {
    // One board per press: a second press while the first is sent does nothing.
    if (busy || name.trim() === '') return;
    setBusy(true);
    act({ type: 'create_board', name, template, org_id: orgId === '' ? null : Number(orgId) }, null)
      .then(onCreated);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      create();
    }
  };

  return (
    <div className="create-board">
      <input
        value={name}
        placeholder="New board name"
        aria-label="New board name"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={onKeyDown}
      />
      {managed.length > 0 && (
        <label className="field">
          <span>Board belongs to</span>
          <select value={orgId} onChange={(e) => setOrgId(e.target.value)}>
            <option value="">Private (just me, share later)</option>
            {managed.map((o) => <option key={o.id} value={String(o.id)}>Organization: {shownTitle(o.name)}</option>)}
          </select>
        </label>
      )}
      <label className="check-line">
        <input type="checkbox" checked={template} onChange={(e) => setTemplate(e.target.checked)} />
        {' Software dev template (lists, tags & automations)'}
      </label>
      <button type="button" className="btn primary sm full" disabled={busy} onClick={create}>Create board</button>
    </div>
  );
}

export function BoardSwitcher({ anchor, onClose }: { anchor: RefObject<HTMLElement | null>; onClose: () => void }) {
  const { view, board: shown, selectBoard, act } = useStore();
  const groups = useMemo(() => groupBoards(view.state.boards, view.meta), [view.state.boards, view.meta]);

  const remove = async (board: Board, meta: BoardMeta | null) => {
    if (await confirmDialog(deleteRequest(board, meta))) await act({ type: 'delete_board' }, board.id);
  };

  return (
    <Popover anchor={anchor} onClose={onClose} width={320} title="Boards">
      {groups.map((g) => (
        <div key={g.key} className="menu" role="group" aria-label={g.heading}>
          <div className="menu-label">{g.heading}</div>
          {g.boards.map(({ board, meta }) => (
            <BoardRow
              key={board.id}
              board={board}
              meta={meta}
              shared={g.key === SHARED}
              selected={board.id === shown.id}
              onPick={() => { selectBoard(board.id); onClose(); }}
              onDelete={() => { void remove(board, meta); }}
            />
          ))}
        </div>
      ))}
      <CreateBoard orgs={view.orgs} onCreated={onClose} />
    </Popover>
  );
}
