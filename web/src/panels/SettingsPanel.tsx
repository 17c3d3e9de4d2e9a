// Board settings: tags, card types, the board itself (name, owner, colour,
// background, deletion) and the archive of lists and cards.
import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { SWATCH_COLORS, cardKey, countOf, shownTitle } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Board } from '../types';
import { ColorSwatches, InlineInput, KindBadge, Modal, PanelHead, Popover, TagChip, confirmDialog } from '../ui';
import { BoardTab } from './BoardTab';
import { SETTINGS_TABS, clearPendingTab, pendingTab, type SettingsTab } from './settingsTabs';
import './panels.css';

const cardCount = (n: number) => countOf(n, 'card');

/** Whether any rule of the board names the id anywhere in its JSON. */
const inAutomation = (board: Board, id: string) => board.rules.some((r) => JSON.stringify(r).includes(id));

const onEnter = (run: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Enter') { e.preventDefault(); run(); }
};

export const TagRow = memo(function TagRow({ board, id }: { board: Board; id: string }) {
  const { act } = useStore();
  const anchor = useRef<HTMLButtonElement>(null);
  const [picking, setPicking] = useState(false);
  const tag = board.tags.find((t) => t.id === id);
  if (!tag) return null;
  const n = board.cards.filter((c) => c.tag_ids.includes(id)).length;
  const auto = inAutomation(board, id);
  const remove = async () => {
    const ok = await confirmDialog({
      title: `Delete tag “${shownTitle(tag.name)}”?`,
      message: `It will be removed from ${n} card(s).${auto ? ' Automations that use it will stop matching.' : ''}`,
      confirmLabel: 'Delete tag',
      danger: true,
    });
    if (ok) act({ type: 'delete_tag', tag_id: id });
  };
  return (
    <div className="entity-row">
      <button ref={anchor} type="button" className="avatar-btn" title="Change color" onClick={() => setPicking((p) => !p)}>
        <TagChip tag={tag} />
      </button>
      {picking && (
        <Popover anchor={anchor} width={250} title="Color" onClose={() => setPicking(false)}>
          <ColorSwatches value={tag.color}
            onChange={(color) => act({ type: 'update_tag', tag_id: id, name: tag.name, color })} />
        </Popover>
      )}
      <InlineInput className="plain-in grow" label="Tag name" value={tag.name}
        onCommit={(name) => act({ type: 'update_tag', tag_id: id, name, color: tag.color })} />
      <span className="muted sm">{cardCount(n)}{auto ? ' · in automation' : ''}</span>
      <button type="button" className="icon-btn sm" aria-label="Delete tag" onClick={remove}>
        <Icon name="trash" size={14} />
      </button>
    </div>
  );
});

function TagsTab({ board }: { board: Board }) {
  const { act } = useStore();
  const [name, setName] = useState('');
  const [color, setColor] = useState(SWATCH_COLORS[5]);
  const add = async () => {
    if (name.trim() === '') return;
    await act({ type: 'add_tag', name, color });
    setName('');
  };
  return (
    <>
      <h3>Tags</h3>
      <p className="muted">Tags label cards. Add them by hand on any card, or let automations add them for you.</p>
      <div className="add-row">
        <input className="grow" placeholder="New tag name" value={name}
          onChange={(e) => setName(e.target.value)} onKeyDown={onEnter(add)} />
        <button type="button" className="btn primary" onClick={add}>Add</button>
      </div>
      <ColorSwatches value={color} onChange={setColor} />
      <div className="entity-list">
        {board.tags.map((t) => <TagRow key={t.id} board={board} id={t.id} />)}
      </div>
    </>
  );
}

export const TypeRow = memo(function TypeRow({ board, id }: { board: Board; id: string }) {
  const { act } = useStore();
  const anchor = useRef<HTMLButtonElement>(null);
  const [picking, setPicking] = useState(false);
  const kind = board.kinds.find((k) => k.id === id);
  if (!kind) return null;
  const n = board.cards.filter((c) => c.kind === id).length;
  const update = (patch: { label?: string; section?: string; color?: string }) =>
    act({ type: 'update_kind', kind_id: id, label: kind.label, section: kind.section, color: kind.color, ...patch });
  const remove = async () => {
    const ok = await confirmDialog({
      title: `Delete the [${shownTitle(kind.label)}] type?`,
      message: n > 0 ? `${n} card(s) of this type will be left without a type.` : 'No cards use it yet.',
      confirmLabel: 'Delete type',
      danger: true,
    });
    if (ok) act({ type: 'delete_kind', kind_id: id });
  };
  return (
    <div className="entity-row type-row">
      <KindBadge def={kind} buttonRef={anchor} onClick={() => setPicking((p) => !p)} />
      {picking && (
        <Popover anchor={anchor} width={250} title="Color" onClose={() => setPicking(false)}>
          <ColorSwatches value={kind.color} onChange={(color) => update({ color })} />
        </Popover>
      )}
      <span className="bracket-wrap">
        [<InlineInput className="bracket-in plain" label="Type label" value={kind.label} onCommit={(label) => update({ label })} />]
      </span>
      <span className="muted">→</span>
      <InlineInput className="plain-in grow" label="Report section" value={kind.section} onCommit={(section) => update({ section })} />
      <span className="muted sm">{cardCount(n)}</span>
      <button type="button" className="icon-btn sm" aria-label="Delete type" onClick={remove}>
        <Icon name="trash" size={14} />
      </button>
    </div>
  );
});

function TypesTab({ board }: { board: Board }) {
  const { act } = useStore();
  const [label, setLabel] = useState('');
  const [section, setSection] = useState('');
  const [color, setColor] = useState(SWATCH_COLORS[7]);
  const add = async () => {
    if (label.trim() === '') return;
    await act({ type: 'add_kind', label, section, color });
    setLabel('');
    setSection('');
  };
  return (
    <>
      <h3>Card types</h3>
      <p className="muted">
        Label cards like <b>[Fix]</b>, <b>[Bug]</b> or <b>[Request]</b> so everyone can see what kind of work they
        are at a glance. The heading is what the Report groups each type under (e.g. patch notes, changelogs, ticket
        summaries).
      </p>
      <div className="add-row">
        <span className="bracket-wrap">
          [<input className="bracket-in" placeholder="Remove" aria-label="Type label" value={label}
            onChange={(e) => setLabel(e.target.value)} onKeyDown={onEnter(add)} />]
        </span>
        <input className="grow" placeholder="Report heading, e.g. Removed" aria-label="Report heading" value={section}
          onChange={(e) => setSection(e.target.value)} onKeyDown={onEnter(add)} />
        <button type="button" className="btn primary" onClick={add}>Add</button>
      </div>
      <ColorSwatches value={color} onChange={setColor} />
      <div className="entity-list">
        {board.kinds.map((k) => <TypeRow key={k.id} board={board} id={k.id} />)}
        {board.kinds.length === 0 && <p className="hint">No types yet. Add one above.</p>}
      </div>
    </>
  );
}

function ArchiveTab({ board }: { board: Board }) {
  const { act } = useStore();
  const lists = board.lists.filter((l) => l.archived);
  const cards = board.cards.filter((c) => c.archived);
  const deleteList = async (id: string, name: string) => {
    const ok = await confirmDialog({
      title: `Delete list “${name}”?`,
      message: 'The list and all its cards will be permanently deleted.',
      confirmLabel: 'Delete list',
      danger: true,
    });
    if (ok) act({ type: 'delete_list', list_id: id });
  };
  const deleteCard = async (id: string, title: string) => {
    const ok = await confirmDialog({
      title: 'Delete this card?',
      message: `“${title}” will be permanently deleted.`,
      confirmLabel: 'Delete card',
      danger: true,
    });
    if (ok) act({ type: 'delete_card', card_id: id });
  };
  const restore = (
    <><Icon name="restore" size={14} /> Restore</>
  );
  return (
    <>
      <h3>Archive</h3>
      <h4 className="sub">Lists</h4>
      <div className="entity-list">
        {lists.map((l) => (
          <div key={l.id} className="entity-row">
            <span className="grow">{shownTitle(l.name)}</span>
            <button type="button" className="btn ghost sm" onClick={() => act({ type: 'restore_list', list_id: l.id })}>
              {restore}
            </button>
            <button type="button" className="icon-btn sm" aria-label="Delete" onClick={() => deleteList(l.id, shownTitle(l.name))}>
              <Icon name="trash" size={14} />
            </button>
          </div>
        ))}
        {lists.length === 0 && <p className="hint">No archived lists</p>}
      </div>
      <h4 className="sub">Cards</h4>
      <div className="entity-list">
        {cards.map((c) => (
          <div key={c.id} className="entity-row">
            <span className="card-key muted">{cardKey(board.key, c)}</span>
            <span className="grow">{shownTitle(c.title)}</span>
            <button type="button" className="btn ghost sm" onClick={() => act({ type: 'restore_card', card_id: c.id })}>
              {restore}
            </button>
            <button type="button" className="icon-btn sm" aria-label="Delete" onClick={() => deleteCard(c.id, shownTitle(c.title))}>
              <Icon name="trash" size={14} />
            </button>
          </div>
        ))}
        {cards.length === 0 && <p className="hint">No archived cards</p>}
      </div>
    </>
  );
}

export function SettingsPanel() {
  const { board, setPanel } = useStore();
  const [tab, setTab] = useState<SettingsTab>(pendingTab);
  useEffect(clearPendingTab, []);
  return (
    <Modal wide className="settings-modal" onClose={() => setPanel(null)}>
      <PanelHead icon="gear" title="Board settings" boardName={shownTitle(board.name)} onClose={() => setPanel(null)} />
      <div className="settings-grid">
        <nav className="settings-nav">
          {SETTINGS_TABS.map((t) => (
            <button key={t.id} type="button" className={t.id === tab ? 'on' : undefined} onClick={() => setTab(t.id)}>
              <Icon name={t.icon} size={16} /> {t.label}
            </button>
          ))}
        </nav>
        <div className="settings-body">
          {tab === 'tags' && <TagsTab board={board} />}
          {tab === 'kinds' && <TypesTab board={board} />}
          {tab === 'board' && <BoardTab board={board} />}
          {tab === 'archive' && <ArchiveTab board={board} />}
        </div>
      </div>
    </Modal>
  );
}
