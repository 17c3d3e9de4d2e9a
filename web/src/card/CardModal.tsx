// The card dialog's content: header, title, meta row, description,
// checklists and discussion, the side column, and its one open popover.
import { memo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { cardKey, classNames, dueState, findById, formatDate, shownTitle, timeAgo } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Board, Card, Member, Tag } from '../types';
import { Avatar, KindBadge, KindMenu, Popover, PriorityMenu, PriorityPill, TagChip, pickerOpener, useFocusMade } from '../ui';
import { cardCommands, runCommand, type CardCommand, type CommandEnv } from '../commands';
import { ChecklistSection } from './ChecklistSection';
import { DescriptionEditor } from './DescriptionEditor';
import { Discussion } from './Discussion';
import { DatesPicker, MembersPicker, TagsPicker } from './pickers';
import { CardSection, CardTitleField } from './parts';
import { openSettingsTab } from '../panels/settingsTabs';

export type CardPopover = 'move' | 'priority' | 'kind' | 'members' | 'tags' | 'dates';

const DUE_WORDS: Record<string, string> = { overdue: 'Overdue', soon: 'Due soon', done: 'Complete' };

type ButtonRef = RefObject<HTMLButtonElement>;

export const CardModal = memo(function CardModal({ card, board }: { card: Card; board: Board }) {
  const { act, openCard, setPanel, notify, readOnly } = useStore();
  const env: CommandEnv = {
    act, openCard, notify, board: () => board, readOnly: () => readOnly, rename: () => {},
  };
  const run = <A,>(cmd: CardCommand<A>, arg: A) => runCommand(cmd, card, env, arg);
  const [popover, setPopover] = useState<CardPopover | null>(null);
  const close = () => setPopover(null);
  const toggle = (p: CardPopover) => setPopover((now) => (now === p ? null : p));
  const open = (p: CardPopover) => setPopover(p);
  const id = { card_id: card.id };

  const refs = {
    list: useRef<HTMLButtonElement>(null),
    priority: useRef<HTMLButtonElement>(null),
    kind: useRef<HTMLButtonElement>(null),
    members: useRef<HTMLButtonElement>(null),
    tags: useRef<HTMLButtonElement>(null),
    dates: useRef<HTMLButtonElement>(null),
    sideMembers: useRef<HTMLButtonElement>(null),
    sideTags: useRef<HTMLButtonElement>(null),
    sideDates: useRef<HTMLButtonElement>(null),
  };

  const list = findById(board.lists, card.list_id);
  const kind = findById(board.kinds, card.kind);
  const members = card.member_ids.map((m) => findById(board.members, m)).filter((m): m is Member => m !== null);
  const tags = card.tag_ids.map((t) => findById(board.tags, t)).filter((t): t is Tag => t !== null);
  const hasDates = Boolean(card.start_date || card.due_date);
  const setComplete = () => void run(cardCommands.complete, undefined);
  // A new checklist opens with the focus in its first item's field; the
  // button makes no second one while the first is on its way.
  const checklists = useFocusMade(card.checklists.map((cl) => cl.id));
  const addChecklist = async () => {
    if (checklists.waiting) return;
    checklists.expect(card.checklists.map((cl) => cl.id));
    if (!await act({ type: 'add_checklist', ...id, title: 'Checklist' })) checklists.settle();
  };

  const archive = () => {
    void run(cardCommands.archive, undefined);
    openCard(null);
  };
  const remove = async () => {
    if (await run(cardCommands.remove, undefined)) openCard(null);
  };

  const popovers: Record<CardPopover, () => ReactNode> = {
    move: () => (
      <Popover anchor={refs.list} onClose={close} width={240} title="Move to list">
        <div className="menu">
          {board.lists.filter((l) => !l.archived).map((l) => (
            <button
              key={l.id}
              type="button"
              className={classNames(l.id === card.list_id && 'sel')}
              onClick={() => { void run(cardCommands.moveTo, l.id); close(); }}
            >
              <span className="grow">{shownTitle(l.name)}</span>
              {l.id === card.list_id && <Icon name="check" size={14} />}
            </button>
          ))}
        </div>
      </Popover>
    ),
    priority: () => (
      <Popover anchor={refs.priority} onClose={close} width={210} title="Priority">
        <PriorityMenu
          value={card.priority}
          onPick={(p) => { void run(cardCommands.priority, p as Card['priority']); close(); }}
        />
      </Popover>
    ),
    kind: () => (
      <Popover anchor={refs.kind} onClose={close} width={240} title="Type">
        <KindMenu
          kinds={board.kinds}
          value={card.kind}
          onPick={(k) => { void run(cardCommands.kind, k); close(); }}
          onManage={() => { close(); openCard(null); openSettingsTab('kinds', setPanel); }}
        />
      </Popover>
    ),
    members: () => (
      <MembersPicker anchor={members.length > 0 ? refs.members : refs.sideMembers} card={card} board={board} onClose={close} />
    ),
    tags: () => (
      <TagsPicker anchor={tags.length > 0 ? refs.tags : refs.sideTags} card={card} board={board} onClose={close} />
    ),
    dates: () => (
      <DatesPicker anchor={hasDates ? refs.dates : refs.sideDates} card={card} onClose={close} />
    ),
  };

  return (
    <>
      <div className="modal-top">
        <div className="crumbs">
          <span className="card-key">{cardKey(board.key, card)}</span>
          <span className="sep">in</span>
          <button ref={refs.list} type="button" className="link-btn" {...pickerOpener(popover === 'move')} onClick={() => toggle('move')}>
            {list ? shownTitle(list.name) : '?'}
            <Icon name="chevron" size={12} />
          </button>
          {card.completed && <span className="pill done"><Icon name="check" size={12} /> Complete</span>}
        </div>
        <button type="button" className="icon-btn" aria-label="Close" onClick={() => openCard(null)}>
          <Icon name="close" size={18} />
        </button>
      </div>

      <div className="modal-grid">
        <div className="main">
          <div className="title-row">
            <button
              type="button"
              className={classNames('check-circle lg', card.completed && 'on')}
              title={card.completed ? 'Mark incomplete' : 'Mark complete'}
              aria-label={card.completed ? 'Mark incomplete' : 'Mark complete'}
              onClick={setComplete}
            >
              {card.completed && <Icon name="check" size={15} />}
            </button>
            <CardTitleField title={card.title} onCommit={(title) => act({ type: 'set_title', ...id, title })} />
          </div>

          <div className="meta-row">
            <Meta label="Priority">
              <PriorityPill priority={card.priority} buttonRef={refs.priority} expanded={popover === 'priority'} onClick={() => toggle('priority')} />
            </Meta>
            <Meta label="Type">
              <KindBadge def={kind} buttonRef={refs.kind} expanded={popover === 'kind'} onClick={() => toggle('kind')} />
            </Meta>
            {members.length > 0 && (
              <Meta label="Members">
                <div className="avatars">
                  {members.map((m) => <Avatar key={m.id} member={m} size={30} />)}
                  <RoundAdd label="Edit members" buttonRef={refs.members} expanded={popover === 'members'} onClick={() => toggle('members')} />
                </div>
              </Meta>
            )}
            {tags.length > 0 && (
              <Meta label="Tags">
                <div className="tags">
                  {tags.map((t) => <TagChip key={t.id} tag={t} />)}
                  <RoundAdd label="Edit tags" buttonRef={refs.tags} expanded={popover === 'tags'} onClick={() => toggle('tags')} />
                </div>
              </Meta>
            )}
            {hasDates && (
              <Meta label="Dates">
                <DateChip card={card} buttonRef={refs.dates} expanded={popover === 'dates'} onClick={() => toggle('dates')} />
              </Meta>
            )}
          </div>

          <CardSection icon="text" title="Description">
            <DescriptionEditor card={card} />
          </CardSection>

          {card.checklists.map((cl) => <ChecklistSection key={cl.id} card={card} cl={cl} made={checklists.made(cl.id)} />)}

          <Discussion card={card} board={board} />
        </div>

        <aside className="side">
          <h5>Add to card</h5>
          <SideButton icon="flag" label="Priority" expanded={popover === 'priority'} onClick={() => open('priority')} />
          <SideButton icon="text" label="Type" expanded={popover === 'kind'} onClick={() => open('kind')} />
          <SideButton icon="user" label="Members" buttonRef={refs.sideMembers} expanded={popover === 'members'} onClick={() => open('members')} />
          <SideButton icon="tag" label="Tags" buttonRef={refs.sideTags} expanded={popover === 'tags'} onClick={() => open('tags')} />
          <SideButton icon="calendar" label="Dates" buttonRef={refs.sideDates} expanded={popover === 'dates'} onClick={() => open('dates')} />
          <SideButton icon="checklist" label="Checklist" onClick={addChecklist} />
          <h5>Actions</h5>
          <SideButton icon="check" label={card.completed ? 'Reopen' : 'Mark complete'} onClick={setComplete} />
          <SideButton icon="archive" label="Archive" onClick={archive} />
          <SideButton icon="trash" label="Delete" danger onClick={remove} />
          <p className="side-note">Created {timeAgo(card.created_at)}</p>
        </aside>
      </div>

      {popover && popovers[popover]()}
    </>
  );
});

function Meta({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="meta">
      <small>{label}</small>
      {children}
    </div>
  );
}

function RoundAdd({ label, buttonRef, expanded, onClick }: {
  label: string; buttonRef: ButtonRef; expanded: boolean; onClick: () => void;
}) {
  return (
    <button ref={buttonRef} type="button" className="round-add" aria-label={label} title={label} {...pickerOpener(expanded)} onClick={onClick}>
      <Icon name="plus" size={14} />
    </button>
  );
}

function SideButton({ icon, label, onClick, danger, buttonRef, expanded }: {
  icon: string; label: string; onClick: () => void; danger?: boolean; buttonRef?: ButtonRef;
  /** For a button that opens a picker: whether it is open. */
  expanded?: boolean;
}) {
  return (
    <button
      ref={buttonRef}
      type="button"
      className={classNames('side-btn', danger && 'danger')}
      {...pickerOpener(expanded)}
      onClick={onClick}
    >
      <Icon name={icon} size={15} />
      {label}
    </button>
  );
}

function DateChip({ card, buttonRef, expanded, onClick }: {
  card: Card; buttonRef: ButtonRef; expanded: boolean; onClick: () => void;
}) {
  const state = dueState(card);
  const word = DUE_WORDS[state];
  return (
    <button ref={buttonRef} type="button" className={`date-chip due-${state}`} {...pickerOpener(expanded)} onClick={onClick}>
      <Icon name="calendar" size={14} />
      <span>
        {card.start_date && `${formatDate(card.start_date)} → `}
        {card.due_date ? formatDate(card.due_date, true) : 'No due date'}
      </span>
      {word && <b>{word}</b>}
    </button>
  );
}
