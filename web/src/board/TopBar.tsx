// The top bar of the board screen, left to right: the brand, the board
// switch, the board's scope and access, search, the filter, the panel
// buttons, the theme switch and the account controls.
//
// It takes its data as properties and is memoized, so a toast, an opened card
// or a panel leaves it alone; nothing here walks the board's cards.
import { memo, useMemo, useRef, useState } from 'react';
import { filterActive, type Filter } from '../filter';
import { classNames } from '../helpers';
import { Icon, Logo } from '../icons';
import type { Panel } from '../store';
import type { Theme } from '../storage';
import type { Board, BoardMeta } from '../types';
import { AccountMenu, InviteChip, NotificationsBell, PeopleButton, SyncIndicator } from '../people/TopBarControls';
import { BoardSwitcher, swatchOf } from './BoardSwitcher';
import { FilterPopover } from './FilterPopover';
import './frame.css';

export const SEARCH_ID = 'search';

export interface TopBarProps {
  board: Board;
  meta: BoardMeta | null;
  readOnly: boolean;
  filter: Filter;
  setFilter: (f: Filter) => void;
  setPanel: (p: Panel | null) => void;
  theme: Theme;
  toggleTheme: () => void;
}

function SearchField({ filter, setFilter }: Pick<TopBarProps, 'filter' | 'setFilter'>) {
  return (
    <label className="search">
      <Icon name="search" size={15} />
      <input
        id={SEARCH_ID}
        aria-label="Search cards"
        placeholder="Search cards…  ( / )"
        value={filter.q}
        onChange={(e) => setFilter({ ...filter, q: e.target.value })}
      />
      {filter.q !== '' && (
        <button
          type="button"
          className="icon-btn sm"
          aria-label="Clear search"
          onClick={() => setFilter({ ...filter, q: '' })}
        >
          <Icon name="close" size={13} />
        </button>
      )}
    </label>
  );
}

export const TopBar = memo(function TopBar(props: TopBarProps) {
  const { board, meta, readOnly, filter, setFilter, setPanel, theme, toggleTheme } = props;
  const switchRef = useRef<HTMLButtonElement>(null);
  const filterRef = useRef<HTMLButtonElement>(null);
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const [filterOpen, setFilterOpen] = useState(false);
  // The Filter button speaks of the popover's conditions; search text alone does not light it.
  const filtering = useMemo(() => filterActive({ ...filter, q: '' }), [filter]);
  const rules = useMemo(() => board.rules.filter((r) => r.enabled).length, [board.rules]);
  const swatch = swatchOf(board.color);

  return (
    <header className="topbar">
      <div className="brand"><Logo size={22} /><span>Tavrello</span></div>
      <button
        ref={switchRef}
        type="button"
        className="board-switch"
        aria-haspopup="dialog"
        aria-expanded={switcherOpen}
        onClick={() => setSwitcherOpen((o) => !o)}
      >
        <span className="dot" style={swatch ? { background: swatch } : undefined} />
        <b className="board-switch-name">{board.name}</b>
        <Icon name="chevron" size={14} />
      </button>
      {switcherOpen && <BoardSwitcher anchor={switchRef} onClose={() => setSwitcherOpen(false)} />}
      {meta?.scope === 'org' && (
        <span className="scope-chip" title="Organization board">{meta.org_name || 'Organization'}</span>
      )}
      {readOnly && <span className="ro-badge" title="You can look but not change this board">View only</span>}
      <div className="grow" />
      <SearchField filter={filter} setFilter={setFilter} />
      <button
        ref={filterRef}
        type="button"
        className={classNames('tool-btn', filtering && 'active')}
        aria-haspopup="dialog"
        aria-expanded={filterOpen}
        onClick={() => setFilterOpen((o) => !o)}
      >
        <Icon name="filter" />{' Filter'}
        {filtering && <span className="badge-dot" />}
      </button>
      {filterOpen && <FilterPopover anchor={filterRef} onClose={() => setFilterOpen(false)} />}
      <button
        type="button"
        className="tool-btn"
        title="Build a grouped report from typed cards (patch notes, changelog, ticket summary…)"
        onClick={() => setPanel('patchnotes')}
      >
        <Icon name="text" />{' Report'}
      </button>
      <button type="button" className="tool-btn" onClick={() => setPanel('automations')}>
        <Icon name="bolt" />{' Automations'}
        {rules > 0 && <span className="count-pill">{rules}</span>}
      </button>
      <PeopleButton />
      <button
        type="button"
        className="icon-btn"
        aria-label="Board settings"
        title="Board settings"
        onClick={() => setPanel('settings')}
      >
        <Icon name="gear" size={18} />
      </button>
      <button
        type="button"
        className="icon-btn"
        aria-label="Toggle theme"
        title="Toggle theme"
        onClick={toggleTheme}
      >
        <Icon name={theme === 'dark' ? 'sun' : 'moon'} size={18} />
      </button>
      <SyncIndicator />
      <InviteChip />
      <NotificationsBell />
      <AccountMenu />
    </header>
  );
});
