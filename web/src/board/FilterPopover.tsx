// The filter popover: members, priorities, types, tags, completion and due
// dates. Every change replaces the store's whole filter record.
import type { ReactNode, RefObject } from 'react';
import { DEFAULT_FILTER, type Filter } from '../filter';
import { PRIORITIES, classNames, shownTitle } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import { Avatar, KindBadge, Popover, PriorityPill, TagChip } from '../ui';
import type { Priority } from '../types';
import './frame.css';

/** The list with the value appended when absent, removed when present. */
export function toggled<T>(list: readonly T[], value: T): T[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

const STATUS: [Filter['status'], string][] = [
  ['any', 'Any'], ['open', 'Open (not complete)'], ['complete', 'Complete'],
];

const DUE: [Filter['due'], string][] = [
  ['any', 'Any'], ['has', 'Has a due date'], ['none', 'No due date'], ['overdue', 'Overdue'],
  ['soon', 'Due in 24h or overdue'], ['range', 'Between dates…'],
];

function Section({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="filter-sec">
      <div className="menu-label">{title}</div>
      {children}
    </div>
  );
}

export function FilterPopover({ anchor, onClose }: { anchor: RefObject<HTMLElement | null>; onClose: () => void }) {
  const { board, filter, setFilter } = useStore();
  const set = (patch: Partial<Filter>) => setFilter({ ...filter, ...patch });

  return (
    <Popover anchor={anchor} onClose={onClose} width={300} align="right" title="Filter cards">
      <Section title="Members">
        {board.members.length === 0 ? <div className="empty-sm">No members on this board</div> : (
          <div className="menu">
            {board.members.map((m) => {
              const on = filter.memberIds.includes(m.id);
              return (
                <button
                  key={m.id}
                  type="button"
                  className={classNames(on && 'sel')}
                  aria-pressed={on}
                  onClick={() => set({ memberIds: toggled(filter.memberIds, m.id) })}
                >
                  <Avatar member={m} size={22} />
                  <span className="grow">{shownTitle(m.name)}</span>
                  {on && <Icon name="check" size={14} />}
                </button>
              );
            })}
          </div>
        )}
      </Section>
      <Section title="Priority">
        <div className="toggles">
          {PRIORITIES.map((p) => (
            <span key={p.key} className={classNames('prio-toggle', filter.priorities.includes(p.key) && 'on')} title={p.label}>
              <PriorityPill
                priority={p.key}
                pressed={filter.priorities.includes(p.key)}
                onClick={() => set({ priorities: toggled<Priority>(filter.priorities, p.key) })}
              />
            </span>
          ))}
        </div>
      </Section>
      <Section title="Type">
        {board.kinds.length === 0 ? <div className="empty-sm">No card types on this board</div> : (
          <div className="toggles">
            {board.kinds.map((k) => (
              <span key={k.id} className={classNames('prio-toggle', filter.kinds.includes(k.id) && 'on')} title={shownTitle(k.label)}>
                <KindBadge def={k} pressed={filter.kinds.includes(k.id)} onClick={() => set({ kinds: toggled(filter.kinds, k.id) })} />
              </span>
            ))}
          </div>
        )}
      </Section>
      <Section title="Tags">
        {board.tags.length === 0 ? <div className="empty-sm">No tags on this board</div> : (
          <div className="toggles">
            {board.tags.map((t) => (
              <span key={t.id} className={classNames('tag-toggle', filter.tagIds.includes(t.id) && 'on')}>
                <TagChip tag={t} pressed={filter.tagIds.includes(t.id)} onClick={() => set({ tagIds: toggled(filter.tagIds, t.id) })} />
              </span>
            ))}
          </div>
        )}
      </Section>
      <Section title="Status">
        <select aria-label="Status" value={filter.status} onChange={(e) => set({ status: e.target.value as Filter['status'] })}>
          {STATUS.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
        </select>
      </Section>
      <Section title="Due date">
        <select aria-label="Due date" value={filter.due} onChange={(e) => set({ due: e.target.value as Filter['due'] })}>
          {DUE.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
        </select>
        {filter.due === 'range' && (
          <div className="date-range">
            <label className="field">
              <span>From</span>
              <input
                type="date"
                value={filter.dueFrom}
                max={filter.dueTo || undefined}
                onChange={(e) => set({ dueFrom: e.target.value })}
              />
            </label>
            <label className="field">
              <span>To</span>
              <input
                type="date"
                value={filter.dueTo}
                min={filter.dueFrom || undefined}
                onChange={(e) => set({ dueTo: e.target.value })}
              />
            </label>
          </div>
        )}
      </Section>
      <button type="button" className="btn ghost sm full" onClick={() => setFilter(DEFAULT_FILTER)}>Clear all filters</button>
    </Popover>
  );
}
