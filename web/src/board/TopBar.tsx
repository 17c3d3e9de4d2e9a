// The top bar of the board screen, left to right: the brand, the board
// switch, the board's scope and access, search, the filter, the panel
// buttons, the theme switch and the account controls.
//
// It takes its data as properties and is memoized, so a toast, an opened card
// or a panel leaves it alone; nothing here walks the board's cards.
//
// At any width every control stays in reach: the bar measures what its
// controls need and folds (topbarFold.ts) the search field into a button, the
// tools into their icons and then, one by one, controls into "More".
import {
  memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode, type RefObject,
} from 'react';
import { filterActive, type Filter } from '../filter';
import { classNames, shownTitle } from '../helpers';
import { Icon, Logo } from '../icons';
import type { Panel } from '../store';
import type { Theme } from '../storage';
import type { Board, BoardMeta } from '../types';
import { AccountMenu, InviteChip, NotificationsBell, PeopleButton, SyncIndicator } from '../people/TopBarControls';
import { BoardSwitcher, swatchOf } from './BoardSwitcher';
import { FilterPopover } from './FilterPopover';
import { MAX_FOLD, foldAt, measureNeed, nextFoldLevel, type Movable, type Needs } from './topbarFold';
import { Menu, MenuItem, Popover, useFocusOnShow } from '../ui';
import './frame.css';

export const SEARCH_ID = 'search';
/** The button that stands for the search field while the bar is folded. */
export const SEARCH_OPEN_ID = 'search-open';

/** Puts the focus in the search field, opening it first when the bar shows only its button. */
export function focusSearch(): boolean {
  const field = document.getElementById(SEARCH_ID);
  if (field) { field.focus(); return true; }
  const opener = document.getElementById(SEARCH_OPEN_ID);
  if (!opener) return false;
  opener.click();
  return true;
}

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

function SearchField({ filter, setFilter, fieldRef }: Pick<TopBarProps, 'filter' | 'setFilter'> & {
  fieldRef?: RefObject<HTMLInputElement>;
}) {
  return (
    <label className="search">
      <Icon name="search" size={15} />
      <input
        id={SEARCH_ID}
        aria-label="Search cards"
        placeholder="Search cards…  ( / )"
        ref={fieldRef}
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

function SearchPop({ filter, setFilter }: Pick<TopBarProps, 'filter' | 'setFilter'>) {
  const field = useFocusOnShow();
  return <div className="topbar-search-pop"><SearchField filter={filter} setFilter={setFilter} fieldRef={field} /></div>;
}

/** The search field folded into a button; the field opens under it. */
function SearchButton({ filter, setFilter }: Pick<TopBarProps, 'filter' | 'setFilter'>) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        ref={button}
        id={SEARCH_OPEN_ID}
        type="button"
        className={classNames('icon-btn', filter.q !== '' && 'active')}
        aria-label="Search cards"
        title="Search cards  ( / )"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="search" size={18} />
        {filter.q !== '' && <span className="badge-dot corner" />}
      </button>
      {open && (
        <Popover anchor={button} onClose={() => setOpen(false)} width={300} align="right">
          <SearchPop filter={filter} setFilter={setFilter} />
        </Popover>
      )}
    </>
  );
}

/** A tool with an icon and a name; folded, the name stays as its label and tooltip. */
function Tool({ icon, name, title, iconsOnly, active, onClick, children, buttonRef, popup, expanded }: {
  icon: string; name: string; title?: string; iconsOnly: boolean; active?: boolean; onClick: () => void;
  children?: ReactNode; buttonRef?: RefObject<HTMLButtonElement>; popup?: boolean; expanded?: boolean;
}) {
  return (
    <button
      ref={buttonRef}
      type="button"
      className={classNames('tool-btn', iconsOnly && 'icon-only', active && 'active')}
      aria-label={iconsOnly ? name : undefined}
      title={title ?? (iconsOnly ? name : undefined)}
      aria-haspopup={popup ? 'dialog' : undefined}
      aria-expanded={popup ? expanded : undefined}
      onClick={onClick}
    >
      <Icon name={icon} />{!iconsOnly && ` ${name}`}
      {children}
    </button>
  );
}

const REPORT_TITLE = 'Build a grouped report from typed cards (patch notes, changelog, ticket summary…)';

/**
 * The fold level that fits the bar: measured after every render of the bar,
 * and again whenever the bar or one of its controls changes size.
 */
function useFoldLevel(bar: RefObject<HTMLElement>): number {
  const [level, setLevel] = useState(0);
  const shown = useRef(0);
  const needs = useRef<Needs>(new Map());
  const measure = useCallback(() => {
    const el = bar.current;
    if (!el || el.clientWidth === 0) return;
    const next = nextFoldLevel(shown.current, el.clientWidth, measureNeed(el), needs.current);
    needs.current = next.needs;
    if (next.level !== shown.current) {
      shown.current = next.level;
      setLevel(next.level);
    }
  }, [bar]);
  useLayoutEffect(() => {
    measure();
    const el = bar.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const watch = new ResizeObserver(() => measure());
    watch.observe(el);
    for (const child of Array.from(el.children)) watch.observe(child);
    return () => watch.disconnect();
  });
  return Math.min(level, MAX_FOLD);
}

/** The controls that no longer fit the bar, as rows of a menu behind "More". */
function MoreMenu({ moved, children }: { moved: ReadonlySet<string>; children: ReactNode }) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  if (moved.size === 0) return null;
  // Any row picked closes the menu; what it opens takes over from there.
  const picked = (e: ReactMouseEvent) => {
    if ((e.target as Element).closest('button')) setOpen(false);
  };
  return (
    <>
      <button
        ref={button}
        type="button"
        className="icon-btn more-btn"
        aria-label="More"
        title="More"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="more" size={18} />
      </button>
      {open && (
        <Popover anchor={button} onClose={() => setOpen(false)} width={250} align="right">
          <Menu label="More" className="more-menu" onClick={picked}>{children}</Menu>
        </Popover>
      )}
    </>
  );
}

export const TopBar = memo(function TopBar(props: TopBarProps) {
  const { board, meta, readOnly, filter, setFilter, setPanel, theme, toggleTheme } = props;
  const bar = useRef<HTMLElement>(null);
  const switchRef = useRef<HTMLButtonElement>(null);
  const filterRef = useRef<HTMLButtonElement>(null);
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const [filterOpen, setFilterOpen] = useState(false);
  // The Filter button speaks of the popover's conditions; search text alone does not light it.
  const filtering = useMemo(() => filterActive({ ...filter, q: '' }), [filter]);
  const rules = useMemo(() => board.rules.filter((r) => r.enabled).length, [board.rules]);
  const swatch = swatchOf(board.color);
  const level = useFoldLevel(bar);
  const { searchButton, iconsOnly, moved } = useMemo(() => foldAt(level), [level]);

  const themeIcon = theme === 'dark' ? 'sun' : 'moon';
  // The count is drawn beside the name and said within it: "Automations (5 rules)".
  const rulesPill = rules > 0 && (
    <span className="count-pill">
      <span className="sr-only"> (</span>{rules}<span className="sr-only">{rules === 1 ? ' rule)' : ' rules)'}</span>
    </span>
  );
  const inBar = (c: Movable) => !moved.has(c);

  return (
    <header ref={bar} className="topbar" data-fold={level}>
      <div className="brand"><Logo size={22} /><span>Tavrello</span></div>
      <button
        ref={switchRef}
        type="button"
        className="board-switch"
        data-shrinks
        title={shownTitle(board.name)}
        aria-haspopup="dialog"
        aria-expanded={switcherOpen}
        onClick={() => setSwitcherOpen((o) => !o)}
      >
        <span className="dot" style={swatch ? { background: swatch } : undefined} />
        <b className="board-switch-name">{shownTitle(board.name)}</b>
        <Icon name="chevron" size={14} />
      </button>
      {switcherOpen && <BoardSwitcher anchor={switchRef} onClose={() => setSwitcherOpen(false)} />}
      {meta?.scope === 'org' && (
        <span className="scope-chip" data-shrinks title="Organization board">{shownTitle(meta.org_name ?? '') || 'Organization'}</span>
      )}
      {readOnly && <span className="ro-badge" title="You can look but not change this board">View only</span>}
      <div className="grow" data-shrinks />
      {searchButton
        ? <SearchButton filter={filter} setFilter={setFilter} />
        : <SearchField filter={filter} setFilter={setFilter} />}
      <Tool
        icon="filter"
        name="Filter"
        iconsOnly={iconsOnly}
        active={filtering}
        buttonRef={filterRef}
        popup
        expanded={filterOpen}
        onClick={() => setFilterOpen((o) => !o)}
      >
        {filtering && <span className={classNames('badge-dot', iconsOnly && 'corner')} />}
      </Tool>
      {filterOpen && <FilterPopover anchor={filterRef} onClose={() => setFilterOpen(false)} />}
      {inBar('report') && (
        <Tool icon="text" name="Report" title={REPORT_TITLE} iconsOnly={iconsOnly} onClick={() => setPanel('patchnotes')} />
      )}
      {inBar('automations') && (
        <Tool icon="bolt" name="Automations" iconsOnly={iconsOnly} onClick={() => setPanel('automations')}>
          {rulesPill}
        </Tool>
      )}
      {inBar('people') && <PeopleButton compact={iconsOnly} />}
      {inBar('settings') && (
        <button
          type="button"
          className="icon-btn"
          aria-label="Board settings"
          title="Board settings"
          onClick={() => setPanel('settings')}
        >
          <Icon name="gear" size={18} />
        </button>
      )}
      {inBar('theme') && (
        <button
          type="button"
          className="icon-btn"
          aria-label="Toggle theme"
          title="Toggle theme"
          onClick={toggleTheme}
        >
          <Icon name={themeIcon} size={18} />
        </button>
      )}
      {inBar('sync') && <SyncIndicator compact={iconsOnly} />}
      {inBar('invites') && <InviteChip compact={iconsOnly} />}
      <MoreMenu moved={moved}>
        {moved.has('report') && (
          <MenuItem title={REPORT_TITLE} onClick={() => setPanel('patchnotes')}>
            <Icon name="text" size={15} /> Report
          </MenuItem>
        )}
        {moved.has('automations') && (
          <MenuItem onClick={() => setPanel('automations')}>
            <Icon name="bolt" size={15} /> Automations{rulesPill}
          </MenuItem>
        )}
        {moved.has('people') && <PeopleButton />}
        {moved.has('settings') && (
          <MenuItem onClick={() => setPanel('settings')}>
            <Icon name="gear" size={15} /> Board settings
          </MenuItem>
        )}
        {moved.has('theme') && (
          <MenuItem onClick={toggleTheme}>
            <Icon name={themeIcon} size={15} /> Toggle theme
          </MenuItem>
        )}
        {moved.has('sync') && <SyncIndicator />}
        {moved.has('invites') && <InviteChip />}
      </MoreMenu>
      <NotificationsBell />
      <AccountMenu />
    </header>
  );
});
